// "Neuen Patienten hinzufügen" / "Patient bearbeiten": practice, living
// group, name, birth date, admission note and admission documents. A failure
// keeps every entry and what was already stored (see patientSave.ts).
import { useId, useRef } from 'react';
import { X } from 'lucide-react';
import type { WgJson } from '../../api';
import { ActionError, Button, DateField, Form, Modal, SelectField, TextAreaField, TextField } from '../../components';
import type { NamedFile } from '../../lib/files';
import type { Patient, Practice } from './patientRules';
import { DOCUMENT_SLOTS } from './patientSave';
import { nameOptions } from '../../lib/collate';
import { usePatientDialog } from './usePatientDialog';

const ACCEPT = '.pdf,.jpg,.jpeg,.png';

async function named(file: File): Promise<NamedFile> {
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
}

function FilePick({ label, onFile }: { label: string; onFile: (file: NamedFile) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button type="button" variant="secondary" className="!px-2 !py-1 text-xs" onClick={() => input.current?.click()}>
        {label}
      </Button>
      <input
        ref={input}
        type="file"
        hidden
        accept={ACCEPT}
        data-testid={`datei-${label}`}
        onChange={async (e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) onFile(await named(file));
        }}
      />
    </>
  );
}

function DocumentSlot({ label, file, onFile }: { label: string; file: NamedFile | undefined; onFile: (file: NamedFile | undefined) => void }) {
  return (
    <div className="flex items-center justify-between gap-2 rounded-lg border border-slate-200 px-3 py-2 text-sm" data-testid="document-slot">
      <span className="text-slate-700">{label}</span>
      {file ? (
        <span className="flex min-w-0 items-center gap-1">
          <span className="truncate text-slate-900">{file.name}</span>
          <button type="button" aria-label={`${label} entfernen`} onClick={() => onFile(undefined)} className="rounded p-0.5 hover:bg-slate-100">
            <X aria-hidden className="h-3.5 w-3.5" />
          </button>
        </span>
      ) : (
        <FilePick label="Datei wählen" onFile={onFile} />
      )}
    </div>
  );
}

export function PatientDialog({
  patient,
  wgId,
  wgs,
  practices,
  onClose,
  onSaved,
}: {
  patient: Patient | null;
  wgId: string | null;
  wgs: readonly WgJson[];
  practices: readonly Practice[];
  onClose: () => void;
  onSaved: () => void;
}) {
  const titleId = useId();
  const d = usePatientDialog({ patient, wgId, practices, onSaved, onClose });
  const { form, set } = d;

  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop size="lg">
      <Form
        className="space-y-4 p-6"
        onSubmit={() => {
          if (d.canSave) d.save();
        }}
      >
        <h2 id={titleId} className="text-lg font-semibold text-slate-900">
          {patient ? 'Patient bearbeiten' : 'Neuen Patienten hinzufügen'}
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
          <TextField label="Vorname" value={form.firstName} onChange={(firstName) => set({ firstName })} required />
          <TextField label="Nachname" value={form.lastName} onChange={(lastName) => set({ lastName })} required />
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
          <div className="rounded-lg border border-slate-200 px-3 py-2 text-sm">
            <div className="mb-1 text-slate-700">Weitere Dokumente</div>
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
            <FilePick label="+ Datei hinzufügen" onFile={d.addMore} />
          </div>
        </fieldset>
        <div className="flex justify-end gap-2">
          <Button type="button" variant="secondary" onClick={onClose}>
            Abbrechen
          </Button>
          <Button type="submit" disabled={!d.canSave}>
            {d.saving ? 'Wird gespeichert…' : 'Speichern'}
          </Button>
        </div>
        <ActionError message={d.error} />
      </Form>
    </Modal>
  );
}
