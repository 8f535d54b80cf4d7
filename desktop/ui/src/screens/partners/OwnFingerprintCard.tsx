// The organisation's own fingerprint, to be read out or copied for a practice
// that adds this care service as its partner.
import { useEffect, useState } from 'react';
import { Fingerprint } from 'lucide-react';
import { Button } from '../../components';
import { useOwnFingerprint } from './usePartners';

export const COPIED_MS = 1500;

export function OwnFingerprintCard() {
  const fingerprint = useOwnFingerprint();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  if (!fingerprint) return null;
  return (
    <section className="rounded-xl border border-slate-200 bg-white p-4 shadow-sm" aria-label="Ihr eigener Fingerprint">
      <div className="flex items-center gap-2 text-sm font-semibold text-slate-900">
        <Fingerprint aria-hidden className="h-4 w-4" /> Ihr eigener Fingerprint
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-3">
        <code className="select-all break-all rounded bg-slate-100 px-2 py-1 font-mono text-sm" data-testid="own-fingerprint">
          {fingerprint}
        </code>
        <Button
          variant="secondary"
          onClick={async () => {
            await navigator.clipboard.writeText(fingerprint).catch(() => undefined);
            setCopied(true);
          }}
        >
          {copied ? 'Kopiert ✓' : 'Kopieren'}
        </Button>
      </div>
      <p className="mt-2 text-xs text-slate-500">
        Teilen Sie diesen Wert einem Partner mit (z. B. telefonisch), damit er Sie über „Partner hinzufügen“ per Fingerprint
        finden kann.
      </p>
    </section>
  );
}
