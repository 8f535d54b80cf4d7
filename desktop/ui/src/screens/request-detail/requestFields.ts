// The fields of a request as the detail shows them: label and text, each only
// when the request has a value. Partner texts stay texts.
import type { RequestRow } from '../../api/types';
import { formatDateTime, formatPeriod } from '../../lib/format';
import {
  HEILMITTEL_LABELS,
  TRANSPORT_FREQUENCY_LABELS,
  TRANSPORT_MODE_LABELS,
  TRANSPORT_TARGET_LABELS,
  labelOf,
} from '../../lib/labels';

const has = (v: unknown) => v !== null && v !== undefined && v !== '';

export function requestFields(r: RequestRow): [label: string, text: string][] {
  const out: [string, string][] = [
    ['Richtung', r.direction === 'incoming' ? 'Eingehend' : 'Ausgehend'],
    ['Dringlichkeit', r.urgency === 'urgent' ? 'Dringend' : 'Normal'],
  ];
  const add = (label: string, value: unknown, text: () => string = () => String(value)) => {
    if (has(value)) out.push([label, text()]);
  };
  add('Menge', r.quantity);
  add('Genehmigte Menge', r.approved_quantity);
  add('Verordnungsart', r.verordnungsart, () => (r.verordnungsart === 'erst' ? 'Erstverordnung' : 'Folgeverordnung'));
  add('Behandlungsfrequenz', r.frequency);
  add('Zeitraum', formatPeriod(r.duration_from, r.duration_to));
  add('Wundart', r.wound_type);
  add('Wundlokalisation', r.wound_location);
  add('Dekubitus-Grad', r.decubitus_grade);
  add('Ziel', r.transport_ziel, () => labelOf(TRANSPORT_TARGET_LABELS, r.transport_ziel));
  add('Einrichtung', r.transport_einrichtung);
  add('Adresse', r.transport_adresse);
  add('Termin', r.transport_termin, () => formatDateTime(r.transport_termin!));
  add('Regelmäßigkeit', r.transport_regelmaessig, () => labelOf(TRANSPORT_FREQUENCY_LABELS, r.transport_regelmaessig));
  add('Transportart', r.transport_art, () => labelOf(TRANSPORT_MODE_LABELS, r.transport_art));
  add('Fahrt', r.transport_rueckfahrt, () => (r.transport_rueckfahrt ? 'Hin- und Rückfahrt' : 'Nur Hinfahrt'));
  if (r.transport_begleitperson === true) out.push(['Begleitperson', 'Erforderlich']);
  add('Ablehnungsgrund', r.rejection_reason);
  return out;
}

// The JSON list of services as their labels; a text that is no list shows as it is.
export function serviceLabels(json: string | null): string | null {
  if (!json) return null;
  try {
    const list = JSON.parse(json);
    if (Array.isArray(list)) return list.map((v) => labelOf(HEILMITTEL_LABELS, String(v))).join(', ') || null;
  } catch {
    // shown as it came
  }
  return json;
}
