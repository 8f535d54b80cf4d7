// "Partner hinzufügen": by the partner's fingerprint, or by hand with its two
// keys. What is typed in either way stays while switching between them and
// asks before the dialog closes without it.
import { useId, useState } from 'react';
import { X } from 'lucide-react';
import { ActionError, Button, Form, Modal, TextField, useAskBeforeClosing } from '../../components';
import { labelOf, ORG_TYPE_LABELS } from '../../lib/labels';
import { useFingerprintLookup, useManualPartner } from './usePartners';

type Mode = 'fingerprint' | 'manual';
type Lookup = ReturnType<typeof useFingerprintLookup>;
type Manual = ReturnType<typeof useManualPartner>;

export function AddPartnerDialog({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const titleId = useId();
  const [mode, setMode] = useState<Mode>('fingerprint');
  const lookup = useFingerprintLookup(onSaved);
  const manual = useManualPartner(onSaved);
  // A partner found is added already.
  const changed = (lookup.fingerprint !== '' && !lookup.found) || manual.name !== '' || manual.x25519 !== '' || manual.ed25519 !== '';
  const leave = useAskBeforeClosing(changed, onClose);
  const modeButton = (m: Mode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={`rounded-lg px-3 py-1.5 text-sm font-medium ${mode === m ? 'bg-brand text-white' : 'text-slate-600 hover:bg-slate-100'}`}
    >
      {label}
    </button>
  );
  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <div className="flex items-start justify-between">
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Partner hinzufügen
          </h2>
          <button type="button" aria-label="Schließen" onClick={leave.close} className="rounded p-1 text-slate-500 hover:bg-slate-100">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
        <div className="flex gap-2">
          {modeButton('fingerprint', 'Per Fingerprint (empfohlen)')}
          {modeButton('manual', 'Manuell mit Schlüsseln')}
        </div>
        {mode === 'fingerprint' ? <FingerprintLookupForm d={lookup} onCancel={leave.close} /> : <ManualPartnerForm d={manual} onCancel={leave.close} />}
        {leave.question}
      </div>
    </Modal>
  );
}

function FingerprintLookupForm({ d, onCancel }: { d: Lookup; onCancel: () => void }) {
  return (
    <Form onSubmit={d.submit} className="space-y-3">
      <p className="text-sm text-slate-600">
        Fragen Sie den Partner nach dessen Fingerprint (unter „Partner“ → „Ihr eigener Fingerprint“ bei ihm selbst zu finden)
        und tragen Sie ihn hier ein.
      </p>
      <TextField label="Fingerprint des Partners" required placeholder="AAAA-BBBB-CCCC-…" value={d.fingerprint} onChange={d.setFingerprint} />
      {d.found && (
        <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
          Gefunden: <bdi>{d.found.name}</bdi> ({labelOf(ORG_TYPE_LABELS, d.found.org_type)})
        </div>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onCancel}>
          Abbrechen
        </Button>
        <Button type="submit" disabled={d.busy || d.found !== null}>
          {d.busy ? 'Wird gesucht…' : 'Hinzufügen'}
        </Button>
      </div>
      <ActionError message={d.error} />
    </Form>
  );
}

function ManualPartnerForm({ d, onCancel }: { d: Manual; onCancel: () => void }) {
  return (
    <Form onSubmit={d.submit} className="space-y-3">
      <p className="text-sm text-slate-600">
        Nur nötig, wenn kein Relay konfiguriert ist oder der Partner sich dort noch nicht veröffentlicht hat. Die beiden
        öffentlichen Schlüssel erhalten Sie direkt vom Partner. Kein privater Schlüssel wird jemals geteilt.
      </p>
      <TextField label="Name der Praxis" required placeholder="Praxis Dr. Muster" value={d.name} onChange={d.setName} />
      <TextField label="X25519-Schlüssel (64 Hex)" required placeholder="a1b2…" value={d.x25519} onChange={d.setX25519} />
      <TextField label="Ed25519-Schlüssel (64 Hex)" required placeholder="c3d4…" value={d.ed25519} onChange={d.setEd25519} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onCancel}>
          Abbrechen
        </Button>
        <Button type="submit" disabled={d.busy}>
          {d.busy ? 'Wird gespeichert…' : 'Hinzufügen'}
        </Button>
      </div>
      <ActionError message={d.error} />
    </Form>
  );
}
