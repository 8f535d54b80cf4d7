// Threads as the communication screen names, filters and orders them.
import type { NachrichtReply, ThreadListReply } from '../../api/types';
import { practiceNameOf } from '../../lib/people';
import { isolated, patientNameParts, type TextPart } from '../../lib/textParts';
import { isNewer } from '../../lib/versions';

export const ALL = 'alle';

type Named = { id: string; name: string };
type ThreadPeople = Pick<ThreadListReply, 'partner_id' | 'patient_first_name' | 'patient_last_name'>;

// "Praxis Nord · Muster, Anna", or the practice alone for a thread about no patient.
export function threadPeopleParts(practiceName: string, t: Pick<ThreadPeople, 'patient_first_name' | 'patient_last_name'>): TextPart[] {
  const patient = patientNameParts(t.patient_last_name, t.patient_first_name);
  return patient.length > 0 ? [isolated(practiceName), ' · ', ...patient] : [isolated(practiceName)];
}

export const unreadTotal = (threads: readonly Pick<ThreadListReply, 'ungelesen_anzahl'>[]) =>
  threads.reduce((sum, t) => sum + (t.ungelesen_anzahl ?? 0), 0);

export interface ThreadFilter {
  typ: string;
  partnerId: string;
  search: string;
}

export const DEFAULT_THREAD_FILTER: ThreadFilter = { typ: ALL, partnerId: ALL, search: '' };

export function visibleThreads<T extends ThreadListReply>(threads: readonly T[], filter: ThreadFilter, practices: readonly Named[]): T[] {
  const needle = filter.search.trim().toLowerCase();
  return threads
    .filter((t) => filter.typ === ALL || t.vorgang_typ === filter.typ)
    .filter((t) => filter.partnerId === ALL || t.partner_id === filter.partnerId)
    .filter((t) => {
      if (!needle) return true;
      const patient = [t.patient_first_name, t.patient_last_name].filter((p) => p).join(' ');
      const hay = [t.titel, patient, practiceNameOf(practices, t.partner_id), t.letzte_nachricht ?? ''].join(' ');
      return hay.toLowerCase().includes(needle);
    })
    .sort((a, b) => b.updated_at.localeCompare(a.updated_at));
}

// Whether the list's newest row of the open thread shows more than its open
// conversation: a message stored after it (the thread's `updated_at` is its
// newest message's), or messages not read yet, which the conversation's own
// load would have marked read.
export function rowShowsMore(
  row: Pick<ThreadListReply, 'updated_at' | 'ungelesen_anzahl'>,
  shown: Pick<ThreadListReply, 'updated_at'>,
): boolean {
  return isNewer(row.updated_at, shown.updated_at) || row.ungelesen_anzahl > 0;
}

// What a screen reader says of the messages a later load brought from the
// partner: each sender with the text. Messages known before (the first
// load's, the person's own) say nothing.
export function arrivedText(known: ReadonlySet<string>, messages: readonly Pick<NachrichtReply, 'id' | 'richtung' | 'text' | 'gesendet_von'>[]): string | null {
  const arrived = messages.filter((m) => m.richtung !== 'eigene' && !known.has(m.id));
  if (arrived.length === 0) return null;
  const each = arrived.map((m) => `${m.gesendet_von}: ${m.text}`).join(' ');
  return arrived.length === 1 ? `Neue Nachricht von ${each}` : `${arrived.length} neue Nachrichten. ${each}`;
}
