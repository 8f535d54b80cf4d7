// German labels for the server's stored values and the page's own choices:
// labels only, no rules (those live with their concern, as requestRules.ts).
// A table of a closed value set is keyed by the set's type from api/types, so
// a word the server adds without a label here fails the type check. A peer of
// another version may still send a word outside the set: it reads as
// UNKNOWN_LABEL, never as the stored text (`labelOf`), and takes the neutral
// tone (`toneOf`).
import type {
  AuditAction,
  AutomationStatus,
  DokumentKategorie,
  HausbesuchPrioritaet,
  HausbesuchStatus,
  HausbesuchVerlaufAktion,
  HausbesuchZeitraum,
  KalenderKategorie,
  KalenderStatus,
  KalenderWiederholung,
  LoginAuditEvent,
  MedicationStatus,
  NachrichtRichtung,
  OrgType,
  Quartalsregel,
  RequestMedicationStatus,
  RequestStatus,
  RequestType,
  VersicherungStatus,
  VorgangTyp,
  ZustimmungStatus,
} from '../api/types';
import type { PriorityBucket } from './requestRules';

export const UNKNOWN_LABEL = 'Unbekannt';

const has = (table: object, value: string) => Object.prototype.hasOwnProperty.call(table, value);

export function labelOf<K extends string>(table: Readonly<Record<K, string>>, value: string | null | undefined): string {
  if (value === null || value === undefined) return '';
  return has(table, value) ? table[value as K] : UNKNOWN_LABEL;
}

// The record a message held back on receipt waits for, as "warten auf …"
// goes on; by the family the server names it with.
export const HELD_BACK_WAIT_LABELS: Record<string, string> = {
  wg: 'eine fehlende WG',
  patient: 'einen fehlenden Patienten',
  request: 'eine fehlende Anfrage',
  hausbesuch: 'einen fehlenden Hausbesuch',
  kalender_termin: 'einen fehlenden Termin',
};

export const REQUEST_TYPE_LABELS: Record<RequestType, string> = {
  prescription: 'Rezept',
  follow_up: 'Folgeverordnung',
  dressing_materials: 'Verbandmittel',
  aids: 'Hilfsmittel',
  transport: 'Transportschein',
  other: 'Sonstiges',
};

export const REQUEST_STATUS_LABELS: Record<RequestStatus, string> = {
  received: 'Eingegangen',
  in_progress: 'In Bearbeitung',
  info_requested: 'Angaben angefordert',
  partially_approved: 'Teilweise genehmigt',
  issued: 'Ausgestellt',
  rejected: 'Abgelehnt',
  completed: 'Erledigt',
};

export type Tone = 'slate' | 'blue' | 'teal' | 'amber' | 'orange' | 'cyan' | 'violet' | 'red' | 'emerald';

export function toneOf<K extends string>(table: Readonly<Record<K, Tone>>, value: string): Tone {
  return has(table, value) ? table[value as K] : 'slate';
}

export const REQUEST_STATUS_TONES: Record<RequestStatus, Tone> = {
  received: 'blue',
  in_progress: 'amber',
  info_requested: 'orange',
  partially_approved: 'cyan',
  issued: 'emerald',
  rejected: 'red',
  completed: 'slate',
};

// A medication line of a request, as the practice decided it.
export const REQUEST_MEDICATION_STATUS_LABELS: Record<RequestMedicationStatus, string> = {
  pending: 'Offen',
  approved: 'Genehmigt',
  rejected: 'Abgelehnt',
};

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
export const CONSENT_STATUS_LABELS: Record<ZustimmungStatus, string> = {
  ausstehend: 'Ausstehend',
  angenommen: 'Angenommen',
  abgelehnt: 'Abgelehnt',
};

// A patient's insurance proof as the practice answered it; "unbekannt" until
// a proof is asked for.
export const INSURANCE_STATUS_LABELS: Record<VersicherungStatus, string> = {
  unbekannt: 'Nicht angefordert',
  angefordert: 'Nachweis angefordert',
  bestaetigt: 'Bestätigt',
  abgelehnt: 'Nicht versichert',
};

export const AUTOMATION_STATUS_LABELS: Record<AutomationStatus, string> = {
  aktiv: 'Aktiv',
  pausiert: 'Pausiert',
};

