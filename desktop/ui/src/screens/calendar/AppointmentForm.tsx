// The fields of an appointment, new or stored: title, category and colour,
// the times, place and people, sharing with a practice (with the patient
// named) and the repetition.
import { CheckBox, DateField, DateTimeField, SelectField, TextAreaField, TextField } from '../../components';
import { APPOINTMENT_CATEGORY_COLORS, APPOINTMENT_COLOR_PALETTE } from '../../lib/calendarEvents';
import { APPOINTMENT_CATEGORY_LABELS, RECURRENCE_LABELS } from '../../lib/labels';
import { ENDE_MISSING, FORM_CATEGORIES, START_MISSING, TITLE_MISSING, type AppointmentForm as Form } from './appointmentFormRules';
import { nameOptions } from '../../lib/collate';

// A stored appointment's times are shown but cannot be changed here: the edit
// sends none. `locked`: nothing can be changed any more, and the texts stay
// to be read and copied.
export function AppointmentForm({
  form,
  onChange,
  onAllDay,
  isNew,
  practices,
  locked = false,
}: {
  form: Form;
  onChange: (f: Form) => void;
  onAllDay: (on: boolean) => void;
  isNew: boolean;
  practices: readonly { id: string; name: string }[];
  locked?: boolean;
}) {
  const set = (patch: Partial<Form>) => {
    if (!locked) onChange({ ...form, ...patch });
  };
  return (
    <div className="space-y-3">
      <TextField label="Titel" value={form.titel} onChange={(titel) => set({ titel })} placeholder="z. B. Fallbesprechung" required={TITLE_MISSING} readOnly={locked} />
      <TextAreaField label="Beschreibung" rows={2} value={form.beschreibung} onChange={(beschreibung) => set({ beschreibung })} readOnly={locked} />
      <SelectField
        label="Kategorie"
        value={form.kategorie}
        onChange={(kategorie) => set({ kategorie, farbe: APPOINTMENT_CATEGORY_COLORS[kategorie] ?? form.farbe })}
        options={FORM_CATEGORIES.map((value) => ({ value, label: APPOINTMENT_CATEGORY_LABELS[value] }))}
        disabled={locked}
      />
      <fieldset>
        <legend className="text-sm font-medium text-slate-700">Farbe</legend>
        <div className="mt-1 flex gap-2">
          {APPOINTMENT_COLOR_PALETTE.map((c) => (
            <button
              key={c}
              type="button"
              aria-label={c}
              aria-pressed={form.farbe === c}
              disabled={locked}
              onClick={() => set({ farbe: c })}
              className={`h-6 w-6 rounded-full ${form.farbe === c ? 'ring-2 ring-slate-900 ring-offset-2' : ''}`}
              style={{ backgroundColor: c }}
            />
          ))}
        </div>
      </fieldset>
      <CheckBox label=" Ganztägig" checked={form.ganztaegig} onChange={onAllDay} disabled={locked} />
      <div>
        {form.ganztaegig ? (
          <DateField label="Start" value={form.start} onChange={(start) => set({ start })} disabled={!isNew} required={isNew && START_MISSING} />
        ) : (
          <div className="grid gap-3 sm:grid-cols-2">
            <DateTimeField label="Start" value={form.start} onChange={(start) => set({ start })} disabled={!isNew} required={isNew && START_MISSING} />
            <DateTimeField label="Ende" value={form.ende} onChange={(ende) => set({ ende })} disabled={!isNew} required={isNew && ENDE_MISSING} />
          </div>
        )}
        {!isNew && (
          <p className="mt-1 text-xs text-slate-500">
            {form.partnerId
              ? 'Start und Ende eines geteilten Termins ändern sich nur über einen Terminvorschlag.'
              : 'Start und Ende lassen sich nach dem Anlegen nicht mehr ändern.'}
          </p>
        )}
      </div>
      <TextField label="Ort" value={form.ort} onChange={(ort) => set({ ort })} placeholder="optional" readOnly={locked} />
      <TextField
        label="Teilnehmer"
        value={form.teilnehmer}
        onChange={(teilnehmer) => set({ teilnehmer })}
        placeholder="z. B. Team Nord, Dr. Weiß"
        readOnly={locked}
      />
      {isNew && (
        <>
          <SelectField
            label="Mit Arztpraxis teilen"
            value={form.partnerId}
            onChange={(partnerId) => set({ partnerId })}
            options={nameOptions(practices)}
            empty="Nur intern"
          />
          {form.partnerId && (
            <div className="grid grid-cols-2 gap-3">
              <TextField label="Patient Vorname" value={form.patientVorname} onChange={(patientVorname) => set({ patientVorname })} placeholder="optional" />
              <TextField label="Patient Nachname" value={form.patientNachname} onChange={(patientNachname) => set({ patientNachname })} placeholder="optional" />
            </div>
          )}
          <SelectField
            label="Wiederholung"
            value={form.wiederholungTyp}
            onChange={(wiederholungTyp) => set({ wiederholungTyp })}
            options={Object.entries(RECURRENCE_LABELS).map(([value, label]) => ({ value, label }))}
          />
          {form.wiederholungTyp !== 'keine' && (
            <DateField label="Wiederholung bis" value={form.wiederholungBis} onChange={(wiederholungBis) => set({ wiederholungBis })} />
          )}
        </>
      )}
    </div>
  );
}
