// The panels of the patients screen, grouped by living group or by practice,
// each open sub-group with its patient cards.
import { Button, EmptyText, PagedList } from '../../components';
import type { WgJson } from '../../api';
import { CareGroupPanel } from './CareGroupPanel';
import { PatientCard, type PatientAction } from './PatientCard';
import {
  patientCountText,
  placeCountText,
  practiceCountText,
  wgAddressParts,
  type CareLevel,
  type CareStatus,
  type Group,
  type Patient,
  type View,
} from './patientRules';

export function PatientGroups({
  view,
  groups,
  expanded,
  onToggle,
  statusOf,
  responsibleName,
  onAction,
  onEditWg,
  onAddPatient,
  pageKey,
}: {
  view: View;
  groups: Group[];
  expanded: ReadonlySet<string>;
  onToggle: (key: string) => void;
  statusOf: (p: Patient) => CareStatus;
  responsibleName: (p: Patient) => string | null;
  onAction: (action: PatientAction, patient: Patient) => void;
  onEditWg: (wg: WgJson) => void;
  onAddPatient: (wgId: string | null) => void;
  // Changes with the search and the chips, which start the groups at their first page again.
  pageKey: string;
}) {
  const levelOf = (p: Patient): CareLevel => statusOf(p).level;
  return (
    <div className="space-y-3" data-testid="patient-groups">
      {groups.map((g) => {
        const all = g.subgroups.flatMap((s) => s.patients);
        const stats =
          view === 'wg'
            ? [patientCountText(g.patientCount), practiceCountText(g.subgroups.length)]
            : [patientCountText(g.patientCount), placeCountText(g.subgroups.length)];
        const actions =
          view === 'wg' ? (
            <>
              {g.wg && (
                <Button variant="ghost" className="!px-2 !py-1 text-xs" of={g.title} onClick={() => onEditWg(g.wg!)}>
                  Bearbeiten
                </Button>
              )}
              <Button variant="ghost" className="!px-2 !py-1 text-xs" of={g.title} onClick={() => onAddPatient(g.wg ? g.wg.id : null)}>
                + Patient
              </Button>
            </>
          ) : undefined;
        return (
          <CareGroupPanel
            key={g.key}
            kind={g.kind}
            title={g.title}
            subtitle={wgAddressParts(g.wg, ', ')}
            stats={stats}
            patients={all}
            levelOf={levelOf}
            open={expanded.has(g.key)}
            onToggle={() => onToggle(g.key)}
            actions={actions}
          >
            {g.subgroups.length === 0 && view === 'wg' && g.wg && <EmptyText>Noch keine Patienten in dieser WG.</EmptyText>}
            {g.subgroups.map((s) => {
              const key = `${g.key}::${s.key}`;
              return (
                <CareGroupPanel
                  key={key}
                  nested
                  kind={s.kind}
                  title={s.title}
                  stats={[patientCountText(s.patients.length)]}
                  patients={s.patients}
                  levelOf={levelOf}
                  open={expanded.has(key)}
                  onToggle={() => onToggle(key)}
                >
                  {expanded.has(key) && (
                    <PagedList key={pageKey} items={s.patients} label="Patienten">
                      {(rows) => (
                        <ul aria-label={s.title} className="space-y-2">
                          {rows.map((p) => (
                            <li key={p.id}>
                              <PatientCard patient={p} status={statusOf(p)} responsible={responsibleName(p)} onAction={onAction} />
                            </li>
                          ))}
                        </ul>
                      )}
                    </PagedList>
                  )}
                </CareGroupPanel>
              );
            })}
          </CareGroupPanel>
        );
      })}
    </div>
  );
}
