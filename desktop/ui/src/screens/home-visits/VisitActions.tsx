// The status actions a visit offers, and the row that proposes a time.
import { useState } from 'react';
import { Button, DateTimeField } from '../../components';
import type { VisitAction } from './visitRules';

export function VisitActions({
  actions,
  busy,
  onRun,
  onPropose,
}: {
  actions: VisitAction[];
  busy: boolean;
  onRun: (action: 'bestaetigen' | 'ablehnen' | 'stornieren') => void;
  onPropose: (localValue: string) => Promise<boolean>;
}) {
  const [proposing, setProposing] = useState(false);
  const [value, setValue] = useState('');
  const shown = actions.filter((a) => a !== 'fertig');
  if (shown.length === 0) return null;
  return (
    <div className="space-y-2">
      <div className="flex flex-wrap gap-2">
        {shown.includes('bestaetigen') && (
          <Button className="bg-emerald-600 hover:bg-emerald-700" disabled={busy} onClick={() => onRun('bestaetigen')}>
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
        <div className="flex items-end gap-2">
          <div className="min-w-[15rem]">
            <DateTimeField label="Vorgeschlagener Termin" value={value} onChange={setValue} />
          </div>
          <Button
            disabled={busy || !value}
            onClick={async () => {
              if (await onPropose(value)) {
                setProposing(false);
                setValue('');
              }
            }}
          >
            Senden
          </Button>
        </div>
      )}
    </div>
  );
}
