import { useEffect, useId, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { ApiError, errorText, partnersApi } from '../../api';
import type { PartnerFoundReply } from '../../api/types';
import { ActionError, Button, Form, Modal, TextField } from '../../components';
import { isHexKey, orgTypeLabel } from './partnerRules';

export const SAVED_AFTER_FOUND_MS = 700;

export const NOT_PUBLISHED =
  'Fingerprint nicht gefunden. Hat sich der Partner schon veröffentlicht (Relay-Leiste → „Jetzt synchronisieren“)?';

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
  const [fingerprint, setFingerprint] = useState('');
  const [busy, setBusy] = useState(false);
  const [found, setFound] = useState<PartnerFoundReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The server stored the partner with the lookup; the list reloads a moment
  // after the user has seen whom it found.
  const saved = useRef(onSaved);
  saved.current = onSaved;
  useEffect(() => {
    if (!found) return;
    const t = setTimeout(() => saved.current(), SAVED_AFTER_FOUND_MS);
    return () => clearTimeout(t);
  }, [found]);
  const submit = async () => {
    setBusy(true);
    setError(null);
    setFound(null);
    try {
      setFound(await partnersApi.lookupByFingerprint(fingerprint.trim()));
    } catch (e) {
      setError(e instanceof ApiError && e.status === 404 ? NOT_PUBLISHED : errorText(e, 'Suche fehlgeschlagen.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Form onSubmit={submit} className="space-y-3">
      <p className="text-sm text-slate-600">
        Fragen Sie den Partner nach dessen Fingerprint (unter „Partner“ → „Ihr eigener Fingerprint“ bei ihm selbst zu finden)
        und tragen Sie ihn hier ein.
      </p>
      <TextField label="Fingerprint des Partners" required placeholder="AAAA-BBBB-CCCC-…" value={fingerprint} onChange={setFingerprint} />
      {found && (
        <div role="status" className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
          Gefunden: <bdi>{found.name}</bdi> ({orgTypeLabel(found.org_type)})
        </div>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose}>
          Abbrechen
        </Button>
        <Button type="submit" disabled={busy || found !== null}>
          {busy ? 'Wird gesucht…' : 'Hinzufügen'}
        </Button>
      </div>
      <ActionError message={error} />
    </Form>
  );
}

function ManualPartnerForm({ onClose, onSaved }: { onClose: () => void; onSaved: () => void }) {
  const [name, setName] = useState('');
  const [x25519, setX25519] = useState('');
  const [ed25519, setEd25519] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setError(null);
    if (!isHexKey(x25519) || !isHexKey(ed25519)) {
      setError('Beide Schlüssel müssen exakt 64 Hex-Zeichen lang sein.');
      return;
    }
    setBusy(true);
    try {
      await partnersApi.add({ name: name.trim(), org_type: 'praxis', x25519_hex: x25519.trim(), ed25519_hex: ed25519.trim() });
      onSaved();
    } catch (e) {
      setError(errorText(e, 'Speichern fehlgeschlagen.'));
      setBusy(false);
    }
  };
  return (
    <Form onSubmit={submit} className="space-y-3">
      <p className="text-sm text-slate-600">
        Nur nötig, wenn kein Relay konfiguriert ist oder der Partner sich dort noch nicht veröffentlicht hat. Die beiden
        öffentlichen Schlüssel erhalten Sie direkt vom Partner. Kein privater Schlüssel wird jemals geteilt.
      </p>
      <TextField label="Name der Praxis" required placeholder="Praxis Dr. Muster" value={name} onChange={setName} />
      <TextField label="X25519-Schlüssel (64 Hex)" required placeholder="a1b2…" value={x25519} onChange={setX25519} />
      <TextField label="Ed25519-Schlüssel (64 Hex)" required placeholder="c3d4…" value={ed25519} onChange={setEd25519} />
      <div className="flex justify-end gap-2">
        <Button variant="ghost" onClick={onClose}>
          Abbrechen
        </Button>
        <Button type="submit" disabled={busy}>
          {busy ? 'Wird gespeichert…' : 'Hinzufügen'}
        </Button>
      </div>
      <ActionError message={error} />
    </Form>
  );
}
