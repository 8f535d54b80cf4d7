// The appointment form: its values for a new or a stored appointment, what
// keeps "Speichern" off, and the bodies it sends. Every date step is the
// calendar module's.
import type { KalenderKategorie, KalenderTerminReply, NeuerKalenderTerminRequest, KalenderTerminBearbeitenRequest } from '../../api/types';
import { dayKey, endOfDayIso, fromLocalInputValue, parseDayKey, parseMoment, toLocalInputValue } from '../../lib/calendar';

export interface AppointmentForm {
  titel: string;
  beschreibung: string;
  kategorie: string;
  farbe: string;
  ganztaegig: boolean;
  // "YYYY-MM-DD" while all-day, else "YYYY-MM-DDTHH:mm".
  start: string;
  ende: string;
  ort: string;
  teilnehmer: string;
  partnerId: string;
  patientVorname: string;
  patientNachname: string;
  wiederholungTyp: string;
  wiederholungBis: string;
}

// The form's fields as their labels name them.
export const APPOINTMENT_FIELDS: Record<keyof AppointmentForm, string> = {
  titel: 'Titel',
  beschreibung: 'Beschreibung',
  kategorie: 'Kategorie',
  farbe: 'Farbe',
  ganztaegig: 'Ganztägig',
  start: 'Start',
  ende: 'Ende',
  ort: 'Ort',
  teilnehmer: 'Teilnehmer',
  partnerId: 'Mit Arztpraxis teilen',
  patientVorname: 'Patient Vorname',
  patientNachname: 'Patient Nachname',
  wiederholungTyp: 'Wiederholung',
  wiederholungBis: 'Wiederholung bis',
};

export const FORM_CATEGORIES: readonly KalenderKategorie[] = ['allgemein', 'besprechung', 'sonstiges', 'versichertenkarten'];

export function newForm(preselected: Date): AppointmentForm {
  return {
    titel: '',
    beschreibung: '',
    kategorie: 'besprechung',
    farbe: '#2563eb',
    ganztaegig: false,
    start: toLocalInputValue(preselected),
    ende: '',
    ort: '',
    teilnehmer: '',
    partnerId: '',
    patientVorname: '',
    patientNachname: '',
    wiederholungTyp: 'keine',
    wiederholungBis: '',
  };
}

const dayOf = (text: string | null) => {
  const m = parseMoment(text);
  return m ? dayKey(m) : '';
};

// A stored appointment's times as the form's fields show them: dates while
// all-day, else local dates and times.
export function fieldTimes(a: Pick<KalenderTerminReply, 'start' | 'ende'>, ganztaegig: boolean): Pick<AppointmentForm, 'start' | 'ende'> {
  return ganztaegig ? { start: dayOf(a.start), ende: dayOf(a.ende) } : { start: toLocalInputValue(a.start), ende: toLocalInputValue(a.ende) };
}

export function formOf(a: KalenderTerminReply): AppointmentForm {
  return {
    titel: a.titel,
    beschreibung: a.beschreibung ?? '',
    kategorie: a.kategorie,
    farbe: a.farbe,
    ganztaegig: a.ganztaegig,
    ...fieldTimes(a, a.ganztaegig),
    ort: a.ort ?? '',
    teilnehmer: a.teilnehmer ?? '',
    partnerId: a.partner_id ?? '',
    patientVorname: a.patient_first_name ?? '',
    patientNachname: a.patient_last_name ?? '',
    wiederholungTyp: a.wiederholung_typ,
    wiederholungBis: dayOf(a.wiederholung_bis),
  };
}

// Switching all-day keeps the day and, back, takes 09:00.
export function withAllDay(form: AppointmentForm, ganztaegig: boolean): AppointmentForm {
  const toDay = (v: string) => v.slice(0, 10);
  const toTime = (v: string) => (v && v.length === 10 ? `${v}T09:00` : v);
  return ganztaegig
    ? { ...form, ganztaegig, start: toDay(form.start), ende: toDay(form.ende) }
    : { ...form, ganztaegig, start: toTime(form.start), ende: '' };
}

// A field's moment: a date-time is read in local time; a date is midnight UTC
// of that day, so the day stands in the text itself for whoever reads it (the
// practice's copy too), and it is that day in Berlin.
export function fieldMoment(value: string): string | null {
  if (value.length === 10) return parseDayKey(value) ? `${value}T00:00:00.000Z` : null;
  return fromLocalInputValue(value)?.toISOString() ?? null;
}

export const TITLE_MISSING = 'Bitte geben Sie einen Titel ein.';
export const START_MISSING = 'Bitte geben Sie den Start ein.';
export const ENDE_MISSING = 'Bitte geben Sie das Ende ein.';

// What keeps "Speichern" off, in the order of the fields; null when nothing
// does. Editing never sends the times (they are shown fixed), so only a new
// appointment needs them readable.
export function saveMissing(form: AppointmentForm, isNew: boolean): string | null {
  if (!form.titel.trim()) return TITLE_MISSING;
  if (!isNew) return null;
  if (!fieldMoment(form.start)) return START_MISSING;
  if (!form.ganztaegig && !fieldMoment(form.ende)) return ENDE_MISSING;
  return null;
}

const trimmed = (text: string) => text.trim() || undefined;

export function createBody(form: AppointmentForm): NeuerKalenderTerminRequest {
  const start = fieldMoment(form.start)!;
  const body: NeuerKalenderTerminRequest = {
    titel: form.titel.trim(),
    kategorie: form.kategorie,
    farbe: form.farbe,
    ganztaegig: form.ganztaegig,
    start,
    ende: form.ganztaegig ? start : fieldMoment(form.ende)!,
    wiederholung_typ: form.wiederholungTyp,
  };
  if (form.partnerId) body.partner_id = form.partnerId;
  const optional = {
    beschreibung: trimmed(form.beschreibung),
    ort: trimmed(form.ort),
    teilnehmer: trimmed(form.teilnehmer),
    patient_first_name: form.partnerId ? trimmed(form.patientVorname) : undefined,
    patient_last_name: form.partnerId ? trimmed(form.patientNachname) : undefined,
  };
  for (const [key, value] of Object.entries(optional)) if (value) (body as unknown as Record<string, string>)[key] = value;
  if (form.wiederholungTyp !== 'keine' && form.wiederholungBis) {
    const bis = endOfDayIso(form.wiederholungBis);
    if (bis) body.wiederholung_bis = bis;
  }
  return body;
}

export function editBody(form: AppointmentForm): KalenderTerminBearbeitenRequest {
  return {
    titel: form.titel.trim(),
    beschreibung: trimmed(form.beschreibung),
    kategorie: form.kategorie,
    farbe: form.farbe,
    ganztaegig: form.ganztaegig,
    ort: trimmed(form.ort),
    teilnehmer: trimmed(form.teilnehmer),
  };
}
