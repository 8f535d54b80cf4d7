// An existing appointment read-only: category, status, times, partner,
// people, the proposal under way and the actions its state allows.
import { useEffect, useState } from 'react';
import type { KalenderStatus, KalenderTerminReply } from '../../api/types';
import { Button, CheckedFields, Chip, DateTimeField, PatientLabel, useFieldChecks, useMissingHint } from '../../components';
import { toLocalInputValue } from '../../lib/calendar';
import { formatDate, formatDateTime } from '../../lib/format';
import { APPOINTMENT_CATEGORY_LABELS, APPOINTMENT_STATUS_LABELS, labelOf } from '../../lib/labels';
import { isRemoved, proposalState } from './appointmentStatus';

export const COUNTER_START_MISSING = 'Bitte geben Sie den Start des Gegenvorschlags ein.';
export const COUNTER_ENDE_MISSING = 'Bitte geben Sie das Ende des Gegenvorschlags ein.';

const STATUS_TONES: Record<KalenderStatus, 'emerald' | 'amber' | 'slate'> = {
  bestaetigt: 'emerald',
  vorgeschlagen: 'amber',
  abgelehnt: 'slate',
  storniert: 'slate',
};

// The status of a shared appointment (a private one has none to show).
export function AppointmentStatusChip({ status }: { status: KalenderStatus }) {
  return <Chip tone={STATUS_TONES[status] ?? 'slate'}>{labelOf(APPOINTMENT_STATUS_LABELS, status)}</Chip>;
}

