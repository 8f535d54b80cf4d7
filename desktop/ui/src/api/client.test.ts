// The API client against a stubbed fetch: the session and its end, calls
// started early for the opening screen, the shared partner list, versions and
// refusals, the wording of errors, routes and bodies, and saving files.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { saveFilesToFolder } from '../lib/files';
import { getServerUrl, getToken, onSessionEnd, resumeSession, sessionEnded, setServerUrl, setToken } from '../lib/session';
import { authApi, mfaApi } from './auth';
import { newWrite, type Write } from '../lib/writeKeys';
import { ApiError, EARLY_CALL_MS, conflictOf, errorText, SESSION_ENDED_TEXT, startEarly } from './client';
import { hausbesucheApi, kalenderApi, kommunikationApi } from './care';
import { partnerList, partnersApi, requestLimitsApi } from './partners';
import { patientDocumentsApi, patientsApi, wgApi } from './patients';
import { attachmentsApi, automationsApi, batchNoteApi, draftsApi, requestsApi } from './orders';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

let calls: Call[];
let reply: (call: Call) => Response | Promise<Response>;
const reload = vi.fn();

// jsdom's Blob has no text().
const blobText = (blob: Blob) =>
  new Promise<string>((resolve) => Object.assign(new FileReader(), { onload: (e: ProgressEvent<FileReader>) => resolve(e.target!.result as string) }).readAsText(blob));

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

beforeEach(() => {
  calls = [];
  reply = () => json(200, {});
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    // An upload's body is made ahead as a Blob; the server reads it as any other.
    const body = init.body instanceof Blob ? await blobText(init.body) : (init.body as string | undefined);
    const call = { url, method: init.method ?? 'GET', headers: (init.headers ?? {}) as Record<string, string>, body };
    calls.push(call);
    return reply(call);
  });
  Object.defineProperty(window, 'location', { configurable: true, value: { ...window.location, reload } });
  reload.mockClear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.hegewarteShell;
  // A session a test ended is over for the next one.
  if (sessionEnded()) setToken('t-next');
});

