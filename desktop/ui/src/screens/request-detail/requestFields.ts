// The fields of a request as the detail shows them: label and text, each only
// when the request has a value. Partner texts stay texts.
import type { RequestRow } from '../../api/types';
import { formatDateTime, formatPeriod } from '../../lib/format';
import { HEILMITTEL_LABELS, labelOf } from '../../lib/labels';
import { addField, transportFields, type FieldPair } from '../../lib/requestFields';

export function requestFields(r: RequestRow): FieldPair[] {
  const out: FieldPair[] = [
    ['Richtung', r.direction === 'incoming' ? 'Eingehend' : 'Ausgehend'],
    ['Dringlichkeit', r.urgency === 'urgent' ? 'Dringend' : 'Normal'],
  ];
  const add = (label: string, value: unknown, text?: () => string) => addField(out, label, value, text);
  add('Menge', r.quantity);
  add('Genehmigte Menge', r.approved_quantity);
  add('Grund', r.grund);
  add('Verordnungsart', r.verordnungsart, () => (r.verordnungsart === 'erst' ? 'Erstverordnung' : 'Folgeverordnung'));
  add('Behandlungsfrequenz', r.frequency);
  add('Zeitraum', formatPeriod(r.duration_from, r.duration_to));
  add('Wundart', r.wound_type);
  add('Wundlokalisation', r.wound_location);
  add('Dekubitus-Grad', r.decubitus_grade);
  out.push(...transportFields(r, formatDateTime));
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
