// A follow-up home-care prescription (Muster 12). The form stays open with
// its values after adding, for the next patient's similar item. Enter in a
// field adds, or leads to the services while none is ticked.
import { useId, useRef, useState } from 'react';
import { Button, CheckBox, CheckedFields, DateField, TextField, useFieldChecks, useMissingHint } from '../../components';
import type { DraftItem } from '../../lib/draft';
import { HEILMITTEL_LABELS } from '../../lib/labels';
import { newUuid } from '../../lib/uuid';
import { UrgencyChoice } from './UrgencyChoice';

export const SERVICE_MISSING = 'Bitte wählen Sie mindestens eine Leistung.';

export function FollowUpForm({ onAdd, onCancel }: { onAdd: (items: DraftItem[]) => void; onCancel: () => void }) {
  const kindName = useId();
  const [kind, setKind] = useState<'erst' | 'folge'>('erst');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [services, setServices] = useState<string[]>([]);
  const [frequency, setFrequency] = useState('');
  const [comment, setComment] = useState('');
  const [urgency, setUrgency] = useState('normal');
  const checks = useFieldChecks();
  const servicesBox = useRef<HTMLFieldSetElement>(null);
  const why = useMissingHint(services.length === 0 ? SERVICE_MISSING : null, servicesBox);

  const add = () =>
    onAdd([
      {
        id: newUuid(),
        art: 'follow_up',
        beschreibung: comment.trim(),
        urgency,
        verordnungsart: kind,
        heilmittelLeistungen: services,
        frequency: frequency.trim(),
        durationFrom: from,
        durationTo: to,
      },
    ]);

  const toggle = (key: string, on: boolean) =>
    setServices((s) => (on ? Object.keys(HEILMITTEL_LABELS).filter((k) => k === key || s.includes(k)) : s.filter((k) => k !== key)));

  return (
    <CheckedFields checks={checks} onEnter={() => why.lead() || add()} className="space-y-3">
      <h3 className="font-medium text-slate-900">Heilmittelverordnung (Muster 12)</h3>
      <fieldset className="flex gap-4 text-sm">
        <legend className="sr-only">Verordnungsart</legend>
        {(
          [
            ['erst', 'Erstverordnung'],
            ['folge', 'Folgeverordnung'],
          ] as const
        ).map(([v, label]) => (
          <label key={v} className="flex items-center gap-1.5">
            <input type="radio" name={kindName} checked={kind === v} onChange={() => setKind(v)} />
            {label}
          </label>
        ))}
      </fieldset>
      <div className="grid gap-3 md:grid-cols-2">
        <DateField label="Zeitraum von" value={from} onChange={setFrom} />
        <DateField label="Zeitraum bis" value={to} onChange={setTo} />
      </div>
      <fieldset ref={servicesBox}>
        <legend className="mb-1 text-sm font-medium text-slate-700">Leistungen</legend>
        <div className="grid gap-1 md:grid-cols-2">
          {Object.entries(HEILMITTEL_LABELS).map(([key, label]) => (
            <CheckBox key={key} label={label} checked={services.includes(key)} onChange={(on) => toggle(key, on)} />
          ))}
        </div>
      </fieldset>
      <TextField label="Behandlungsfrequenz (z. B. 2x wöchentlich)" value={frequency} onChange={setFrequency} />
      <TextField label="Kommentar (optional)" value={comment} onChange={setComment} />
      <UrgencyChoice value={urgency} onChange={setUrgency} />
      <div className="flex justify-end gap-2">
        {why.hint}
        <Button variant="secondary" onClick={onCancel}>
          Abbrechen
        </Button>
        <Button disabled={why.off} aria-describedby={why.describedBy} onClick={() => checks.passes() && add()}>
          Hinzufügen
        </Button>
      </div>
    </CheckedFields>
  );
}
