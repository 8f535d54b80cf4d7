// German labels for the server's stored values. A value a table lacks is shown
// as it stands (`labelOf`).

export function labelOf(table: Record<string, string>, value: string | null | undefined): string {
  if (value === null || value === undefined) return '';
  return Object.prototype.hasOwnProperty.call(table, value) ? table[value] : value;
}

export const REQUEST_TYPE_LABELS: Record<string, string> = {
  prescription: 'Rezept',
  follow_up: 'Folgeverordnung',
  dressing_materials: 'Verbandmittel',
  aids: 'Hilfsmittel',
  transport: 'Transportschein',
  other: 'Sonstiges',
};

export const REQUEST_STATUS_LABELS: Record<string, string> = {
  received: 'Eingegangen',
  in_progress: 'In Bearbeitung',
  info_requested: 'Angaben angefordert',
  partially_approved: 'Teilweise genehmigt',
  issued: 'Ausgestellt',
  rejected: 'Abgelehnt',
  completed: 'Erledigt',
};

export type Tone = 'slate' | 'blue' | 'teal' | 'amber' | 'orange' | 'cyan' | 'violet' | 'red' | 'emerald';

export const REQUEST_STATUS_TONES: Record<string, Tone> = {
  received: 'blue',
  in_progress: 'amber',
  info_requested: 'orange',
  partially_approved: 'cyan',
  issued: 'emerald',
  rejected: 'red',
  completed: 'slate',
};

export const OPEN_STATUSES = ['received', 'in_progress', 'info_requested'] as const;

export const HEILMITTEL_LABELS: Record<string, string> = {
  medikamentengabe: 'Medikamentengabe',
  herrichten_medikamente: 'Herrichten der Medikamente',
  medikamentengabe_und_herrichten: 'Medikamentengabe und Herrichten',
  injektion_intramuskulaer: 'Intramuskuläre Injektion',
  injektion_subkutan: 'Subkutane Injektion',
  kompressionsversorgung: 'Kompressionsversorgung',
  blutzuckermessung: 'Blutzuckermessung',
  blutdruckkontrolle: 'Blutdruckkontrolle',
  wundversorgung: 'Wundversorgung',
  portversorgung: 'Portversorgung',
  katheterversorgung: 'Katheterversorgung',
};

// A patient's consent of the practice; no value yet is the same wait as
// "ausstehend".
export const CONSENT_STATUS_LABELS: Record<string, string> = {
  ausstehend: 'Ausstehend',
  angenommen: 'Angenommen',
  abgelehnt: 'Abgelehnt',
};

// A patient's insurance proof as the practice answered it.
export const INSURANCE_STATUS_LABELS: Record<string, string> = {
  angefordert: 'Nachweis angefordert',
  bestaetigt: 'Bestätigt',
  abgelehnt: 'Nicht versichert',
};

export const AUTOMATION_STATUS_LABELS: Record<string, string> = {
  aktiv: 'Aktiv',
  pausiert: 'Pausiert',
};

// A medication of a patient's plan.
export const MEDICATION_STATUS_LABELS: Record<string, string> = {
  aktiv: 'Aktiv',
  abgesetzt: 'Abgesetzt',
};

// A message of a thread: written here, or received from the partner.
export const MESSAGE_DIRECTION_LABELS: Record<string, string> = {
  eigene: 'Gesendet',
  partner: 'Empfangen',
};

export const TRANSPORT_TARGET_LABELS: Record<string, string> = {
  krankenhaus: 'Krankenhaus',
  facharzt: 'Facharzt',
  dialyse: 'Dialyse',
  reha: 'Reha',
  therapie: 'Therapie',
  mrt: 'MRT',
  ct: 'CT',
  roentgen: 'Röntgen',
  sonstiges: 'Sonstiges',
};

export const TRANSPORT_MODE_LABELS: Record<string, string> = {
  sitzend: 'Sitzend',
  rollstuhl: 'Rollstuhl',
  liegend: 'Liegend',
  tragestuhl: 'Tragestuhl',
};

export const TRANSPORT_FREQUENCY_LABELS: Record<string, string> = {
  woechentlich: 'Wöchentlich',
  mehrmals_woechentlich: 'Mehrmals pro Woche',
  monatlich: 'Monatlich',
  individuell: 'Individuell',
};

export const DOCUMENT_CATEGORY_LABELS: Record<string, string> = {
  arztbrief: 'Arztbrief',
  krankenhausbrief: 'Krankenhausbrief',
  medikamentenplan_scan: 'Medikamentenplan (Scan)',
  versicherungsnachweis: 'Versicherungsnachweis',
  zuzahlungsbefreiung: 'Zuzahlungsbefreiung',
  sonstiges: 'Sonstiges',
};

// What happened to a request, as its audit log names it.
export const REQUEST_AUDIT_LABELS: Record<string, string> = {
  'request.create': 'Anfrage erstellt',
  'request.status_change': 'Status geändert',
  'request.delete': 'Anfrage gelöscht',
  'request.attachment_upload': 'Dokument hochgeladen',
  'request.attachment_download': 'Dokument heruntergeladen',
  'request.confirm_received': 'Empfang bestätigt',
};

