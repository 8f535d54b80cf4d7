// The relay's state as the server's relay runs last found it, asked again
// every 15 s, so that an outage and its end show on the screen that is open
// without a reload. A status that cannot be read counts as no relay.
import { relayApi } from '../api';
import type { RelayStatusResponse } from '../api/types';
import { NOTHING_WAITS, relayReach } from '../lib/relayReach';
import { useResource } from './useResource';

export const RELAY_STATUS_POLL_MS = 15_000;

export const NO_RELAY: RelayStatusResponse = { configured: false, ...NOTHING_WAITS };

export function useRelayState() {
  const status = useResource(() => relayApi.status().catch(() => NO_RELAY), [], { pollMs: RELAY_STATUS_POLL_MS });
  return { status, configured: status.data?.configured, reach: relayReach(status.data ?? NO_RELAY) };
}
