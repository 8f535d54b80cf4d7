// What the calendar shows: the events of a range after the filters, grouped
// by the local day of their start; the views' subtitles; the appointment
// form's values and the bodies it sends. Every date step is the calendar
// module's.
import type { KalenderKategorie, KalenderTerminReply, NeuerKalenderTerminRequest, KalenderTerminBearbeitenRequest } from '../../api/types';
import { addDays, dayKey, endOfDayIso, fromLocalInputValue, parseDayKey, parseMoment, toLocalInputValue } from '../../lib/calendar';
import {
  appointmentEvents,
  deadlineEvents,
  homeVisitEvents,
  type CalendarEvent,
  type CalendarHomeVisit,
  type CalendarView,
  type DeadlineStatus,
} from '../../lib/calendarEvents';
import { dateLabel, dayMonthLabel, monthYearLabel, weekdayDateLabel } from '../../lib/format';
import { APPOINTMENT_STATUS_LABELS, labelOf } from '../../lib/labels';
import { changedText } from '../../lib/versions';

export const OWN_SIDE = 'pflegedienst';
export const ALL = 'alle';

export interface CalendarFilter {
  kategorie: string;
  partnerId: string;
  search: string;
}

export const DEFAULT_CALENDAR_FILTER: CalendarFilter = { kategorie: ALL, partnerId: ALL, search: '' };

export function shownEvents(
  appointments: readonly KalenderTerminReply[],
  visits: readonly CalendarHomeVisit[],
  deadlines: readonly DeadlineStatus[],
  von: Date,
  bis: Date,
  filter: CalendarFilter,
): CalendarEvent[] {
  const needle = filter.search.trim().toLowerCase();
  const all: CalendarEvent[] = [
    ...appointmentEvents(appointments, von, bis),
    ...homeVisitEvents(visits, von, bis),
    ...deadlineEvents(deadlines, von, bis),
  ];
  return all
    .filter((e) => filter.kategorie === ALL || e.kategorie === filter.kategorie)
    .filter((e) => filter.partnerId === ALL || (e.quelle === 'termin' && e.termin?.partner_id === filter.partnerId))
    .filter((e) => !needle || [e.titel, e.patient ?? '', e.ort ?? ''].join(' ').toLowerCase().includes(needle))
    .sort((a, b) => a.start.localeCompare(b.start));
}

// An event belongs to the local day of its start only.
export function byDay(events: readonly CalendarEvent[]): Map<string, CalendarEvent[]> {
  const days = new Map<string, CalendarEvent[]>();
  for (const e of events) {
    const start = parseMoment(e.start);
    if (!start) continue;
    const key = dayKey(start);
    days.set(key, [...(days.get(key) ?? []), e]);
  }
  return days;
}

export function viewSubtitle(view: CalendarView, anchor: Date, von: Date, bis: Date): string {
  switch (view) {
    case 'monat':
      return monthYearLabel(anchor);
    case 'woche':
      return `${dayMonthLabel(von)} – ${dateLabel(addDays(bis, -1))}`;
    case 'tag':
      return weekdayDateLabel(anchor);
    case 'agenda':
      return `Nächste 30 Tage ab ${dateLabel(anchor)}`;
  }
}

// --- the appointment form ----------------------------------------------------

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

// --- proposals -----------------------------------------------------------------

export type ProposalState = 'entscheiden' | 'warten' | 'keiner';

export function proposalState(a: Pick<KalenderTerminReply, 'status' | 'vorgeschlagen_von'>): ProposalState {
  if (a.status !== 'vorgeschlagen') return 'keiner';
  return a.vorgeschlagen_von === OWN_SIDE ? 'warten' : 'entscheiden';
}

export const isRemoved = (a: Pick<KalenderTerminReply, 'status'>) => a.status === 'storniert' || a.status === 'abgelehnt';

// What changed of an appointment while its dialog showed it: who changed it
// when known (a proposal waiting on this side is the practice's), and its
// status when that changed or a proposal came.
export function appointmentChange(before: KalenderTerminReply, after: KalenderTerminReply, by: string | null): string {
  const proposed = after.status === 'vorgeschlagen' && after.vorgeschlagen_von !== OWN_SIDE;
  const now = after.status !== before.status || proposed ? labelOf(APPOINTMENT_STATUS_LABELS, after.status) : null;
  return changedText(after.updated_at, { by: by ?? (proposed ? 'der Praxis' : null), now });
}
