// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { RelayBacklogJson } from '../api/types';
import { NOTHING_WAITS, relayReach } from './relayReach';

describe('whether the relay is reached, as the relay bar and the system card say it (Europe/Berlin)', () => {
  const NOW = Date.parse('2026-12-13T15:47:00Z');
  it.each([
    ['the last run got through', { reached_at: '2026-12-13T15:46:58Z' }, 'verbunden', 'Mit Relay verbunden'],
    ['away since a run of today', { reached_at: '2026-12-13T15:20:01Z', unreachable_since: '2026-12-13T15:20:03.5+00:00' }, 'unerreichbar', 'Relay nicht erreichbar seit 16:20'],
    ['away since yesterday, never reached since the start', { unreachable_since: '2026-12-12T22:59:00Z' }, 'unerreichbar', 'Relay nicht erreichbar seit 12.12.2026 23:59'],
    ['no run has asked it yet', {}, 'unbekannt', 'Verbindung zum Relay wird geprüft…'],
  ] as [string, Partial<RelayBacklogJson>, string, string][])('%s', (_what, over, state, text) => {
    expect(relayReach({ ...NOTHING_WAITS, ...over }, NOW)).toEqual({ state, text });
  });
});
