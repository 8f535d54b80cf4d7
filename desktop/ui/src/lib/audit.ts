// How an audit entry reads for people: which entries the activity feed
// shows, their details worded from stored values, and the sentence naming who
// did what.
import type { AuditAction } from '../api/types';
import { formatDate, formatDateTime } from './format';
import {
  AUDIT_ACTION_LABELS,
  labelOf,
  MEDICATION_STATUS_LABELS,
  QUARTER_RULE_LABELS,
  REQUEST_STATUS_LABELS,
} from './labels';
import { isolated, plainText, type TextPart } from './textParts';

// The actions the dashboard's activity feed shows.
const FEED_ACTIONS = [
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
] as const satisfies readonly AuditAction[];

interface FeedEntry {
  actor: string;
  action: string;
  detail?: string | null;
}

export function isFeedEntry(entry: FeedEntry): boolean {
  return (FEED_ACTIONS as readonly string[]).includes(entry.action);
}

type FeedAction = (typeof FEED_ACTIONS)[number];

// An entry's detail as people read it. Where the server stores a word of a
// value set, a moment or a number there, it is worded here; any other detail
// (a name, a file, a reason someone typed) stands as it is, except that a
// moment never shows in its stored form.
const DETAILS: Partial<Record<AuditAction, (detail: string) => string>> = {
  'request.status_change': (d) => labelOf(REQUEST_STATUS_LABELS, d),
  'patient_medication.status': (d) => labelOf(MEDICATION_STATUS_LABELS, d),
  'versichertenkarten_regel.set': (d) => labelOf(QUARTER_RULE_LABELS, d),
  'archive_settings.set': (d) => `nach ${d} Stunden`,
  'patients.dokumente_geprueft': (d) => `${d} Dokument(e)`,
  'patient_responsibility.set': (d) => d.replace(/^->\s*/, 'an '),
};
const MOMENT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;
const DAY = /^\d{4}-\d{2}-\d{2}$/;

export function auditDetail(entry: { action: string; detail?: string | null }): string {
  const detail = entry.detail ?? '';
  if (!detail) return '';
  const word = DETAILS[entry.action as AuditAction];
  if (word) return word(detail);
  if (MOMENT.test(detail)) return formatDateTime(detail);
  return DAY.test(detail) ? formatDate(detail) : detail;
}

// Each sentence and how the entry's detail is attached to it.
const SENTENCES: Record<FeedAction, [text: string, suffix: 'dash' | 'brackets' | 'none']> = {
  'request.create': ['hat eine neue Anfrage angelegt', 'dash'],
  'request.status_change': ['hat den Status einer Anfrage geändert', 'brackets'],
  'request.confirm_received': ['hat den Eingang einer Anfrage bestätigt', 'none'],
  'patient.upsert': ['hat einen Patienten angelegt oder bearbeitet', 'dash'],
  'patient_responsibility.set': ['hat eine Patienten-Zuständigkeit geändert', 'dash'],
  'partner_assignment.set': ['hat einen Mitarbeiter einem Partner zugewiesen', 'brackets'],
  'partner_assignment.remove': ['hat eine Partner-Zuweisung entfernt', 'brackets'],
  'partner.add': ['hat einen neuen Partner hinzugefügt', 'dash'],
  'partner.add_via_relay': ['hat einen neuen Partner hinzugefügt', 'dash'],
  'medication_plan.upload': ['hat einen Medikamentenplan hochgeladen', 'none'],
  'patient_document.upload': ['hat ein Aufnahme-Dokument hochgeladen', 'none'],
  'wg.upsert': ['hat eine Wohngemeinschaft angelegt oder bearbeitet', 'dash'],
};

// The user's name and the entry's detail (a patient's or a partner's name)
// are the parts that stand isolated.
export function auditEntryParts(entry: FeedEntry, nameOf: (email: string) => string): TextPart[] {
  const name = isolated(nameOf(entry.actor));
  if (!isFeedEntry(entry)) return [name, `: ${labelOf(AUDIT_ACTION_LABELS, entry.action)}`];
  const sentence = SENTENCES[entry.action as FeedAction];
  const [text, suffix] = sentence;
  const detail = auditDetail(entry);
  if (!detail || suffix === 'none') return [name, ` ${text}`];
  return suffix === 'dash' ? [name, ` ${text} — `, isolated(detail)] : [name, ` ${text} (`, isolated(detail), ')'];
}

export const describeAuditEntry = (entry: FeedEntry, nameOf: (email: string) => string): string => plainText(auditEntryParts(entry, nameOf));
