// A transport certificate. The form stays open with its values after adding.
// Enter in a field adds, or leads to the destination while none is chosen.
import { useId, useRef, useState } from 'react';
import { Button, CheckBox, CheckedFields, DateField, SelectField, TextField, TIME_TEXT, timeOnDayCheck, useFieldChecks, useMissingHint } from '../../components';
import { parseTime } from '../../lib/calendar';
import type { DraftItem } from '../../lib/draft';
import { TRANSPORT_FREQUENCY_LABELS, TRANSPORT_MODE_LABELS, TRANSPORT_TARGET_LABELS } from '../../lib/labels';
import { newUuid } from '../../lib/uuid';
import { UrgencyChoice } from './UrgencyChoice';

const options = (table: Record<string, string>) => Object.entries(table).map(([value, label]) => ({ value, label }));

export const TARGET_MISSING = 'Bitte wählen Sie das Ziel des Transports.';

export function TransportForm({ onAdd, onCancel }: { onAdd: (items: DraftItem[]) => void; onCancel: () => void }) {
  const tripName = useId();
  const [target, setTarget] = useState('');
  const [facility, setFacility] = useState('');
  const [address, setAddress] = useState('');
  const [date, setDate] = useState('');
  const [time, setTime] = useState('');
  const [regular, setRegular] = useState(false);
  const [frequency, setFrequency] = useState('woechentlich');
  const [both, setBoth] = useState(false);
  const [mode, setMode] = useState('sitzend');
  const [companion, setCompanion] = useState(false);
  const [reason, setReason] = useState('');
  const [hints, setHints] = useState('');
  const [urgency, setUrgency] = useState('normal');
  // A time in the hour the clock skips is refused once its date is known.
  const timeError = !time.trim() ? null : date ? timeOnDayCheck(date, time) : parseTime(time) ? null : TIME_TEXT;
  const timeOk = timeError === null;
  const checks = useFieldChecks();
  const targets = useRef<HTMLFieldSetElement>(null);
  // A wrong time says so beside its field already.
  const why = useMissingHint(!target ? TARGET_MISSING : null, targets);

  function add() {
    onAdd([
      {
        id: newUuid(),
        art: 'transport',
        beschreibung: [facility.trim(), reason.trim()].filter(Boolean).join(' — '),
        urgency,
        notiz: hints.trim(),
        transportZiel: target,
        transportEinrichtung: facility.trim(),
        transportAdresse: address.trim(),
        transportTermin: date ? `${date}T${parseTime(time) ?? '00:00'}` : undefined,
        transportRegelmaessig: regular ? frequency : undefined,
        transportRueckfahrt: both,
        transportArt: mode,
        transportBegleitperson: companion,
      },
    ]);
  }

  return (
    <CheckedFields checks={checks} onEnter={() => why.lead() || add()} className="space-y-3">
      <h3 className="font-medium text-slate-900">Transportschein / Krankenbeförderung</h3>
      <fieldset ref={targets}>
        <legend className="mb-1 text-sm font-medium text-slate-700">Ziel des Transports</legend>
        <div className="flex flex-wrap gap-2">
          {Object.entries(TRANSPORT_TARGET_LABELS).map(([key, label]) => (
            <Button key={key} variant={target === key ? 'primary' : 'secondary'} aria-pressed={target === key} className="px-3 py-1 text-sm" onClick={() => setTarget(key)}>
              {label}
            </Button>
          ))}
        </div>
      </fieldset>
      <TextField label="Einrichtung" value={facility} onChange={setFacility} placeholder="z. B. Klinikum Nord, Dialysezentrum Mitte" />
      <TextField label="Adresse (optional)" value={address} onChange={setAddress} />
      <div className="grid gap-3 md:grid-cols-2">
        {/* A time needs its date, or the appointment would go without both. */}
        <DateField label="Termin — Datum" value={date} onChange={setDate} required={!!time.trim()} />
        <TextField
          label="Termin — Uhrzeit"
          value={time}
          onChange={setTime}
          placeholder="HH:MM"
          inputMode="numeric"
          error={timeError}
          check={() => timeError}
        />
      </div>
      <CheckBox label="Regelmäßiger Transport" checked={regular} onChange={setRegular} />
      {regular && <SelectField label="Regelmäßigkeit" value={frequency} onChange={setFrequency} options={options(TRANSPORT_FREQUENCY_LABELS)} />}
      <fieldset className="flex gap-4 text-sm">
        <legend className="mb-1 text-sm font-medium text-slate-700">Fahrt</legend>
        <label className="flex items-center gap-1.5">
          <input type="radio" name={tripName} checked={!both} onChange={() => setBoth(false)} />
          Nur Hinfahrt
        </label>
        <label className="flex items-center gap-1.5">
          <input type="radio" name={tripName} checked={both} onChange={() => setBoth(true)} />
          Hin- und Rückfahrt
        </label>
      </fieldset>
      <SelectField label="Transportart" value={mode} onChange={setMode} options={options(TRANSPORT_MODE_LABELS)} />
      <CheckBox label="Begleitperson erforderlich" checked={companion} onChange={setCompanion} />
      <TextField label="Begründung" value={reason} onChange={setReason} />
      <TextField label="Zusätzliche Hinweise (optional)" value={hints} onChange={setHints} />
      <UrgencyChoice value={urgency} onChange={setUrgency} />
      <div className="flex justify-end gap-2">
        {why.hint}
        <Button variant="secondary" onClick={onCancel}>
          Abbrechen
        </Button>
        <Button disabled={why.off || !timeOk} aria-describedby={why.describedBy} onClick={() => checks.passes() && add()}>
          Hinzufügen
        </Button>
      </div>
    </CheckedFields>
  );
}