// A medication of a patient's plan.
export const MEDICATION_STATUS_LABELS: Record<MedicationStatus, string> = {
  aktiv: 'Aktiv',
  abgesetzt: 'Abgesetzt',
};

// How a practice's insurance-card reminder week is chosen.
export const QUARTER_RULE_LABELS: Record<Quartalsregel, string> = {
  erste_woche: 'Erste Woche des Quartals',
  ab_erstem_werktag: 'Woche des ersten Werktags',
  individuell: 'Individuell',
};

// A partner organisation's type.
export const ORG_TYPE_LABELS: Record<OrgType, string> = {
  praxis: 'Arztpraxis',
  service_provider: 'Pflegedienst',
};

// A message of a thread: written here, or received from the partner.
export const MESSAGE_DIRECTION_LABELS: Record<NachrichtRichtung, string> = {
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

export const DOCUMENT_CATEGORY_LABELS: Record<DokumentKategorie, string> = {
  arztbrief: 'Arztbrief',
  krankenhausbrief: 'Krankenhausbrief',
  medikamentenplan_scan: 'Medikamentenplan (Scan)',
  versicherungsnachweis: 'Versicherungsnachweis',
  zuzahlungsbefreiung: 'Zuzahlungsbefreiung',
  sonstiges: 'Sonstiges',
};

// What happened, as the audit log and the login trail name it.
export const AUDIT_ACTION_LABELS: Record<AuditAction | LoginAuditEvent, string> = {
  'request.create': 'Anfrage erstellt',
  'request.status_change': 'Status geändert',
  'request.delete': 'Anfrage gelöscht',
  'request.attachment_upload': 'Dokument hochgeladen',
  'request.attachment_download': 'Dokument heruntergeladen',
  'request.confirm_received': 'Empfang bestätigt',
  'patient.upsert': 'Patient angelegt oder bearbeitet',
  'patient.delete': 'Patient gelöscht',
  'patient.erase': 'Patientendaten gelöscht',
  'patient.export': 'Patientendaten exportiert',
  'patient.versicherung_bestaetigt': 'Versicherung bestätigt',
  'patient.versicherung_abgelehnt': 'Versicherung abgelehnt',
  'patient.versicherung_override_gesetzt': 'Notfall-Freigabe erteilt',
  'patient.versicherung_override_zurueckgenommen': 'Notfall-Freigabe zurückgenommen',
  'patient_document.upload': 'Aufnahme-Dokument hochgeladen',
  'patient_document.download': 'Aufnahme-Dokument heruntergeladen',
  'patient_medication.upsert': 'Medikament angelegt oder bearbeitet',
  'patient_medication.status': 'Medikament abgesetzt oder wieder aufgenommen',
  'patient_responsibility.set': 'Zuständigkeit geändert',
  'patients.dokumente_geprueft': 'Aufnahme-Dokumente geprüft',
  'medication_plan.upload': 'Medikamentenplan hochgeladen',
  'medication_plan.download': 'Medikamentenplan heruntergeladen',
  'wg.upsert': 'Wohngemeinschaft angelegt oder bearbeitet',
  'wg.delete': 'Wohngemeinschaft gelöscht',
  'partner.add': 'Partner hinzugefügt',
  'partner.add_via_relay': 'Partner über das Verzeichnis hinzugefügt',
  'partner_assignment.set': 'Partner zugewiesen',
  'partner_assignment.remove': 'Partner-Zuweisung entfernt',
  'partner_request_limit.set': 'Anfragelimit geändert',
  'hausbesuch.angefragt': 'Hausbesuch angefragt',
  'hausbesuch.termin_vorgeschlagen': 'Termin für Hausbesuch vorgeschlagen',
  'hausbesuch.bestaetigt': 'Hausbesuch bestätigt',
  'hausbesuch.abgelehnt': 'Hausbesuch abgelehnt',
  'hausbesuch.rueckfrage': 'Rückfrage zum Hausbesuch',
  'hausbesuch.durchgefuehrt': 'Hausbesuch durchgeführt',
  'hausbesuch.abgeschlossen': 'Hausbesuch abgeschlossen',
  'hausbesuch.storniert': 'Hausbesuch storniert',
  'hausbesuch.dokument_hochgeladen': 'Dokument zum Hausbesuch hochgeladen',
  'kalender.termin_erstellt': 'Termin erstellt',
  'kalender.termin_bearbeitet': 'Termin bearbeitet',
  'kalender.termin_vorgeschlagen': 'Termin vorgeschlagen',
  'kalender.termin_bestaetigt': 'Termin bestätigt',
  'kalender.termin_abgelehnt': 'Termin abgelehnt',
  'kalender.termin_storniert': 'Termin storniert',
  'kalender.termin_geloescht': 'Termin gelöscht',
  'kommunikation.thread_gestartet': 'Unterhaltung begonnen',
  'kommunikation.nachricht_gesendet': 'Nachricht gesendet',
  'archive_settings.set': 'Archivierung eingestellt',
  'deadline_settings.set': 'Bestellfristen eingestellt',
  'annahmezeiten_regel.set': 'Annahmezeiten eingestellt',
  'versichertenkarten_regel.set': 'Versichertenkarten-Regel eingestellt',
  'relay_config.set': 'Relay-Adresse geändert',
  'backup.created': 'Sicherung erstellt',
  'backup.failed': 'Sicherung fehlgeschlagen',
  login_success: 'Anmeldung',
  login_failed: 'Anmeldung fehlgeschlagen',
  logout: 'Abmeldung',
  recovery_success: 'Zugang mit Wiederherstellungscode',
  recovery_failed: 'Wiederherstellungscode abgelehnt',
  user_deactivated: 'Benutzer deaktiviert',
  user_reactivated: 'Benutzer wieder aktiviert',
  mfa_enabled: 'Zwei-Faktor-Anmeldung eingeschaltet',
  mfa_disabled: 'Zwei-Faktor-Anmeldung ausgeschaltet',
  password_reset: 'Passwort neu vergeben',
};

export const APPOINTMENT_CATEGORY_LABELS: Record<KalenderKategorie, string> = {
  allgemein: 'Allgemein',
  besprechung: 'Besprechung',
  hausbesuch: 'Hausbesuch',
  frist: 'Frist',
  sonstiges: 'Sonstiges',
  versichertenkarten: 'Versichertenkarten',
};

export const APPOINTMENT_STATUS_LABELS: Record<KalenderStatus, string> = {
  bestaetigt: 'Bestätigt',
  vorgeschlagen: 'Terminvorschlag',
  abgelehnt: 'Abgelehnt',
  storniert: 'Storniert',
};

export const RECURRENCE_LABELS: Record<KalenderWiederholung, string> = {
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

export const VISIT_PRIORITY_LABELS: Record<HausbesuchPrioritaet, string> = {
  routine: 'Routine',
  bald: 'Bald erforderlich',
  dringend: 'Dringend',
  heute: 'Heute',
  notfall: 'Notfall-Hinweis',
};

export const VISIT_PERIOD_LABELS: Record<HausbesuchZeitraum, string> = {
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

export const VISIT_STATUS_LABELS: Record<HausbesuchStatus, string> = {
  neu_angefragt: 'Neu angefragt',
  in_pruefung: 'In Prüfung',
  termin_vorgeschlagen: 'Termin vorgeschlagen',
  bestaetigt: 'Bestätigt',
  durchgefuehrt: 'Durchgeführt',
  abgeschlossen: 'Abgeschlossen',
  abgelehnt: 'Abgelehnt',
  storniert: 'Storniert',
};

// A visit's history ("Terminverlauf"): its first request, a query, and each
// status it took, named as the status is.
export const VISIT_HISTORY_LABELS: Record<HausbesuchVerlaufAktion, string> = {
  ...VISIT_STATUS_LABELS,
  angefragt: 'Angefragt',
  rueckfrage: 'Rückfrage',
};

// What a message thread is about.
export const VORGANG_TYP_LABELS: Record<VorgangTyp, string> = {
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

export const PRIORITY_BUCKET_LABELS: Record<PriorityBucket, string> = {
  dringend: '🔥 Dringend',
  ueberfaellig: '⚠️ Überfällig',
  bearbeiten: '📋 Zu bearbeiten',
  wartet: '⏳ Wartet auf Praxis',
};
