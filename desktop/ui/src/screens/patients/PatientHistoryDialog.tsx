// "Verlauf": the patient's requests, newest first, each with a short summary.
import { useId } from 'react';
import { History } from 'lucide-react';
import type { PatientHistoryRequest, UserEntry } from '../../api';
import { Button, EmptyText, Loaded, Modal, PatientLabel, StatusBadge } from '../../components';
import { formatDate } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { displayNameOf } from '../../lib/people';
import type { Patient } from './patientRules';
import { usePatientHistory } from './usePatientHistory';

export function historySummary(r: Pick<PatientHistoryRequest, 'medications' | 'wound_type' | 'wound_location' | 'description' | 'request_type'>): string {
  if (r.medications?.length) return r.medications.map((m) => m.medication_name).join(', ');
  if (r.wound_type) return [r.wound_type, r.wound_location].filter(Boolean).join(' · ');
  return r.description || labelOf(REQUEST_TYPE_LABELS, r.request_type);
}

export function PatientHistoryDialog({ patient, users, onClose }: { patient: Patient; users: readonly UserEntry[]; onClose: () => void }) {
  const titleId = useId();
  const { history, requests } = usePatientHistory(patient);
  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop size="lg">
      <div className="space-y-4 p-6">
        <div>
          <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold text-slate-900">
            <History aria-hidden className="h-5 w-5" />
            Verlauf
          </h2>
          <p className="text-sm text-slate-500">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} />
          </p>
        </div>
        <Loaded of={history}>
          {requests.length === 0 ? (
            <EmptyText>Noch keine Anfragen zu diesem Patienten.</EmptyText>
          ) : (
            <ul className="space-y-2" data-testid="history-list">
              {requests.map((r) => (
                <li key={r.id} className="rounded-lg border border-slate-200 p-3 text-sm">
                  <div className="flex items-center justify-between gap-2">
                    <span className="text-slate-500">{formatDate(r.created_at)}</span>
                    <StatusBadge status={r.status} />
                  </div>
                  <div className="text-slate-900">
                    {labelOf(REQUEST_TYPE_LABELS, r.request_type)} · {historySummary(r)}
                  </div>
                  <div className="text-xs text-slate-500">Bearbeitet von {displayNameOf(users, r.created_by)}</div>
                </li>
              ))}
            </ul>
          )}
        </Loaded>
        <div className="flex justify-end">
          <Button variant="secondary" onClick={onClose}>
            Schließen
          </Button>
        </div>
      </div>
    </Modal>
  );
}
