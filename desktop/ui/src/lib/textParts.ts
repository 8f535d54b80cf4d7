// A line of screen text put together from our own words and texts of users
// and partners (names, file names, comments). Each such text is a part of its
// own that the page shows isolated (<bdi>): a bidirectional control in it, a
// right-to-left override say, then reorders nothing outside that text, neither
// our words after it nor a second name beside it.
//
// The parts joined (`plainText`) are exactly the characters shown, with
// nothing invisible added, so labels, searches and tests compare the same
// text whether or not a line is drawn isolated.
import { escapeHtml } from './html';

export interface IsolatedPart {
  readonly isolated: string;
}

// Our own words as a plain string; a text of a user or partner isolated.
export type TextPart = string | IsolatedPart;

export const isolated = (text: string): IsolatedPart => ({ isolated: text });

// The texts given (empty and missing ones left out), each isolated, with
// `separator` between them: ["Muster", "Anna"] and ", " give "Muster, Anna".
export function joinIsolated(texts: readonly (string | null | undefined)[], separator: string): TextPart[] {
  const parts: TextPart[] = [];
  for (const text of texts) {
    if (!text) continue;
    if (parts.length > 0) parts.push(separator);
    parts.push(isolated(text));
  }
  return parts;
}

// A patient as the screens name one: "Nachname, Vorname".
export const patientNameParts = (lastName: string | null | undefined, firstName: string | null | undefined): TextPart[] =>
  joinIsolated([lastName, firstName], ', ');

// ... and as a sentence names one: "Anna Muster".
export const fullNameParts = (firstName: string | null | undefined, lastName: string | null | undefined): TextPart[] =>
  joinIsolated([firstName, lastName], ' ');

export function plainText(parts: readonly TextPart[]): string {
  return parts.map((p) => (typeof p === 'string' ? p : p.isolated)).join('');
}

// ... and as plain text, for a name a screen reader reads: "Muster, Erika".
export const patientNameText = (lastName: string | null | undefined, firstName: string | null | undefined): string =>
  plainText(patientNameParts(lastName, firstName));

// A control's name that says what it acts on, its visible words first so that
// a person who says what they see reaches it: "Bearbeiten: Muster, Erika".
export const actionOn = (action: string, object: string): string => (object ? `${action}: ${object}` : action);

// For rows written as markup in one go: every text escaped, each isolated
// text inside its own <bdi>.
export function partsHtml(parts: readonly TextPart[]): string {
  return parts.map((p) => (typeof p === 'string' ? escapeHtml(p) : `<bdi>${escapeHtml(p.isolated)}</bdi>`)).join('');
}
