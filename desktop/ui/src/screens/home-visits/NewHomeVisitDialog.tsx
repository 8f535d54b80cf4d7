// "Hausbesuch anfragen": the practice, one of its shared patients, reason,
// priority, period, time of day, notes and files. A failure before the visit
// is stored keeps every entry. Once it is stored, the form gives way to what
// was stored: a file that did not arrive can only be sent again or skipped,
// so a retry never makes a second visit nor looks as if it sent changed entries.
// Entries typed ask before the dialog closes without sending them.
import { useId } from 'react';
import {
  ActionError,
  Button,
  CheckedFields,
  DateField,
  FileDropField,
  LoadingText,
  Modal,
  SelectField,
  TextAreaField,
  TextField,
  useAskBeforeClosing,
  useFieldChecks,
  useMissingHint,
} from '../../components';
import { nameOptions } from '../../lib/collate';
import { formatDate } from '../../lib/format';
import { VISIT_PERIOD_LABELS, VISIT_PRIORITY_LABELS, VISIT_REASON_LABELS, VISIT_TIME_LABELS } from '../../lib/labels';
import { practiceNameOf } from '../../lib/people';
import { PRACTICE_MISSING } from './newVisit';
import { StoredVisitNotice } from './StoredVisitNotice';
import { useNewHomeVisit } from './useNewHomeVisit';

const options = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));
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
  const d = useNewHomeVisit(practices, onSent, onClose);
  const { form, set, files, stored, sending, close } = d;
  const list = d.patients;
  const checks = useFieldChecks();
  const leave = useAskBeforeClosing(d.changed, close);
  const why = useMissingHint(d.missing);
  const request = () => {
    if (d.canSend && checks.passes()) void d.send();
  };

  if (stored) {
    return (
      <Modal labelledBy={titleId} onClose={close} dismissOnBackdrop size="lg">
        <div className="space-y-4 p-6">
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Hausbesuch angefragt
          </h2>
          <StoredVisitNotice
            visit={stored.visit}
            practiceName={practiceNameOf(practices, stored.visit.partner_id)}
            files={files}
            left={stored.left}
          />
          <div className="flex justify-end gap-2">
          {why.hint}
            <Button variant="ghost" disabled={sending} onClick={close}>
              Überspringen
            </Button>
            <Button disabled={sending} onClick={d.send}>
              {sending ? 'Wird hochgeladen…' : 'Erneut hochladen'}
            </Button>
          </div>
          <ActionError message={d.error} />
        </div>
      </Modal>
    );
  }

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop size="lg">
      <CheckedFields checks={checks} onEnter={request} className="space-y-4 p-6">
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
            required={PRACTICE_MISSING}
          />
        )}
        {d.patientsLoading ? (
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
                  onClick={() => d.removeFile(f)}
                  className="text-slate-400 hover:text-red-600"
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
          <FileDropField compact multiple disabled={sending} onFiles={(picked) => picked.forEach(d.addFile)} />
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={leave.close}>
            Abbrechen
          </Button>
          <Button disabled={!d.canSend} aria-describedby={why.describedBy} onClick={request}>
            {sending ? 'Wird gesendet…' : 'Hausbesuch anfragen'}
          </Button>
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </CheckedFields>
    </Modal>
  );
}
