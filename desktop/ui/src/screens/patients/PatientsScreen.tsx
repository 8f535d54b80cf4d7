// The patients screen: living groups, practices and patients in the grouping
// chosen, the dialogs of a patient or group, and the deletion of a patient.
import { useState } from 'react';
import { Plus } from 'lucide-react';
import type { WgJson } from '../../api';
import { ActionError, Button, EmptyState, Loaded, LoadingText, PageHeader } from '../../components';
import { PatientDialogs, type OpenDialog } from './PatientDialogs';
import { PatientFilterBar } from './PatientFilterBar';
import { PatientGroups } from './PatientGroups';
import { usePatients } from './usePatients';
import { usePatientDelete } from './usePatientDelete';

export function PatientsScreen() {
  const s = usePatients();
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const remove = usePatientDelete(s.refresh);
  if (!s.loaded) return <LoadingText />;
  return (
    <div>
      <PageHeader
        title="Versorgung"
        subtitle="Wohngemeinschaften, Praxen und Patienten"
        action={
          <div className="flex gap-2">
            <Button variant="secondary" onClick={() => setDialog({ kind: 'patient', patient: null, wgId: null })}>
              <Plus aria-hidden className="h-4 w-4" />
              Einzelpatient hinzufügen
            </Button>
            <Button onClick={() => setDialog({ kind: 'wg', wg: null })}>
              <Plus aria-hidden className="h-4 w-4" />
              WG anlegen
            </Button>
          </div>
        }
      />
      <Loaded of={s.list} className="mb-4">
        {s.isEmpty ? (
          <EmptyState
            title="Noch keine WG angelegt"
            hint="Legen Sie Ihre erste Wohngemeinschaft an oder einen Einzelpatienten, um Patienten zu verwalten."
          />
        ) : (
          <>
            <PatientFilterBar
              search={s.search}
              onSearch={s.setSearch}
              view={s.view}
              onView={s.setView}
              chips={s.chips}
              active={s.active}
              onToggle={s.toggleChip}
            />
            {s.lists.patients.length > 0 && s.shown.length === 0 ? (
              <EmptyState title="Keine Treffer" hint="Kein Patient erfüllt die aktuellen Filter/Suchkriterien." />
            ) : (
              <PatientGroups
                pageKey={JSON.stringify([s.search, [...s.active]])}
                view={s.view}
                groups={s.groups}
                expanded={s.expanded}
                onToggle={s.toggleExpanded}
                statusOf={s.statusOf}
                responsibleName={s.responsibleName}
                onAction={(action, patient) => (action === 'loeschen' ? remove.ask(patient) : setDialog({ kind: action, patient }))}
                onEditWg={(wg: WgJson) => setDialog({ kind: 'wg', wg })}
                onAddPatient={(wgId) => setDialog({ kind: 'patient', patient: null, wgId })}
              />
            )}
          </>
        )}
      </Loaded>
      {/* A deletion is started from a card anywhere in the list: its failure
          stays at the window's foot. */}
      <ActionError message={remove.failure} className="sticky bottom-4 z-10 mt-4" />
      <PatientDialogs dialog={dialog} state={s} onClose={() => setDialog(null)} />
      {remove.dialog}
    </div>
  );
}
