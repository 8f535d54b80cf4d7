// Whether the relay is reached, in the words every screen that says it uses
// (the partners' relay bar, the home screen's system card): connected only
// while the last relay run got through to it; otherwise since when it cannot
// be reached; before the first run has asked it anything, neither.
import type { RelayBacklogJson } from '../api/types';
import { formatTimeOrDateTime } from './format';

export const NOTHING_WAITS: RelayBacklogJson = {
  waiting: 0,
  oldest_waiting_since: null,
  given_up: 0,
  held_back: 0,
  oldest_held_back_since: null,
  held_back_reason: null,
  held_back_waits_for: null,
  reached_at: null,
  unreachable_since: null,
};

export type RelayReach = { state: 'verbunden' | 'unerreichbar' | 'unbekannt'; text: string };

export function relayReach(b: Pick<RelayBacklogJson, 'reached_at' | 'unreachable_since'>, now: number = Date.now()): RelayReach {
  if (b.unreachable_since) return { state: 'unerreichbar', text: `Relay nicht erreichbar seit ${formatTimeOrDateTime(b.unreachable_since, now)}` };
  if (b.reached_at) return { state: 'verbunden', text: 'Mit Relay verbunden' };
  return { state: 'unbekannt', text: 'Verbindung zum Relay wird geprüft…' };
}
