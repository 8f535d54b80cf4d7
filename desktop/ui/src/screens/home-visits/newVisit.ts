// The new-visit dialog's form and the body it sends.
import type { NeuerHausbesuchRequest, PatientListJson } from '../../api/types';

export interface NewVisitForm {
  partnerId: string;
  patientId: string;
  grund: string;
  grundFreitext: string;
  prioritaet: string;
  zeitraumTyp: string;
  zeitraumVon: string;
  zeitraumBis: string;
  wunschzeit: string;
  hinweise: string;
}

export const EMPTY_VISIT_FORM: NewVisitForm = {
  partnerId: '',
  patientId: '',
  grund: 'routinekontrolle',
  grundFreitext: '',
  prioritaet: 'routine',
  zeitraumTyp: 'diese_woche',
  zeitraumVon: '',
  zeitraumBis: '',
  wunschzeit: '',
  hinweise: '',
};

export const NO_PRACTICE = 'Es ist noch keine Arztpraxis als Partner eingetragen.';
export const PRACTICE_MISSING = 'Bitte wählen Sie eine Arztpraxis.';
export const NO_SHARED_PATIENT = 'Mit dieser Praxis gibt es keinen gemeinsamen Patienten.';

// What keeps "Hausbesuch anfragen" off; null while nothing does (or the
// practice's patients are still loading).
export function visitMissing(form: NewVisitForm, practices: number, loading: boolean, hasPatient: boolean): string | null {
  if (practices === 0) return NO_PRACTICE;
  if (!form.partnerId) return PRACTICE_MISSING;
  if (!hasPatient && !loading) return NO_SHARED_PATIENT;
  return null;
}

type Patient = Pick<PatientListJson, 'first_name' | 'last_name' | 'dob' | 'remote_ref'>;

// Dates entered for another period stay in their hidden fields but are not sent.
export function newVisitBody(form: NewVisitForm, patient: Patient): NeuerHausbesuchRequest {
  const body: NeuerHausbesuchRequest = {
    partner_id: form.partnerId,
    patient_first_name: patient.first_name,
    patient_last_name: patient.last_name,
    patient_dob: patient.dob,
    patient_remote_ref: patient.remote_ref,
    grund: form.grund,
    prioritaet: form.prioritaet,
    zeitraum_typ: form.zeitraumTyp,
  };
  const freitext = form.grundFreitext.trim();
  if (freitext) body.grund_freitext = freitext;
  const withDates = form.zeitraumTyp === 'konkret' || form.zeitraumTyp === 'zwischen';
  if (withDates && form.zeitraumVon) body.zeitraum_von = form.zeitraumVon;
  if (form.zeitraumTyp === 'zwischen' && form.zeitraumBis) body.zeitraum_bis = form.zeitraumBis;
  if (form.wunschzeit) body.wunschzeit = form.wunschzeit;
  const hinweise = form.hinweise.trim();
  if (hinweise) body.hinweise = hinweise;
  return body;
}
