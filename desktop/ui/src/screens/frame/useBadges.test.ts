// The frame's notifications name the practice of a new request, also one
// added while the window is open. The server is answered by a stub.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveNotifPrefs } from '../../lib/notifications';
import { BADGE_POLL_MS, useBadges } from './useBadges';

let partners: { id: string; name: string }[];
let requests: { id: string; partner_id: string }[];
let partnerLoads: number;
let sent: string[];

const row = (r: { id: string; partner_id: string }) => ({
  ...r,
  request_type: 'prescription',
  status: 'received',
  urgency: 'normal',
  updated_at: new Date().toISOString(),
});

beforeEach(() => {
  vi.useFakeTimers();
  partners = [{ id: 'p1', name: 'Praxis Dr. Adler' }];
  requests = [{ id: 'r1', partner_id: 'p1' }];
  partnerLoads = 0;
  sent = [];
  vi.stubGlobal('fetch', async (url: string) => {
    const path = new URL(url).pathname;
    let body: unknown = [];
    if (path.endsWith('/partners')) {
      partnerLoads++;
      body = partners;
    } else if (path.endsWith('/requests')) {
      body = requests.map(row);
    }
    return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  });
  window.hegewarteShell = {
    call: async (name: string, args?: object) => {
      if (name === 'notification_permitted') return true;
      if (name === 'notification_send') sent.push((args as { body: string }).body);
      return null;
    },
  };
  saveNotifPrefs({ desktop: true, nurDringend: false });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.hegewarteShell;
});

const poll = () => act(() => vi.advanceTimersByTimeAsync(BADGE_POLL_MS));

describe('notifications of the frame', () => {
  it('name a practice added while the window is open, and ask for a partner nobody knows only once', async () => {
    renderHook(() => useBadges());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(partnerLoads).toBe(1);

    partners = [...partners, { id: 'p2', name: 'Praxis Neu' }];
    requests = [...requests, { id: 'r2', partner_id: 'p2' }];
    await poll();
    expect(sent).toEqual(['Praxis Neu · Rezept']);
    expect(partnerLoads).toBe(2);

    requests = [...requests, { id: 'r3', partner_id: 'weg' }];
    await poll();
    requests = [...requests, { id: 'r4', partner_id: 'weg' }, { id: 'r5', partner_id: 'p1' }];
    await poll();
    expect(sent).toEqual(['Praxis Neu · Rezept', 'Unbekannter Partner · Rezept', 'Unbekannter Partner · Rezept', 'Praxis Dr. Adler · Rezept']);
    expect(partnerLoads).toBe(3);
  });
});