export const APPOINTMENT_CATEGORY_LABELS: Record<string, string> = {
  allgemein: 'Allgemein',
  besprechung: 'Besprechung',
  hausbesuch: 'Hausbesuch',
  frist: 'Frist',
  sonstiges: 'Sonstiges',
  versichertenkarten: 'Versichertenkarten',
};

export const APPOINTMENT_STATUS_LABELS: Record<string, string> = {
  bestaetigt: 'Bestätigt',
  vorgeschlagen: 'Terminvorschlag',
  abgelehnt: 'Abgelehnt',
  storniert: 'Storniert',
};

export const RECURRENCE_LABELS: Record<string, string> = {
  keine: 'Keine Wiederholung',
  taeglich: 'Täglich',
  woechentlich: 'Wöchentlich',
  monatlich: 'Monatlich',
  jaehrlich: 'Jährlich',
};

// Monday first, as the calendar and the date picker show a week.
export const WEEKDAY_SHORT_LABELS: readonly string[] = ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So'];

export const VISIT_REASON_LABELS: Record<string, string> = {
  routinekontrolle: 'Routinekontrolle',
  akute_verschlechterung: 'Akute Verschlechterung',
  medikamentenanpassung: 'Medikamentenanpassung',
  neue_verordnung: 'Neue Verordnung',
  wundkontrolle: 'Wundkontrolle',
  dekubitus: 'Dekubitus',
  infekt: 'Infekt',
  fieber: 'Fieber',
  schmerzen: 'Schmerzen',
  katheterwechsel: 'Katheterwechsel',
  peg: 'PEG',
  blutentnahme: 'Blutentnahme',
  labor: 'Labor',
  impfung: 'Impfung',
  verbandswechsel: 'Verbandswechsel',
  neuaufnahme: 'Neuaufnahme',
  entlassung: 'Entlassung',
  palliativ: 'Palliativ',
  sonstiges: 'Sonstiges',
};

export const VISIT_PRIORITY_LABELS: Record<string, string> = {
  routine: 'Routine',
  bald: 'Bald erforderlich',
  dringend: 'Dringend',
  heute: 'Heute',
  notfall: 'Notfall-Hinweis',
};

export const VISIT_PERIOD_LABELS: Record<string, string> = {
  heute: 'Heute',
  morgen: 'Morgen',
  diese_woche: 'Diese Woche',
  naechste_woche: 'Nächste Woche',
  zwischen: 'Zeitraum',
  konkret: 'Konkretes Datum',
};

// The time of day a visit is wished for.
export const VISIT_TIME_LABELS: Record<string, string> = {
  vormittags: 'vormittags',
  nachmittags: 'nachmittags',
  abends: 'abends',
  egal: 'egal',
};

export const VISIT_STATUS_LABELS: Record<string, string> = {
  neu_angefragt: 'Neu angefragt',
  in_pruefung: 'In Prüfung',
  termin_vorgeschlagen: 'Termin vorgeschlagen',
  bestaetigt: 'Bestätigt',
  durchgefuehrt: 'Durchgeführt',
  abgeschlossen: 'Abgeschlossen',
  abgelehnt: 'Abgelehnt',
  storniert: 'Storniert',
};

// What a message thread is about.
export const VORGANG_TYP_LABELS: Record<string, string> = {
  hausbesuch: 'Hausbesuch',
  anfrage: 'Anfrage',
  allgemein: 'Allgemein',
};

// A patient's care status, from the most to the least urgent; the patients
// screen decides which level a patient has.
export const CARE_LEVEL_LABELS = {
  crit: 'Handlungsbedarf',
  attn: 'Rückfrage',
  warn: 'Demnächst',
  info: 'Offen',
  ok: 'Vollständig',
} as const;

// The orders the inbox can list its requests in.
export const INBOX_ORDER_LABELS = {
  dringend: 'Dringend zuerst',
  neueste: 'Neueste zuerst',
  name: 'Nach Name',
} as const;

export type PriorityBucket = 'dringend' | 'ueberfaellig' | 'bearbeiten' | 'wartet';

export const PRIORITY_BUCKET_LABELS: Record<PriorityBucket, string> = {
  dringend: '🔥 Dringend',
  ueberfaellig: '⚠️ Überfällig',
  bearbeiten: '📋 Zu bearbeiten',
  wartet: '⏳ Wartet auf Praxis',
};

export const BUCKET_COLLAPSED_DEFAULT: Record<PriorityBucket, boolean> = {
  dringend: false,
  ueberfaellig: false,
  bearbeiten: false,
  wartet: true,
};

export const OVERDUE_DAYS = 3;

export const FEED_ACTIONS = [
  'request.create',
  'request.status_change',
  'request.confirm_received',
  'patient.upsert',
  'patient_responsibility.set',
  'partner_assignment.set',
  'partner_assignment.remove',
  'partner.add',
  'partner.add_via_relay',
  'medication_plan.upload',
  'patient_document.upload',
  'wg.upsert',
] as const;