// How often the session ended during a test.
function countEnds() {
  const ends = { count: 0 };
  const stop = onSessionEnd(() => ends.count++);
  onTestFinished(stop);
  return ends;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('server address and session', () => {
  it.each([
    [null, 'https://localhost:8091/api'],
    ['https://10.0.0.5:8091/api/', 'https://10.0.0.5:8091/api'],
    ['https://10.0.0.5:8091/api', 'https://10.0.0.5:8091/api'],
  ])('stored %j is used as %s', async (stored, base) => {
    if (stored !== null) localStorage.setItem('serverUrl', stored);
    expect(getServerUrl()).toBe(base);
    await requestsApi.list();
    expect(calls[0].url).toBe(base + '/requests');
  });

  it('setServerUrl stores the address without its trailing slash', () => {
    setServerUrl('https://haupt-pc:8091/api/');
    expect(localStorage.getItem('serverUrl')).toBe('https://haupt-pc:8091/api');
  });

  it('sends the token as a bearer header only when one is stored', async () => {
    await requestsApi.list();
    expect(calls[0].headers.Authorization).toBeUndefined();
    setToken('t-1');
    await requestsApi.list();
    expect(calls[1].headers.Authorization).toBe('Bearer t-1');
  });

  it('a 401 while logged in ends the session once and keeps the page; reads wait for the same user, a write fails with the session text', async () => {
    const ends = countEnds();
    setToken('t-1');
    reply = () => json(401, { error: 'nicht angemeldet' });
    const reads = [requestsApi.list(), patientsApi.listAll(), partnersApi.list()].map((p) => p.then((v) => ['ok', v], (e) => ['failed', e]));
    const write = await hausbesucheApi.stornieren('h1', newWrite()).catch((e) => e);
    expect(write).toBeInstanceOf(ApiError);
    expect(errorText(write, 'Besuch konnte nicht storniert werden.')).toBe(SESSION_ENDED_TEXT);
    await settle();
    expect(getToken()).toBeNull();
    expect(ends.count).toBe(1);
    expect(reload).not.toHaveBeenCalled();
    // A read made now waits as well; nothing more goes to the server.
    const later = requestsApi.get('r1');
    await settle();
    expect(calls).toHaveLength(4);

    reply = (call) => json(200, call.url.endsWith('/requests/r1') ? { id: 'r1' } : [{ id: 'x' }]);
    resumeSession('t-2');
    expect(await Promise.all(reads)).toEqual([['ok', [{ id: 'x' }]], ['ok', [{ id: 'x' }]], ['ok', [{ id: 'x' }]]]);
    expect(await later).toEqual({ id: 'r1' });
    const again = calls.slice(4);
    expect(again.map((c) => [c.method, c.url.replace(/.*\/api/, ''), c.headers.Authorization])).toEqual([
      ['GET', '/requests', 'Bearer t-2'],
      ['GET', '/patients-all', 'Bearer t-2'],
      ['GET', '/partners', 'Bearer t-2'],
      ['GET', '/requests/r1', 'Bearer t-2'],
    ]);
    // The write was not sent again.
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);
  });

  it('another user logging in over the page refuses the reads that waited', async () => {
    setToken('t-1');
    reply = () => json(401, { error: 'nicht angemeldet' });
    const read = requestsApi.list().catch((e) => e);
    await settle();
    expect(sessionEnded()).toBe(true);
    setToken('t-other');
    const failure = await read;
    expect(failure).toMatchObject({ status: 401, sessionEnded: true });
    expect(calls).toHaveLength(1);
  });

  it('a 401 to a token a new login has replaced ends nothing; the read goes again with the new token', async () => {
    const ends = countEnds();
    setToken('t-1');
    let answer: (r: Response) => void = () => undefined;
    reply = () => new Promise((r) => (answer = r));
    const read = requestsApi.list();
    await settle();
    setToken('t-2');
    reply = () => json(200, [{ id: 'neu' }]);
    answer(json(401, { error: 'nicht angemeldet' }));
    expect(await read).toEqual([{ id: 'neu' }]);
    expect(ends.count).toBe(0);
    expect(getToken()).toBe('t-2');
    expect(calls.map((c) => c.headers.Authorization)).toEqual(['Bearer t-1', 'Bearer t-2']);
  });

  it('a 401 without a token (failed login) is left to the screen', async () => {
    reply = () => json(401, { error: 'E-Mail oder Passwort falsch' });
    const failure = await authApi.login('a@b.de', 'x').catch((e) => e);
    expect(errorText(failure, 'Anmeldung fehlgeschlagen. Server erreichbar?')).toBe('E-Mail oder Passwort falsch');
    expect(reload).not.toHaveBeenCalled();
  });

  it('a wrong password when switching two-factor codes off keeps the session', async () => {
    setToken('t-1');
    reply = () => json(401, { error: 'Passwort falsch' });
    await expect(mfaApi.disable('falsch', newWrite())).rejects.toBeInstanceOf(ApiError);
    expect(getToken()).toBe('t-1');
    expect(reload).not.toHaveBeenCalled();
  });

  it('logout ends the local session even when the server cannot be reached', async () => {
    setToken('t-1');
    reply = () => Promise.reject(new TypeError('Failed to fetch'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const failure = authApi.logout(newWrite()).catch((e: unknown) => e);
    await vi.runAllTimersAsync();
    expect(await failure).toBeInstanceOf(ApiError);
    expect(getToken()).toBeNull();
  });
});

describe('one session per page', () => {
  // What another tab or window of the program does to the stored token, as
  // this page hears of it.
  const otherPage = (token: string | null) => {
    if (token === null) localStorage.removeItem('token');
    else localStorage.setItem('token', token);
    window.dispatchEvent(new StorageEvent('storage', { key: 'token' }));
  };

  it.each([
    ['a logout in another tab', null],
    ['a login in another tab', 't-colleague'],
  ])('%s ends this page’s session at once; it sends no other token, and no write at all until its own login', async (_, other) => {
    const ends = countEnds();
    setToken('t-1');
    otherPage(other);
    expect(ends.count).toBe(1);
    expect(sessionEnded()).toBe(true);
    expect(getToken()).toBeNull();
    // What the other tab stored stays its own.
    expect(localStorage.getItem('token')).toBe(other);

    const write = await patientsApi.upsert({ first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03' }, newWrite('v1')).catch((e) => e);
    expect(errorText(write, 'Speichern fehlgeschlagen.')).toBe(SESSION_ENDED_TEXT);
    const read = requestsApi.list();
    await settle();
    expect(calls).toEqual([]);
    // The login over the page may go out, and the same user's resumes the read.
    reply = (call) => json(200, call.url.endsWith('/login') ? { token: 't-2' } : []);
    await authApi.login('pflege@x.de', 'geheim-123');
    resumeSession('t-2');
    await read;
    expect(calls.map((c) => [c.method, c.url.replace(/.*\/api/, ''), c.headers.Authorization])).toEqual([
      ['POST', '/login', undefined],
      ['GET', '/requests', 'Bearer t-2'],
    ]);
  });

  it('another tab storing this page’s own token, or another key, changes nothing', () => {
    const ends = countEnds();
    setToken('t-1');
    otherPage('t-1');
    localStorage.setItem('serverUrl', 'https://haupt-pc:8091/api');
    window.dispatchEvent(new StorageEvent('storage', { key: 'serverUrl' }));
    expect(ends.count).toBe(0);
    expect(getToken()).toBe('t-1');
  });
});

describe('the last answer of each read, kept for its validator', () => {
  const tagged = (etag: string, body: unknown) =>
    new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json', ETag: etag } });
  const notModified = (etag: string) => new Response(null, { status: 304, headers: { ETag: etag } });
  const asked = () => calls.map((c) => c.headers['If-None-Match']);
  // Each test starts with nothing kept: what is kept belongs to a token.
  beforeEach(() => setToken('t-before'));

  it('a read asks with the validator of its last answer; a 304 gives the value that answer gave, a 200 takes its place', async () => {
    setToken('t-1');
    reply = () => tagged('"r1"', [{ id: 'a' }]);
    const first = await requestsApi.list();
    expect(first).toEqual([{ id: 'a' }]);
    // The very objects, parsed once: a screen given them again keeps what it drew.
    reply = () => notModified('"r1"');
    expect(await requestsApi.list()).toBe(first);
    reply = () => tagged('"r2"', [{ id: 'a' }, { id: 'b' }]);
    const second = await requestsApi.list();
    expect(second).toEqual([{ id: 'a' }, { id: 'b' }]);
    reply = () => notModified('"r2"');
    expect(await requestsApi.list()).toBe(second);
    // Another address is another answer; a write never asks so.
    reply = () => json(200, []);
    await requestsApi.get('r1');
    await hausbesucheApi.stornieren('h1', newWrite());
    expect(asked()).toEqual([undefined, '"r1"', '"r1"', '"r2"', undefined, undefined]);
  });

  it('another login over the page lets the kept answers go', async () => {
    setToken('t-1');
    reply = () => tagged('"r1"', [{ id: 'a' }]);
    await requestsApi.list();
    setToken('t-2');
    await requestsApi.list();
    expect(asked()).toEqual([undefined, undefined]);
  });

  it('the end of the session lets them go, also when the same user comes back', async () => {
    setToken('t-1');
    reply = () => tagged('"r1"', [{ id: 'a' }]);
    await requestsApi.list();
    reply = () => json(401, { error: 'nicht angemeldet' });
    const waiting = requestsApi.list();
    await settle();
    expect(sessionEnded()).toBe(true);
    reply = () => tagged('"r1"', [{ id: 'a' }]);
    resumeSession('t-1');
    await waiting;
    expect(asked()).toEqual([undefined, '"r1"', undefined]);
  });

  it('an answer without a validator, or a failure, is not kept', async () => {
    setToken('t-1');
    reply = () => tagged('"r1"', [{ id: 'a' }]);
    await requestsApi.list();
    reply = () => json(500, { error: 'kaputt' });
    await expect(requestsApi.list()).rejects.toBeInstanceOf(ApiError);
    reply = () => json(200, [{ id: 'b' }]);
    expect(await requestsApi.list()).toEqual([{ id: 'b' }]);
    await requestsApi.list();
    expect(asked()).toEqual([undefined, '"r1"', undefined, undefined]);
  });
});

describe('each write once', () => {
  const keyOf = (call: Call) => call.headers['Idempotency-Key'];
  const file = { name: 'befund.pdf', bytes: new Uint8Array([0x25, 0x50, 0x44, 0x46]) };
  // A body the stubbed server does not read.
  const body = <F extends (b: never, w: Write) => unknown>() => ({}) as Parameters<F>[0];

  it('every write carries the key it is handed with its operation, as a quoted string; a read, a login and a recovery none', async () => {
    setToken('t-1');
    await requestsApi.create({ partner_id: 'p1', direction: 'outgoing', patient_first_name: 'A', patient_last_name: 'B', patient_dob: '1940-01-01', request_type: 'prescription', urgency: 'normal' }, { key: 'k-1' });
    await requestsApi.remove('r1', { key: 'k-2' });
    await requestsApi.list();
    await authApi.login('a@b.de', 'x');
    await authApi.recover('0000-0000');
    const [create, remove, ...unkeyed] = calls;
    expect(keyOf(create)).toMatch(/^"k-1\.[0-9a-z]+"$/);
    expect(keyOf(remove)).toMatch(/^"k-2\.[0-9a-z]+"$/);
    expect(unkeyed.map(keyOf)).toEqual([undefined, undefined, undefined]);
  });

  // Each way the page creates a record, as the screens call it: the key
  // handed to it is the one sent, also where the method prepares its body.
  it.each<[string, (write: Write) => Promise<unknown>]>([
    ['requestsApi.create', (w) => requestsApi.create({ partner_id: 'p1', direction: 'outgoing', patient_first_name: 'A', patient_last_name: 'B', patient_dob: '1940-01-01', request_type: 'prescription', urgency: 'normal' }, w)],
    ['batchNoteApi.set', (w) => batchNoteApi.set('b1', 'Bitte bis Freitag', w)],
    ['patientsApi.upsert', (w) => patientsApi.upsert({ first_name: 'Anna', last_name: 'Muster', dob: '1940-02-03' }, w)],
    ['wgApi.upsert', (w) => wgApi.upsert({ name: 'WG Sonnenhof' }, w)],
    ['patientDocumentsApi.upload', (w) => patientDocumentsApi.upload('pa1', 'arztbrief', file, undefined, w)],
    ['attachmentsApi.upload', (w) => attachmentsApi.upload('r1', file, w)],
    ['hausbesucheApi.erstellen', (w) => hausbesucheApi.erstellen(body<typeof hausbesucheApi.erstellen>(), w)],
    ['hausbesucheApi.dokumentHochladen', (w) => hausbesucheApi.dokumentHochladen('h1', file, undefined, w)],
    ['kalenderApi.erstellen', (w) => kalenderApi.erstellen(body<typeof kalenderApi.erstellen>(), w)],
    ['kommunikationApi.senden', (w) => kommunikationApi.senden('t1', 'Guten Morgen', w)],
    ['kommunikationApi.allgemeinenThreadStarten', (w) => kommunikationApi.allgemeinenThreadStarten('p1', 'Frage', 'Guten Morgen', w)],
    ['automationsApi.create', (w) => automationsApi.create(body<typeof automationsApi.create>(), w)],
    ['draftsApi.upsert', (w) => draftsApi.upsert(body<typeof draftsApi.upsert>(), w)],
    ['partnersApi.add', (w) => partnersApi.add({ name: 'Praxis', org_type: 'praxis', x25519_hex: '00', ed25519_hex: '00' }, w)],
    ['authApi.addUser', (w) => authApi.addUser('neu@x.de', 'Neu', 'user', 'geheim-123', w)],
  ])('%s sends the key handed to it', async (_, create) => {
    setToken('t-1');
    await create({ key: 'k-1' });
    await create({ key: 'k-1' });
    await create({ key: 'k-2' });
    const [first, again, other] = calls.map(keyOf);
    expect(first).toMatch(/^"k-1\.[0-9a-z]+"$/);
    expect(again).toBe(first);
    expect(other).toMatch(/^"k-2\./);
  });

  // The key travels with the call: writes of actions that run side by side,
  // one of which waits before it starts its request, each carry their own.
  it('a write started after a wait carries its own key beside writes started meanwhile', async () => {
    setToken('t-1');
    let go!: () => void;
    const later = new Promise<void>((resolve) => (go = resolve));
    const waiting = (async () => {
      await later;
      return requestsApi.remove('r1', { key: 'k-waits' });
    })();
    await requestsApi.remove('r2', { key: 'k-at-once' });
    go();
    await waiting;
    expect(calls.map((c) => [c.url.replace(/.*\/api/, ''), keyOf(c)?.replace(/\..*/, '')])).toEqual([
      ['/requests/r2', '"k-at-once'],
      ['/requests/r1', '"k-waits'],
    ]);
  });

  it('one key gives each operation its own: another route, or the same route for another record', async () => {
    setToken('t-1');
    const w = { key: 'k-1' };
    await hausbesucheApi.stornieren('h1', w);
    await hausbesucheApi.abschliessen('h1', w);
    await hausbesucheApi.stornieren('h2', w);
    await hausbesucheApi.stornieren('h1', w);
    const sent = calls.map(keyOf);
    expect(new Set(sent.slice(0, 3)).size).toBe(3);
    expect(sent[3]).toBe(sent[0]);
  });
});

describe('a write whose answer was lost is sent again with its key', () => {
  const keyOf = (call: Call) => call.headers['Idempotency-Key'];
  const lost = () => Promise.reject(new TypeError('Failed to fetch'));
  const answer = (status: number) => () => json(status, status === 200 ? { id: 'r1' } : { error: 'Abgelehnt.' });
  const conflict = () => json(409, { error: 'Inzwischen geändert.', conflict: 'changed', current_updated_at: 'v2' });
  const create = () =>
    requestsApi.create(
      { partner_id: 'p1', direction: 'outgoing', patient_first_name: 'A', patient_last_name: 'B', patient_dob: '1940-01-01', request_type: 'prescription', urgency: 'normal' },
      { key: 'k-1' },
    );
  const calling: Record<string, () => Promise<unknown>> = {
    write: create,
    login: () => authApi.login('a@b.de', 'x'),
    read: () => requestsApi.list(),
  };
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // What the server does to each attempt in turn; how often the call is
  // sent; and what its caller hears: the answer, or the failure's status
  // (0: no answer).
  it.each<[string, (() => Response | Promise<Response>)[], string, number, 'answered' | number]>([
    ['a lost answer is sent again once, and the next answer is taken', [lost, answer(200)], 'write', 2, 'answered'],
    ['lost twice: sent again twice', [lost, lost, answer(200)], 'write', 3, 'answered'],
    ['lost three times: the third failure is the caller’s', [lost, lost, lost, answer(200)], 'write', 3, 0],
    ['a retry refused: the refusal is the caller’s', [lost, answer(422), answer(200)], 'write', 2, 422],
    ['a server error is the server’s answer: not sent again', [answer(500), answer(200)], 'write', 1, 500],
    ['"still running" is an answer as well', [answer(409), answer(200)], 'write', 1, 409],
    ['after a lost answer, "still running" is waited out', [lost, answer(409), answer(200)], 'write', 3, 'answered'],
    ['still running at the last retry: the caller’s', [lost, answer(409), answer(409), answer(200)], 'write', 3, 409],
    ['after a lost answer, a version conflict is the caller’s', [lost, conflict, answer(200)], 'write', 2, 409],
    ['a login carries no key: not sent again', [lost, answer(200)], 'login', 1, 0],
    ['a read: not sent again', [lost, answer(200)], 'read', 1, 0],
  ])('%s', async (_, attempts, what, sent, heard) => {
    setToken('t-1');
    let n = 0;
    reply = () => attempts[n++]();
    const outcome = calling[what]().then(
      () => 'answered' as const,
      (e: unknown) => (e instanceof ApiError ? e.status : -1),
    );
    await vi.runAllTimersAsync();
    expect(await outcome).toBe(heard);
    expect(calls.length).toBe(sent);
    expect(new Set(calls.map(keyOf)).size).toBe(1);
    expect(new Set(calls.map((c) => c.body)).size).toBe(1);
  });

  it('pauses half a second before the first retry and one and a half before the second', async () => {
    setToken('t-1');
    reply = lost;
    const outcome = create().catch((e: unknown) => e);
    for (const [ms, sent] of [[0, 1], [499, 1], [1, 2], [1499, 2], [1, 3]] as const) {
      await vi.advanceTimersByTimeAsync(ms);
      expect(calls.length).toBe(sent);
    }
    expect(await outcome).toBeInstanceOf(ApiError);
  });
});

describe('calls started early for the opening screen', () => {
  const partnerRow = { id: 'p1', name: 'Praxis Nord' };
  // A held reply: the test says when the server answers.
  function holdReplies() {
    const waiting: (() => void)[] = [];
    reply = (call) =>
      new Promise((resolve) => {
        waiting.push(() => resolve(json(200, call.url.endsWith('/partners') ? [partnerRow] : [])));
      });
    return () => waiting.splice(0).forEach((answer) => answer());
  }

  afterEach(async () => {
    // Any change lets what is left over go, for the next test.
    reply = () => json(200, {});
    await authApi.logout(newWrite()).catch(() => undefined);
  });

  it('the screen takes the replies under way and asks nothing again, whether they came before or after its calls', async () => {
    setToken('t-1');
    const answer = holdReplies();
    startEarly(() => Promise.all([partnersApi.list(), requestLimitsApi.list()]));
    expect(calls.map((c) => c.url.replace(/.*\/api/, ''))).toEqual(['/partners', '/partner-request-limits']);
    expect(calls[0].headers.Authorization).toBe('Bearer t-1');
    // Two calls for the same list while it runs (the screen and the frame) share it.
    const taken = Promise.all([partnersApi.list(), partnersApi.list()]);
    answer();
    expect(await taken).toEqual([[partnerRow], [partnerRow]]);
    // Answered before anyone asked: the first call after takes it.
    expect(await requestLimitsApi.list()).toEqual([]);
    expect(calls).toHaveLength(2);
    // Each reply is used up: the next call asks the server.
    reply = () => json(200, []);
    await partnersApi.list();
    await requestLimitsApi.list();
    expect(calls).toHaveLength(4);
  });

  it('a 401 started early ends the session only when a call takes it', async () => {
    const ends = countEnds();
    setToken('t-1');
    reply = () => json(401, { error: 'nicht angemeldet' });
    startEarly(() => partnersApi.list());
    await settle();
    expect(ends.count).toBe(0);
    expect(getToken()).toBe('t-1');
    const taken = partnersApi.list();
    await settle();
    expect(calls).toHaveLength(1);
    expect(getToken()).toBeNull();
    expect(ends.count).toBe(1);
    reply = () => json(200, [partnerRow]);
    resumeSession('t-2');
    expect(await taken).toEqual([partnerRow]);
    expect(reload).not.toHaveBeenCalled();
  });

  it.each([
    ['a change made since', () => partnersApi.setContact('p1', { contact_name: 'x', contact_info: '' }, newWrite())],
    ['another session', () => setToken('t-2')],
  ])('after %s the screen asks again', async (_what, between) => {
    setToken('t-1');
    reply = () => json(200, [{ id: 'alt' }]);
    startEarly(() => partnersApi.list());
    await between();
    reply = () => json(200, [partnerRow]);
    expect(await partnersApi.list()).toEqual([partnerRow]);
    expect(calls.filter((c) => c.url.endsWith('/partners'))).toHaveLength(2);
  });

  it('a reply older than the opening is not used', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      setToken('t-1');
      reply = () => json(200, [{ id: 'alt' }]);
      startEarly(() => partnersApi.list());
      vi.setSystemTime(Date.now() + EARLY_CALL_MS + 1);
      reply = () => json(200, [partnerRow]);
      expect(await partnersApi.list()).toEqual([partnerRow]);
      expect(calls).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the shared partner list', () => {
  it('one call serves all who ask while it runs, the next ask after its answer calls again, practices picked out', async () => {
    const rows = [
      { id: 'p1', name: 'Praxis Nord', org_type: 'praxis' },
      { id: 's1', name: 'Pflege Süd', org_type: 'service_provider' },
    ];
    let answer: () => void = () => undefined;
    reply = () => new Promise((resolve) => (answer = () => resolve(json(200, rows))));
    const asked = Promise.all([partnerList.all(), partnerList.practices(), partnerList.all()]);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toHaveLength(1);
    answer();
    expect(await asked).toEqual([rows, [{ id: 'p1', name: 'Praxis Nord' }], rows]);
    reply = () => json(200, []);
    expect(await partnerList.practices()).toEqual([]);
    expect(calls).toHaveLength(2);
  });

  it('a failed call fails everyone who waited for it, and the next ask calls again', async () => {
    reply = () => json(500, { error: 'kaputt' });
    const both = await Promise.allSettled([partnerList.all(), partnerList.all()]);
    expect(both.map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(calls).toHaveLength(1);
    reply = () => json(200, []);
    expect(await partnerList.all()).toEqual([]);
    expect(calls).toHaveLength(2);
  });
});

describe('versions and conflicts', () => {
  it.each([
    ['a patient saved', () => patientsApi.upsert({ remote_ref: 'r1', first_name: 'A', last_name: 'B', dob: '1940-01-01' }, newWrite('2026-12-17T09:30:00.123Z')), 'POST', '"2026-12-17T09:30:00.123Z"'],
    ['a living group deleted', () => wgApi.remove('w1', newWrite('v-2')), 'DELETE', '"v-2"'],
    ['a counter-proposal', () => kalenderApi.vorschlagen('k1', 's', 'e', newWrite('v-3')), 'POST', '"v-3"'],
    ['a visit cancelled without a version', () => hausbesucheApi.stornieren('h1', newWrite()), 'POST', undefined],
  ])('%s sends the version it was made from as If-Match', async (_what, run, method, ifMatch) => {
    await run();
    expect(calls[0].method).toBe(method);
    expect(calls[0].headers['If-Match']).toBe(ifMatch);
  });

  it.each([
    [
      new ApiError(409, { error: 'Inzwischen geändert von pflege@x.de am 17.12.2026 10:30.', conflict: 'changed', current_updated_at: '2026-12-17T09:30:00.123Z', changed_by: 'pflege@x.de' }, ''),
      { kind: 'changed', text: 'Inzwischen geändert von pflege@x.de am 17.12.2026 10:30.', currentVersion: '2026-12-17T09:30:00.123Z', changedBy: 'pflege@x.de' },
    ],
    [
      new ApiError(409, { conflict: 'deleted', current_updated_at: null, changed_by: null }, ''),
      { kind: 'deleted', text: 'Inzwischen gelöscht.', currentVersion: null, changedBy: null },
    ],
    [new ApiError(409, { error: 'diese E-Mail existiert bereits' }, ''), null],
    [new ApiError(400, { error: 'x', conflict: 'changed' }, ''), null],
    [new Error('boom'), null],
  ])('conflict %#', (error, conflict) => {
    expect(conflictOf(error)).toEqual(conflict);
  });
});

describe('error text rule', () => {
  it.each([
    [new ApiError(409, { error: 'diese E-Mail existiert bereits' }, ''), 'diese E-Mail existiert bereits'],
    [new ApiError(500, { message: 'x' }, ''), 'Fallback'],
    [new ApiError(502, '<html>', ''), 'Fallback'],
    [new ApiError(0, null, 'Failed to fetch'), 'Fallback'],
    [new Error('boom'), 'Fallback'],
    // The desktop program's refusal, a German text of its own.
    ['Datei existiert bereits: export.pdf', 'Datei existiert bereits: export.pdf'],
    ['', 'Fallback'],
  ])('%#', (error, text) => {
    expect(errorText(error, 'Fallback')).toBe(text);
  });
});

describe('routes and bodies', () => {
  it.each([
    [() => authApi.login('a@b.de', 'pw'), 'POST', '/login', { email: 'a@b.de', password: 'pw' }],
    [() => authApi.login('a@b.de', 'pw', '123456'), 'POST', '/login', { email: 'a@b.de', password: 'pw', totp_code: '123456' }],
    [() => authApi.setUserActive('a+b@c.de', false, newWrite()), 'PUT', '/users/a%2Bb%40c.de/active', { active: false }],
    [() => partnersApi.unassign('p1', 'x@y.de', newWrite()), 'DELETE', '/partners/p1/assignments/x%40y.de', undefined],
    [() => patientsApi.listAll(), 'GET', '/patients-all', undefined],
    [() => patientsApi.listAll('p 1'), 'GET', '/patients-all?partner_id=p+1', undefined],
    [() => requestsApi.list({ status: 'received' }), 'GET', '/requests?status=received', undefined],
    [() => hausbesucheApi.stornieren('h1', newWrite()), 'POST', '/hausbesuche/h1/stornieren', undefined],
    [
      () => hausbesucheApi.dokumentHochladen('h1', { name: 'a.pdf', bytes: new Uint8Array([0, 171]) }, undefined, newWrite()),
      'POST',
      '/hausbesuche/h1/dokumente',
      { file_name: 'a.pdf', file_hex: '00ab' },
    ],
  ])('%#', async (run, method, path, body) => {
    await run();
    expect(calls[0].method).toBe(method);
    expect(calls[0].url).toBe('https://localhost:8091/api' + path);
    expect(calls[0].body === undefined ? undefined : JSON.parse(calls[0].body)).toEqual(body);
  });

  it('lists read a missing or empty reply as empty', async () => {
    reply = () => new Response('', { status: 200 });
    expect(await requestsApi.list()).toEqual([]);
    reply = () => json(200, null);
    expect(await partnersApi.list()).toEqual([]);
  });
});

describe('saving files', () => {
  it('saveFilesToFolder with no files writes nothing and opens no dialog', async () => {
    const call = vi.fn();
    window.hegewarteShell = { call };
    expect(await saveFilesToFolder([])).toBe(0);
    expect(call).not.toHaveBeenCalled();
  });

  it('saveFilesToFolder writes each file into the chosen folder; a cancelled choice writes none', async () => {
    const written: string[] = [];
    let folder: string | null = '/home/pflege/export';
    window.hegewarteShell = {
      call: async (name: string, args?: object) => {
        const a = args as Record<string, string>;
        if (name === 'dialog_folder') return folder;
        if (name === 'folder_names') return [];
        if (name === 'join_path') return `${a.folder}/${a.name}`;
        if (name === 'write_file') written.push(`${a.path}:${a.data_base64}`);
        return null;
      },
    };
    const files = [
      { name: 'a.txt', bytes: new Uint8Array([104, 105]) },
      { name: 'b.txt', bytes: new Uint8Array([]) },
    ];
    expect(await saveFilesToFolder(files)).toBe(2);
    expect(written).toEqual(['/home/pflege/export/a.txt:aGk=', '/home/pflege/export/b.txt:']);
    folder = null;
    expect(await saveFilesToFolder(files)).toBe(0);
    expect(written).toHaveLength(2);
  });

  it('saveFilesToFolder names each file beside what the chosen folder holds', async () => {
    const written: string[] = [];
    const asked: string[] = [];
    window.hegewarteShell = {
      call: async (name: string, args?: object) => {
        const a = args as Record<string, string>;
        if (name === 'dialog_folder') return '/home/pflege/export';
        if (name === 'folder_names') {
          asked.push(a.folder);
          return ['Rezept.pdf', 'rezept (2).PDF', 'Anlage'];
        }
        if (name === 'join_path') return `${a.folder}/${a.name}`;
        if (name === 'write_file') written.push(a.path);
        return null;
      },
    };
    const bytes = new Uint8Array([1]);
    const files = ['Rezept.pdf', 'Rezept.pdf', 'Anlage', 'Plan\u202Efdp.exe'].map((name) => ({ name, bytes }));
    expect(await saveFilesToFolder(files)).toBe(4);
    expect(asked).toEqual(['/home/pflege/export']);
    expect(written).toEqual([
      '/home/pflege/export/Rezept (3).pdf',
      '/home/pflege/export/Rezept (4).pdf',
      '/home/pflege/export/Anlage (2)',
      '/home/pflege/export/Planfdp.exe',
    ]);
  });
});
