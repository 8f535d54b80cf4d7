// "Medikamentenplan": the practice's plan versions (current one previewed) and
// its structured medication list, read-only.
import { useId } from 'react';
import type { MedicationPlanVersionView } from '../../api';
import { ActionError, Button, EmptyText, IsolatedText, Loaded, LoadingText, Modal, PatientLabel } from '../../components';
import { formatDateTime } from '../../lib/format';
import { joinIsolated } from '../../lib/textParts';
import type { Patient } from './patientRules';
import { useMedicationPlan, usePlanImage, useStructuredMedications } from './useMedicationPlan';

// Images only: the desktop window admits no plugin or framed document
// (object-src 'none'), so a PDF plan is opened through "Herunterladen".
function FilePreview({ patientId, plan }: { patientId: string; plan: MedicationPlanVersionView }) {
  return plan.mime_type.startsWith('image/') ? <ImagePreview patientId={patientId} plan={plan} /> : null;
}

function ImagePreview({ patientId, plan }: { patientId: string; plan: MedicationPlanVersionView }) {
  const { url, state } = usePlanImage(patientId, plan);
  if (state === 'loading') return <LoadingText label="Vorschau wird geladen…" />;
  if (state === 'failed' || !url) return <p className="text-sm text-red-700">Vorschau konnte nicht geladen werden.</p>;
  return <img src={url} alt={plan.file_name} className="max-h-96 rounded border border-slate-200" />;
}

function StructuredMedicationList({ patientId }: { patientId: string }) {
  const meds = useStructuredMedications(patientId);
  const list = meds.data ?? [];
  const shown = [...list.filter((m) => m.status === 'aktiv'), ...list.filter((m) => m.status === 'abgesetzt')];
  return (
    <section className="space-y-2">
      <h3 className="text-sm font-semibold text-slate-900">Medikamentenplan (strukturiert)</h3>
      <Loaded of={meds}>
        {list.length === 0 ? (
          <EmptyText>Noch keine strukturierten Medikamente von der Praxis erfasst.</EmptyText>
        ) : (
          <ul className="space-y-1 text-sm" data-testid="structured-medications">
            {shown.map((m) => (
              <li key={m.id} className={m.status === 'abgesetzt' ? 'text-slate-400 line-through' : 'text-slate-900'}>
                <IsolatedText parts={joinIsolated([m.name, m.staerke, m.dosierung], ' · ')} />
                {m.hinweis && <div className="text-xs">{m.hinweis}</div>}
              </li>
            ))}
          </ul>
        )}
      </Loaded>
    </section>
  );
}

export function MedicationPlanDialog({ patient, onClose }: { patient: Patient; onClose: () => void }) {
  const titleId = useId();
  const { versions, download, downloadError } = useMedicationPlan(patient.id);
  const list = versions.data ?? [];
  const current = list.find((v) => v.is_current);
  const earlier = list.filter((v) => !v.is_current);
  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop size="xl">
      <div className="space-y-4 p-6">
        <div>
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Medikamentenplan
          </h2>
          <p className="text-sm text-slate-500">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} />
          </p>
        </div>
        <Loaded of={versions}>
          {current ? (
            <div className="space-y-3">
              <div className="flex items-center justify-between gap-2">
                <div>
                  <div className="font-medium text-slate-900">{current.file_name}</div>
                  <div className="text-xs text-slate-500">Aktuelle Version · {formatDateTime(current.uploaded_at)}</div>
                </div>
                <Button variant="secondary" onClick={() => download(current)}>
                  Herunterladen
                </Button>
              </div>
              <FilePreview patientId={patient.id} plan={current} />
              {earlier.length > 0 && (
                <div>
                  <h3 className="text-sm font-semibold text-slate-900">Frühere Versionen</h3>
                  <ul className="space-y-1 text-sm">
                    {earlier.map((v) => (
                      <li key={v.id} className="flex items-center justify-between gap-2">
                        <span>
                          <bdi>{v.file_name}</bdi> · {formatDateTime(v.uploaded_at)}
                        </span>
                        <Button variant="ghost" className="!px-2 !py-1 text-xs" of={v.file_name} onClick={() => download(v)}>
                          Herunterladen
                        </Button>
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              <ActionError message={downloadError} />
            </div>
          ) : (
            <EmptyText>Die Praxis hat noch keinen Medikamentenplan hochgeladen.</EmptyText>
          )}
        </Loaded>
        <StructuredMedicationList patientId={patient.id} />
        <div className="flex justify-end">
          <Button variant="secondary" onClick={onClose}>
            Schließen
          </Button>
        </div>
      </div>
    </Modal>
  );
}
