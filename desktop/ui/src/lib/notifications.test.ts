// Desktop notifications: the stored preferences, which new requests are
// announced, and the release notes read from an update's text.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadNotifPrefs, notifyNewRequests, saveNotifPrefs } from './notifications';
import { releaseNotes } from './shell';

const sent: [string, string][] = [];
let permitted = true;

beforeEach(() => {
  sent.length = 0;
  permitted = true;
  window.hegewarteShell = {
    call: async (name: string, args?: object) => {
      if (name === 'notification_permitted') return permitted;
      if (name === 'notification_send') {
        const a = args as { title: string; body: string };
        sent.push([a.title, a.body]);
      }
      return null;
    },
  };
});

afterEach(() => {
  delete window.hegewarteShell;
});

const now = new Date().toISOString();
const req = (id: string, status: string, urgency = 'normal', partner_id = 'p1', request_type = 'prescription') => ({
  id,
  status,
  urgency,
  partner_id,
  request_type,
  updated_at: now,
});
const names = (id: string) => (id === 'p1' ? 'Praxis Weber' : undefined);

describe('notification preferences', () => {
  it.each([
    [null, { desktop: false, nurDringend: true }],
    ['{"desktop":true}', { desktop: true, nurDringend: true }],
    ['{"desktop":true,"nurDringend":false}', { desktop: true, nurDringend: false }],
    ['kaputt{', { desktop: false, nurDringend: true }],
    ['null', { desktop: false, nurDringend: true }],
  ])('stored %j reads as %j', (stored, prefs) => {
    if (stored !== null) localStorage.setItem('veltrano_notif_prefs', stored);
    expect(loadNotifPrefs()).toEqual(prefs);
  });
});

describe('notifyNewRequests', () => {
  it('the first load notifies nothing and returns the ids', async () => {
    saveNotifPrefs({ desktop: true, nurDringend: false });
    const ids = await notifyNewRequests([req('a', 'received')], null, names);
    expect([...ids]).toEqual(['a']);
    expect(sent).toEqual([]);
  });

  it('with only urgent ones, a new received request is not notified; an urgent info request is', async () => {
    saveNotifPrefs({ desktop: true, nurDringend: true });
    await notifyNewRequests(
      [req('old', 'info_requested', 'urgent'), req('b', 'received', 'urgent'), req('c', 'info_requested', 'urgent', 'p9', 'aids')],
      new Set(['old']),
      names,
    );
    expect(sent).toEqual([['Neue dringende Bestellung', 'Unbekannter Partner · Hilfsmittel']]);
  });

  it('without the urgency filter every new open request is notified, closed ones are not', async () => {
    saveNotifPrefs({ desktop: true, nurDringend: false });
    await notifyNewRequests(
      [req('a', 'received'), req('b', 'rejected'), req('c', 'in_progress', 'normal', 'p1', 'teleport')],
      new Set(),
      names,
    );
    expect(sent).toEqual([
      ['Neue Bestellung', 'Praxis Weber · Rezept'],
      ['Neue Bestellung', 'Praxis Weber · Unbekannt'],
    ]);
  });

  it.each([
    ['switched off', { desktop: false, nurDringend: false }, true],
    ['not permitted', { desktop: true, nurDringend: false }, false],
  ])('sends nothing when %s', async (_why, prefs, allowed) => {
    saveNotifPrefs(prefs);
    permitted = allowed;
    await notifyNewRequests([req('a', 'received')], new Set(), names);
    expect(sent).toEqual([]);
  });
});

describe('release notes', () => {
  it.each([
    ['Schnellere Suche, Neue Filter,', ['Schnellere Suche', 'Neue Filter']],
    ['', []],
    [' , ,', []],
    ['Nur eins', ['Nur eins']],
  ])('%j', (body, notes) => {
    expect(releaseNotes(body)).toEqual(notes);
  });
});