export function AppointmentDetails({
  a,
  practiceName,
  busy,
  onConfirm,
  onCounter,
  onReject,
  onEdit,
  onRemove,
  onClose,
  onTyped,
}: {
  a: KalenderTerminReply;
  practiceName: string;
  busy: boolean;
  onConfirm: () => void;
  // Whether it went through: only then the row closes.
  onCounter: (start: string, ende: string) => Promise<boolean>;
  onReject: (grund: string) => Promise<boolean>;
  onEdit: () => void;
  onRemove: () => void;
  onClose: () => void;
  // Whether a counter-proposal or a reason has been typed and not sent.
  onTyped: (typed: boolean) => void;
}) {
  const [row, setRow] = useState<'gegen' | 'ablehnen' | null>(null);
  const [start, setStart] = useState(() => toLocalInputValue(a.vorgeschlagener_start ?? a.start));
  const [ende, setEnde] = useState(() => toLocalInputValue(a.vorgeschlagener_ende ?? a.ende));
  const [grund, setGrund] = useState('');
  // The counter-proposal's times as last preset or sent.
  const [sent, setSent] = useState(() => [start, ende]);
  const typed = grund !== '' || start !== sent[0] || ende !== sent[1];
  useEffect(() => {
    onTyped(typed);
  }, [typed, onTyped]);
  const state = proposalState(a);
  const toggle = (r: 'gegen' | 'ablehnen') => setRow((cur) => (cur === r ? null : r));
  const counterChecks = useFieldChecks();
  const counterWhy = useMissingHint(!start ? COUNTER_START_MISSING : !ende ? COUNTER_ENDE_MISSING : null);
  const counter = () => {
    if (busy || !start || !ende) return;
    void onCounter(start, ende).then((done) => {
      if (!done) return;
      setRow(null);
      setSent([start, ende]);
    });
  };

  return (
    <div className="space-y-3 text-sm text-slate-700">
      <div className="flex flex-wrap gap-2">
        <Chip>{labelOf(APPOINTMENT_CATEGORY_LABELS, a.kategorie)}</Chip>
        {a.partner_id && <AppointmentStatusChip status={a.status} />}
      </div>
      <p>{a.ganztaegig ? `Ganztägig, ${formatDate(a.start)}` : `${formatDateTime(a.start)} – ${formatDateTime(a.ende)}`}</p>
      {a.partner_id && <p>Geteilt mit <bdi>{practiceName}</bdi></p>}
      {(a.patient_last_name || a.patient_first_name) && (
        <p>
          Patient: <PatientLabel lastName={a.patient_last_name} firstName={a.patient_first_name} />
        </p>
      )}
      {a.ort && <p>Ort: <bdi>{a.ort}</bdi></p>}
      {a.teilnehmer && <p>Teilnehmer: <bdi>{a.teilnehmer}</bdi></p>}
      {a.beschreibung && <div className="whitespace-pre-wrap rounded-lg bg-slate-50 px-3 py-2">{a.beschreibung}</div>}
      {a.status === 'vorgeschlagen' && a.vorgeschlagener_start && (
        <div
          data-testid="proposal"
          className={`rounded-lg border px-3 py-2 ${state === 'entscheiden' ? 'border-amber-300 bg-amber-50 text-amber-900' : 'border-blue-200 bg-blue-50 text-blue-900'}`}
        >
          <div>
            <span className="font-medium">{a.vorgeschlagen_von === 'pflegedienst' ? 'Sie haben vorgeschlagen' : 'Vorschlag erhalten'}:</span>{' '}
            {formatDateTime(a.vorgeschlagener_start)} – {formatDateTime(a.vorgeschlagener_ende ?? '')}
          </div>
          <div className="mt-1 font-medium">{state === 'entscheiden' ? 'Ihre Entscheidung ist gefragt.' : 'Warten auf Antwort der Gegenseite.'}</div>
        </div>
      )}
      {a.status === 'abgelehnt' && a.ablehnungsgrund && <p className="text-red-700">Abgelehnt: <bdi>{a.ablehnungsgrund}</bdi></p>}
      {state === 'entscheiden' && (
        <div className="space-y-2">
          <div className="flex flex-wrap gap-2">
            <Button className="bg-emerald-700 hover:bg-emerald-800" disabled={busy} onClick={onConfirm}>
              Bestätigen
            </Button>
            <Button variant="secondary" disabled={busy} onClick={() => toggle('gegen')}>
              Gegenvorschlag
            </Button>
            <Button variant="secondaryDanger" disabled={busy} onClick={() => toggle('ablehnen')}>
              Ablehnen
            </Button>
          </div>
          {row === 'gegen' && (
            <CheckedFields checks={counterChecks} onEnter={counter} className="space-y-1">
              <div className="flex flex-wrap items-end gap-2">
                <div className="min-w-[15rem] flex-1">
                  <DateTimeField label="Vorschlag Start" value={start} onChange={setStart} required={COUNTER_START_MISSING} />
                </div>
                <span className="pb-2">bis</span>
                <div className="min-w-[15rem] flex-1">
                  <DateTimeField label="Vorschlag Ende" value={ende} onChange={setEnde} required={COUNTER_ENDE_MISSING} />
                </div>
                <Button
                  disabled={busy || counterWhy.off}
                  aria-describedby={counterWhy.describedBy}
                  onClick={() => counterChecks.passes() && counter()}
                >
                  Senden
                </Button>
              </div>
              {counterWhy.hint}
            </CheckedFields>
          )}
          {row === 'ablehnen' && (
            <div className="flex items-center gap-2">
              <input aria-label="Grund" placeholder="Grund (optional)…" className="flex-1 rounded-lg border border-slate-300 px-2 py-1" value={grund} onChange={(e) => setGrund(e.target.value)} />
              <Button
                disabled={busy}
                onClick={() =>
                  onReject(grund).then((done) => {
                    if (!done) return;
                    setRow(null);
                    setGrund('');
                  })
                }
              >
                Bestätigen
              </Button>
            </div>
          )}
        </div>
      )}
      <div className="flex justify-end gap-2 border-t border-slate-100 pt-3">
        {!isRemoved(a) && (
          <>
            <Button variant="secondary" disabled={busy} onClick={onEdit}>
              Bearbeiten
            </Button>
            <Button variant="secondaryDanger" disabled={busy} onClick={onRemove}>
              {a.partner_id ? 'Stornieren' : 'Löschen'}
            </Button>
          </>
        )}
        <Button variant="ghost" onClick={onClose}>
          Schließen
        </Button>
      </div>
    </div>
  );
}
