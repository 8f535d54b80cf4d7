import { useId, useState } from 'react';
import { X } from 'lucide-react';
import { ActionError, Button, Form, Modal, TextField } from '../../components';
import { orgTypeLabel } from './partnerRules';
import { useFingerprintLookup, useManualPartner } from './usePartners';

type Mode = 'fingerprint' | 'manual';

export function AddPartnerDialog({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const titleId = useId();
  const [mode, setMode] = useState<Mode>('fingerprint');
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
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop>
      <div className="space-y-4 p-6">
        <div className="flex items-start justify-between">
          <h2 id={titleId} className="text-lg font-semibold text-slate-900">
            Partner hinzufügen
          </h2>
          <button type="button" aria-label="Schließen" onClick={onClose} className="rounded p-1 text-slate-500 hover:bg-slate-100">
            <X aria-hidden className="h-4 w-4" />
          </button>
        </div>
        <div className="flex gap-2">
          {modeButton('fingerprint', 'Per Fingerprint (empfohlen)')}
          {modeButton('manual', 'Manuell mit Schlüsseln')}
        </div>
        {mode === 'fingerprint' ? <FingerprintLookupForm onClose={onClose} onSaved={onSaved} /> : <ManualPartnerForm onClose={onClose} onSaved={onSaved} />}
      </div>
    </Modal>
  );
}

function FingerprintLookupForm({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const d = useFingerprintLookup(onSaved);
  return (
    <Form onSubmit={d.submit} className="space-y-3">
      <p className="text-sm text-slate-600">
        Fragen Sie den Partner nach dessen Fingerprint (unter „Partner“ → „Ihr eigener Fingerprint“ bei ihm selbst zu finden)
        und tragen Sie ihn hier ein.
      </p>
      <TextField label="Fingerprint des Partners" required placeholder="AAAA-BBBB-CCCC-…" value={d.fingerprint} onChange={d.setFingerprint} />
      {d.found && (
        <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
          Gefunden: <bdi>{d.found.name}</bdi> ({orgTypeLabel(d.found.org_type)})
        </div>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose}>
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

function ManualPartnerForm({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const d = useManualPartner(onSaved);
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
        <Button variant="ghost" onClick={onClose}>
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
