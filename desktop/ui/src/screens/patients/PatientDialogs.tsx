// The one open dialog of the patients screen.
import type { WgJson } from '../../api';
import { AdmissionDocumentsDialog } from './AdmissionDocumentsDialog';
import { MedicationPlanDialog } from './MedicationPlanDialog';
import { PatientDialog } from './PatientDialog';
import { PatientHistoryDialog } from './PatientHistoryDialog';
import type { Patient } from './patientRules';
import { ResponsibilityDialog } from './ResponsibilityDialog';
import type { PatientsState } from './usePatients';
import { WgDialog } from './WgDialog';

export type OpenDialog =
  | { kind: 'wg'; wg: WgJson | null }
  | { kind: 'patient'; patient: Patient | null; wgId: string | null }
  | { kind: 'bearbeiten' | 'verlauf' | 'medikamentenplan' | 'dokumente' | 'nachweis' | 'zustaendigkeit'; patient: Patient };

export function PatientDialogs({ dialog, state: s, onClose }: { dialog: OpenDialog | null; state: PatientsState; onClose: () => void }) {
  if (!dialog) return null;
  const saved = () => void s.refresh();
  // The record as the screen's newest load has it (null once it is gone).
  const latestOf = <R extends { id: string }>(list: readonly R[], id: string) => list.find((r) => r.id === id) ?? null;
  switch (dialog.kind) {
    case 'wg':
      return <WgDialog wg={dialog.wg} latest={dialog.wg ? latestOf(s.lists.wgs, dialog.wg.id) : undefined} onClose={onClose} onSaved={saved} />;
    case 'patient':
    case 'bearbeiten':
      return (
        <PatientDialog
          patient={dialog.patient}
          latest={dialog.patient ? latestOf(s.lists.patients, dialog.patient.id) : undefined}
          wgId={dialog.kind === 'patient' ? dialog.wgId : null}
          wgs={s.lists.wgs}
          practices={s.lists.practices}
          onClose={onClose}
          onSaved={saved}
        />
      );
    case 'verlauf':
      return <PatientHistoryDialog patient={dialog.patient} users={s.users} onClose={onClose} />;
    case 'medikamentenplan':
      return <MedicationPlanDialog patient={dialog.patient} onClose={onClose} />;
    case 'dokumente':
    case 'nachweis':
      return (
        <AdmissionDocumentsDialog patient={dialog.patient} category={dialog.kind === 'nachweis' ? 'versicherungsnachweis' : 'arztbrief'} onClose={onClose} />
      );
    case 'zustaendigkeit':
      return <ResponsibilityDialog patient={dialog.patient} users={s.users} isAdmin={s.isAdmin} onClose={onClose} />;
  }
}
