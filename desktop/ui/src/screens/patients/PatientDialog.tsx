// "Neuen Patienten hinzufügen" / "Patient bearbeiten": practice, living
// group, name, birth date, admission note and admission documents, each
// slot a drop zone checked by the server's file rule before anything is
// saved. A failure keeps every entry and what was already stored (see
// patientSave.ts); a patient stored whose file failed is edited from then
// on, and the file is offered to be sent again.
import { useId } from 'react';
import { X } from 'lucide-react';
import type { WgJson } from '../../api';
import {
  ActionError,
  Button,
  ChangedNotice,
  DateField,
  FileDropField,
  Form,
  Modal,
  SelectField,
  TextAreaField,
  TextField,
  useAskBeforeClosing,
  useMissingHint,
} from '../../components';
import type { NamedFile } from '../../lib/files';
import type { Patient, Practice } from './patientRules';
import { DOCUMENT_SLOTS } from './patientSave';
import { nameOptions } from '../../lib/collate';
import { FIRST_NAME_MISSING, LAST_NAME_MISSING, usePatientDialog } from './usePatientDialog';

const DROP_LABEL = 'Datei hierher ziehen oder wählen';
const REPLACE_LABEL = 'Andere Datei hierher ziehen oder wählen';
const MORE_LABEL = 'Weitere Dokumente';

// A slot for one file: a drop zone, also once it holds a file, which the
// next one replaces; of several files dropped it takes the first that passes
// and names the others below it, where the names stay while it holds the one.
function DocumentSlot({ label, file, onFile }: { label: string; file: NamedFile | undefined; onFile: (file: NamedFile | undefined) => void }) {
  return (
    <div className="space-y-1 rounded-lg border border-slate-200 px-3 py-2 text-sm" data-testid="document-slot">
      <div className="flex items-center justify-between gap-2">
        <span className="text-slate-700">{label}</span>
        {file && (
          <span className="flex min-w-0 items-center gap-1">
            <span className="truncate text-slate-900">{file.name}</span>
            <button type="button" aria-label={`${label} entfernen`} onClick={() => onFile(undefined)} className="rounded p-0.5 hover:bg-slate-100">
              <X aria-hidden className="h-3.5 w-3.5" />
            </button>
          </span>
        )}
      </div>
      <FileDropField compact of={label} label={file ? REPLACE_LABEL : DROP_LABEL} onFiles={(files) => onFile(files[0])} />
    </div>
  );
}

export function PatientDialog({
  patient,
  latest,
  wgId,
  wgs,
  practices,
  onClose,
  onSaved,
}: {
  patient: Patient | null;
  latest: Patient | null | undefined;
  wgId: string | null;
  wgs: readonly WgJson[];
  practices: readonly Practice[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const titleId = useId();
  const d = usePatientDialog({ patient, latest, wgId, practices, onSaved, onClose });
  const { form, set } = d;
  const leave = useAskBeforeClosing(d.typed, onClose);
  const why = useMissingHint(d.missing);

  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop size="lg">
      <Form
        className="space-y-4 p-6"
        onSubmit={() => {
          if (d.canSave) d.save();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {d.editing ? 'Patient bearbeiten' : 'Neuen Patienten hinzufügen'}
        </h2>
        <SelectField
          label="Praxis-Partner"
          value={form.partnerId}
          onChange={(partnerId) => set({ partnerId })}
          empty="– keiner Praxis zugeordnet –"
          options={nameOptions(practices)}
          hint={
            <p className="text-xs text-slate-500">
              {form.partnerId
                ? 'Bestimmt, welche Praxis diesen Patienten sieht (Grundlage von „Gemeinsame Patienten").'
                : 'Ohne Praxis-Zuordnung sieht keine Praxis diesen Patienten — keine Bestellung, kein Rezept ist dann möglich. Bitte eine Praxis auswählen, sofern bekannt.'}
            </p>
          }
        />
        <SelectField
          label="Wohngemeinschaft"
          value={form.wgId}
          onChange={(wgId) => set({ wgId })}
          empty="– Einzelversorgung (keine WG) –"
          options={nameOptions(wgs)}
        />
        <div className="grid gap-3 sm:grid-cols-2">
          <TextField label="Vorname" value={form.firstName} onChange={(firstName) => set({ firstName })} required={FIRST_NAME_MISSING} />
          <TextField label="Nachname" value={form.lastName} onChange={(lastName) => set({ lastName })} required={LAST_NAME_MISSING} />
        </div>
        <DateField label="Geburtsdatum" value={form.dob} onChange={(dob) => set({ dob })} required />
        <TextAreaField
          label="Notiz zur Aufnahme"
          rows={3}
          value={form.notiz}
          onChange={(notiz) => set({ notiz })}
          placeholder="z. B. bekannte Diagnosen, Besonderheiten — hilft der Praxis, den Patienten auch ohne Versicherungskarte anzulegen"
          hint={<p className="text-xs text-slate-500">Wird an die zugeordnete Praxis mitgeschickt.</p>}
        />
        <fieldset className="space-y-2">
          <legend className="text-sm font-medium text-slate-700">Aufnahme-Dokumente (optional)</legend>
          {DOCUMENT_SLOTS.map((s) => (
            <DocumentSlot key={s.kategorie} label={s.label} file={d.slots[s.kategorie]} onFile={(file) => d.setSlot(s.kategorie, file)} />
          ))}
          <div className="space-y-1 rounded-lg border border-slate-200 px-3 py-2 text-sm" data-testid="document-slot">
            <div className="text-slate-700">{MORE_LABEL}</div>
            <ul className="space-y-1">
              {d.more.map((file, i) => (
                <li key={i} className="flex items-center gap-1">
                  <span className="truncate">{file.name}</span>
                  <button type="button" aria-label={`${file.name} entfernen`} onClick={() => d.removeMore(file)} className="rounded p-0.5 hover:bg-slate-100">
                    <X aria-hidden className="h-3.5 w-3.5" />
                  </button>
                </li>
              ))}
            </ul>
            <FileDropField compact multiple of={MORE_LABEL} label={DROP_LABEL} onFiles={d.addMore} />
          </div>
        </fieldset>
        <ChangedNotice {...d.changed} />
        <div className="flex justify-end gap-2">
          {why.hint}
          <Button type="button" variant="secondary" onClick={leave.close}>
            Abbrechen
          </Button>
          <Button type="submit" disabled={!d.canSave} aria-describedby={why.describedBy}>
            {d.saving ? 'Wird gespeichert…' : d.resend ? 'Erneut senden' : 'Speichern'}
          </Button>
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </Form>
    </Modal>
  );
}
