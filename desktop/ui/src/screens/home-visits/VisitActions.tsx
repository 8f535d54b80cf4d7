// The status actions a visit offers, and the row that proposes a time (Enter
// in it sends, or leads to what is missing). The time typed belongs to the
// dialog (`proposal`), which asks before it drops it.
import { useState } from 'react';
import { Button, CheckedFields, DateTimeField, useFieldChecks, useMissingHint } from '../../components';
import type { VisitAction } from './visitRules';

export const PROPOSAL_MISSING = 'Bitte geben Sie Datum und Uhrzeit des Termins ein.';

export function VisitActions({
  actions,
  busy,
  onRun,
  proposal: value,
  onProposal: setValue,
  onPropose,
}: {
  actions: VisitAction[];
  busy: boolean;
  onRun: (action: 'bestaetigen' | 'ablehnen' | 'stornieren') => void;
  proposal: string;
  onProposal: (localValue: string) => void;
  onPropose: (localValue: string) => Promise<boolean>;
}) {
  const [proposing, setProposing] = useState(false);
  const checks = useFieldChecks();
  const why = useMissingHint(value ? null : PROPOSAL_MISSING);
  const shown = actions.filter((a) => a !== 'fertig');
  if (shown.length === 0) return null;
  const propose = async () => {
    if (busy || !value) return;
    if (await onPropose(value)) {
      setProposing(false);
      setValue('');
    }
  };
  return (
    <div className="space-y-2">
      <div className="flex flex-wrap gap-2">
        {shown.includes('bestaetigen') && (
          <Button className="bg-emerald-700 hover:bg-emerald-800" disabled={busy} onClick={() => onRun('bestaetigen')}>
            Termin bestätigen
          </Button>
        )}
        {(shown.includes('gegenvorschlag') || shown.includes('vorschlagen')) && (
          <Button variant="secondary" disabled={busy} onClick={() => setProposing((p) => !p)}>
            {shown.includes('gegenvorschlag') ? 'Gegenvorschlag' : 'Termin vorschlagen'}
          </Button>
        )}
        <Button variant="secondaryDanger" disabled={busy} onClick={() => onRun('ablehnen')}>
          Ablehnen
        </Button>
        <Button variant="secondaryDanger" disabled={busy} onClick={() => onRun('stornieren')}>
          Stornieren
        </Button>
      </div>
      {proposing && (
        <CheckedFields checks={checks} onEnter={propose} className="space-y-1">
          <div className="flex items-end gap-2">
            <div className="min-w-[15rem]">
              <DateTimeField label="Vorgeschlagener Termin" value={value} onChange={setValue} required={PROPOSAL_MISSING} />
            </div>
            <Button disabled={busy || why.off} aria-describedby={why.describedBy} onClick={() => checks.passes() && propose()}>
              Senden
            </Button>
          </div>
          {why.hint}
        </CheckedFields>
      )}
    </div>
  );
}
