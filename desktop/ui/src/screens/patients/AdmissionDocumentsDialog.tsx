// "Aufnahme-Dokumente": the patient's stored documents and an upload area
// with category and note that takes several files at once. A note typed asks
// before the dialog closes.
import { useId } from 'react';
import { ActionError, Button, EmptyText, FileDropField, IsolatedText, Loaded, Modal, PatientLabel, SelectField, TextField, useAskBeforeClosing } from '../../components';
import { formatDateTime } from '../../lib/format';
import { DOCUMENT_CATEGORY_LABELS, labelOf } from '../../lib/labels';
import { isolated } from '../../lib/textParts';
import type { Patient } from './patientRules';
import { useAdmissionDocuments } from './useAdmissionDocuments';

const CATEGORIES = Object.entries(DOCUMENT_CATEGORY_LABELS).map(([value, label]) => ({ value, label }));

export function AdmissionDocumentsDialog({ patient, category, onClose }: { patient: Patient; category: string; onClose: () => void }) {
  const titleId = useId();
  const d = useAdmissionDocuments(patient.id, category);
  const { docs } = d;
  const leave = useAskBeforeClosing(d.changed, onClose);

  const list = docs.data ?? [];
  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop size="lg">
      <div className="space-y-4 p-6">
        <div>
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Aufnahme-Dokumente
          </h2>
          <p className="text-sm text-slate-500">
            <PatientLabel lastName={patient.last_name} firstName={patient.first_name} />
          </p>
        </div>
        <Loaded of={docs}>
          {list.length === 0 ? (
            <EmptyText>Noch keine Dokumente hinterlegt.</EmptyText>
          ) : (
            <ul className="space-y-2" data-testid="document-list">
              {list.map((doc) => (
                <li key={doc.id} className="flex items-center justify-between gap-2 rounded-lg border border-slate-200 p-3 text-sm">
                  <div className="min-w-0">
                    <IsolatedText className="block truncate text-slate-900" parts={[`${labelOf(DOCUMENT_CATEGORY_LABELS, doc.kategorie)} · `, isolated(doc.file_name)]} />
                    <div className="text-xs text-slate-500">{formatDateTime(doc.uploaded_at)}</div>
                    {doc.notiz && <div className="text-xs text-slate-600">{doc.notiz}</div>}
                  </div>
                  <Button variant="ghost" className="!px-2 !py-1 text-xs" of={doc.file_name} onClick={() => d.download(doc.id, doc.file_name)}>
                    Herunterladen
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </Loaded>
        <ActionError message={d.downloadError} />
        <div className="space-y-3 rounded-lg bg-slate-50 p-3">
          <div className="grid gap-3 sm:grid-cols-2">
            <SelectField label="Kategorie" value={d.kategorie} onChange={d.setKategorie} options={CATEGORIES} />
            <TextField label="Notiz (optional)" value={d.notiz} onChange={d.setNotiz} placeholder="z. B. vom Hausarzt vor Aufnahme" />
          </div>
          <FileDropField multiple busy={d.busy} onFiles={d.upload} />
          <ActionError message={d.error} />
        </div>
        <div className="flex justify-end">
          <Button variant="secondary" onClick={leave.close}>
            Schließen
          </Button>
        </div>
        {leave.question}
      </div>
    </Modal>
  );
}
