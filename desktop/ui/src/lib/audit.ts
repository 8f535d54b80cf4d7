import { AUDIT_ACTION_LABELS, FEED_ACTIONS, labelOf } from './labels';
import { isolated, plainText, type TextPart } from './textParts';

interface FeedEntry {
  actor: string;
  action: string;
  detail?: string | null;
}

export function isFeedEntry(entry: FeedEntry): boolean {
  return (FEED_ACTIONS as readonly string[]).includes(entry.action);
}

type FeedAction = (typeof FEED_ACTIONS)[number];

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
  const detail = entry.detail ?? '';
  if (!detail || suffix === 'none') return [name, ` ${text}`];
  return suffix === 'dash' ? [name, ` ${text} — `, isolated(detail)] : [name, ` ${text} (`, isolated(detail), ')'];
}

export const describeAuditEntry = (entry: FeedEntry, nameOf: (email: string) => string): string => plainText(auditEntryParts(entry, nameOf));
