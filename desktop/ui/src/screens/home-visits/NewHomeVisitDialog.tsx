// "Hausbesuch anfragen": the practice, one of its shared patients, reason,
// priority, period, time of day, notes and files. A failure keeps every entry
// and the visit already made (see newVisit.ts).
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { patientsApi } from '../../api';
import { errorText } from '../../api/client';
import type { PatientListJson } from '../../api/types';
import { ActionError, Button, DateField, LoadingText, Modal, SelectField, TextAreaField, TextField } from '../../components';
import type { PickedFile } from '../../components/FileDropField';
import { useResource } from '../../hooks/useResource';
import { nameOptions, sortedPeople } from '../../lib/collate';
import { formatDate } from '../../lib/format';
import { VISIT_PERIOD_LABELS, VISIT_PRIORITY_LABELS, VISIT_REASON_LABELS, VISIT_TIME_LABELS } from '../../lib/labels';
import { AttachmentPicker } from './AttachmentPicker';
import { EMPTY_VISIT_FORM, newProgress, newVisitBody, sendNewVisit, type NewVisitForm } from './newVisit';

const options = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));
const NO_PATIENTS: readonly PatientListJson[] = [];
const SEND_FAILED = 'Hausbesuch konnte nicht angefragt werden.';

export function NewHomeVisitDialog({
  practices,
  onClose,
  onSent,
}: {
  practices: readonly { id: string; name: string }[];
  onClose: () => void;
  onSent: () => void;
}) {
  const titleId = useId();
  const [form, setForm] = useState<NewVisitForm>(() => ({
    ...EMPTY_VISIT_FORM,
    partnerId: practices.length === 1 ? practices[0].id : '',
  }));
  const [files, setFiles] = useState<PickedFile[]>([]);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const progress = useRef(newProgress());
  const set = (patch: Partial<NewVisitForm>) => setForm((f) => ({ ...f, ...patch }));

  const patients = useResource(() => patientsApi.listAll(form.partnerId), [form.partnerId], { enabled: !!form.partnerId });
  const list = useMemo(() => sortedPeople(patients.data ?? NO_PATIENTS), [patients.data]);
  useEffect(() => {
    if (!form.patientId && list.length > 0) set({ patientId: list[0].id });
  }, [list, form.patientId]);

  const patient = list.find((p) => p.id === form.patientId);
  const canSend = !sending && !!form.partnerId && !!patient;

  async function send() {
    if (!patient) return;
    setSending(true);
    setError(null);
    try {
      await sendNewVisit(newVisitBody(form, patient), files, progress.current);
      onSent();
      onClose();
    } catch (e) {
      setError(errorText(e, SEND_FAILED));
      setSending(false);
    }
  }

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop size="lg">
      <div className="space-y-4 p-6">
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          Hausbesuch anfragen
        </h2>
        {practices.length > 1 && (
          <SelectField
            label="Arztpraxis"
            value={form.partnerId}
            onChange={(partnerId) => set({ partnerId, patientId: '' })}
            options={nameOptions(practices)}
            empty="– auswählen –"
          />
        )}
        {patients.loading ? (
          <LoadingText />
        ) : list.length === 0 ? (
          <div>
            <div className="text-sm font-medium text-slate-700">Patient</div>
            <p className="text-sm text-slate-500">
              {form.partnerId ? 'Keine gemeinsamen Patienten mit dieser Praxis.' : 'Bitte zuerst eine Praxis wählen.'}
            </p>
          </div>
        ) : (
          <SelectField
            label="Patient"
            value={form.patientId}
            onChange={(patientId) => set({ patientId })}
            options={list.map((p) => ({ value: p.id, label: `${p.last_name}, ${p.first_name} · geb. ${formatDate(p.dob)}` }))}
          />
        )}
        <SelectField label="Grund des Hausbesuchs" value={form.grund} onChange={(grund) => set({ grund })} options={options(VISIT_REASON_LABELS)} />
        <TextField
          label="Zusätzliche Angaben zum Grund (optional)"
          value={form.grundFreitext}
          onChange={(grundFreitext) => set({ grundFreitext })}
        />
        <fieldset>
          <legend className="text-sm font-medium text-slate-700">Priorität</legend>
          <div className="mt-1 flex flex-wrap gap-2">
            {Object.entries(VISIT_PRIORITY_LABELS).map(([value, label]) => {
              const chosen = form.prioritaet === value;
              const fill = value === 'notfall' ? 'bg-red-600 text-white border-red-600' : 'bg-blue-600 text-white border-blue-600';
              return (
                <button
                  key={value}
                  type="button"
                  aria-pressed={chosen}
                  onClick={() => set({ prioritaet: value })}
                  className={`rounded-lg border px-3 py-1.5 text-sm ${chosen ? fill : 'border-slate-300 bg-white text-slate-700'}`}
                >
                  {label}
                </button>
              );
            })}
          </div>
          {form.prioritaet === 'notfall' && (
            <p className="mt-2 text-sm text-red-700">
              Ein Notfall-Hinweis ersetzt keinen Rettungsdienst — bei akuter Lebensgefahr bitte 112 anrufen.
            </p>
          )}
        </fieldset>
        <SelectField label="Zeitraum" value={form.zeitraumTyp} onChange={(zeitraumTyp) => set({ zeitraumTyp })} options={options(VISIT_PERIOD_LABELS)} />
        {form.zeitraumTyp === 'konkret' && (
          <DateField label="Datum" value={form.zeitraumVon} onChange={(zeitraumVon) => set({ zeitraumVon })} />
        )}
        {form.zeitraumTyp === 'zwischen' && (
          <div className="grid grid-cols-2 gap-3">
            <DateField label="Von" value={form.zeitraumVon} onChange={(zeitraumVon) => set({ zeitraumVon })} />
            <DateField label="Bis" value={form.zeitraumBis} onChange={(zeitraumBis) => set({ zeitraumBis })} />
          </div>
        )}
        <SelectField
          label="Wunschzeit (optional)"
          value={form.wunschzeit}
          onChange={(wunschzeit) => set({ wunschzeit })}
          options={options(VISIT_TIME_LABELS)}
          empty="– keine Angabe –"
        />
        <TextAreaField
          label="Hinweise (optional)"
          rows={3}
          value={form.hinweise}
          onChange={(hinweise) => set({ hinweise })}
          placeholder={'z. B. "Patient nur nach Klingeln erreichbar. Hund vorhanden. Blutabnahme nüchtern."'}
        />
        <div>
          <div className="text-sm font-medium text-slate-700">
            Anhänge <span className="font-normal text-slate-500">(optional, z. B. Wundbilder)</span>
          </div>
          <ul className="my-1 space-y-1">
            {files.map((f, i) => (
              <li key={i} className="flex items-center gap-2 text-sm text-slate-700">
                <span>{f.name}</span>
                <button
                  type="button"
                  aria-label={`${f.name} entfernen`}
                  disabled={sending}
                  onClick={() => setFiles((all) => all.filter((x) => x !== f))}
                  className="text-slate-400 hover:text-red-600"
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
          <AttachmentPicker disabled={sending} onFile={(f) => setFiles((all) => [...all, f])} />
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Abbrechen
          </Button>
          <Button disabled={!canSend} onClick={send}>
            {sending ? 'Wird gesendet…' : 'Hausbesuch anfragen'}
          </Button>
        </div>
        <ActionError message={error} />
      </div>
    </Modal>
  );
}
