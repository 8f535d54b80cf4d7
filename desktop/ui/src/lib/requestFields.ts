// A request's fields as label and text pairs, each only where the request
// holds a value (0 and false are values; null, undefined and "" are not):
// the transport certificate's fields as the request detail shows them and
// the patient's data export prints them. How the appointment's moment reads
// is the caller's ("13.12.2026, 15:47" on screen, "13.12.2026 15:47" on paper).
import type { RequestRow } from '../api/types';
import { labelOf, TRANSPORT_FREQUENCY_LABELS, TRANSPORT_MODE_LABELS, TRANSPORT_TARGET_LABELS } from './labels';

export type FieldPair = [label: string, text: string];

const has = (v: unknown) => v !== null && v !== undefined && v !== '';

// Adds the pair to `out` when `value` is there; `text` says how it reads.
export function addField(out: FieldPair[], label: string, value: unknown, text: () => string = () => String(value)): void {
  if (has(value)) out.push([label, text()]);
}

type Transport = Pick<
  RequestRow,
  | 'transport_ziel'
  | 'transport_einrichtung'
  | 'transport_adresse'
  | 'transport_termin'
  | 'transport_regelmaessig'
  | 'transport_art'
  | 'transport_rueckfahrt'
  | 'transport_begleitperson'
>;

export function transportFields(r: Transport, moment: (text: string) => string): FieldPair[] {
  const out: FieldPair[] = [];
  addField(out, 'Ziel', r.transport_ziel, () => labelOf(TRANSPORT_TARGET_LABELS, r.transport_ziel));
  addField(out, 'Einrichtung', r.transport_einrichtung);
  addField(out, 'Adresse', r.transport_adresse);
  addField(out, 'Termin', r.transport_termin, () => moment(r.transport_termin!));
  addField(out, 'Regelmäßigkeit', r.transport_regelmaessig, () => labelOf(TRANSPORT_FREQUENCY_LABELS, r.transport_regelmaessig));
  addField(out, 'Transportart', r.transport_art, () => labelOf(TRANSPORT_MODE_LABELS, r.transport_art));
  addField(out, 'Fahrt', r.transport_rueckfahrt, () => (r.transport_rueckfahrt ? 'Hin- und Rückfahrt' : 'Nur Hinfahrt'));
  if (r.transport_begleitperson === true) out.push(['Begleitperson', 'Erforderlich']);
  return out;
}
