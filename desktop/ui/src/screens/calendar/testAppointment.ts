// An appointment as the server answers it, for the calendar's tests: a
// confirmed meeting, shared with no practice, from 09:00 to 10:00 on
// 5 March 2025 in Berlin, with what a test changes of it.
import type { KalenderTerminReply } from '../../api/types';

export function termin(over: Partial<KalenderTerminReply>): KalenderTerminReply {
  return {
    id: '1', remote_ref: 'r', partner_id: null, titel: 'Übergabe', beschreibung: null, kategorie: 'besprechung', farbe: '#2563eb',
    ganztaegig: false, start: '2025-03-05T08:00:00.000Z', ende: '2025-03-05T09:00:00.000Z', ort: null, patient_first_name: null,
    patient_last_name: null, patient_dob: null, teilnehmer: null, wiederholung_typ: 'keine', wiederholung_bis: null, status: 'bestaetigt',
    vorgeschlagen_von: null, vorgeschlagener_start: null, vorgeschlagener_ende: null, ablehnungsgrund: null, ersteller_rolle: 'pflegedienst',
    created_at: '', updated_at: '', ...over,
  };
}
