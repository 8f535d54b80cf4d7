// The page's one HTTP client. Every call takes the server address and the
// page's session token afresh, so a changed address or a new login applies
// to the next call. A 401 to a token ends the session without leaving the
// page (lib/session): the login shows over it. A read (GET) met by the end,
// or made after it, waits for the login and is then sent again, once the
// same user is back; a call that writes is not sent while the session is
// over: it fails with `SESSION_ENDED_TEXT`, and the person presses its
// button again.
//
// Every call that writes carries an Idempotency-Key, so that the server does
// it once however often it arrives: the key of the `Write` (lib/writeKeys)
// its caller hands it, the action's own, which a retry sends again. So a
// write whose answer was lost on the way (no status: the connection failed
// or was cut) is sent again by itself, after a short pause, up to twice
// (`lostAnswerPause`): done already, the server answers it with its first
// answer; only when the last attempt fails too does its caller hear of it.
import { endSession, getServerUrl, getToken, nextSession, noteWriteRefused, onTokenChange, sessionEnded } from '../lib/session';
import { refusalText } from '../lib/shell';
import type { Write } from '../lib/writeKeys';

export type { Write } from '../lib/writeKeys';

export const SESSION_ENDED_TEXT =
  'Nicht übertragen: Die Sitzung war beendet. Bitte lösen Sie die Aktion nach der Anmeldung noch einmal aus.';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    message: string,
    // The 401 that ended the session, or a read refused because another user
    // logged in over the page.
    readonly sessionEnded = false,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export type Query = Record<string, string | number | boolean | null | undefined>;

interface Options {
  query?: Query;
  // Sent as JSON; a Blob is such a body made ahead (an upload's, lib/bytes),
  // and may be handed over while it is still being made: the call then
  // waits for the body before it is sent.
  body?: unknown;
  bytes?: boolean;
  // A write's key, and the version (`updated_at`) of the record as the page
  // last showed it: the server changes the record only while it still has
  // that version.
  write?: Write;
}

// A wrong password when switching two-factor codes off answers 401 as well;
// the user is still logged in and the screen shows the refusal.
const KEEPS_SESSION_ON_401 = new Set(['POST /mfa/disable']);
// The calls that open a session, and so are sent while none is held.
const OPENS_SESSION = new Set(['POST /setup', 'POST /login', 'POST /recover']);

// A short digest of a text (53 bits, in base 36); keys only need to differ.
function digest(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

// The key sent is the write's key with its method and path: one action's
// key names one operation, so that another button of the same action (a
// confirmation after a failed removal) is not taken for its repeat.
function keyForWrite(method: string, path: string, write: Write): string {
  return `${write.key}.${digest(`${method} ${path}`)}`;
}

// The pauses before a keyed write whose answer was lost is sent again, one
// per retry.
export const LOST_ANSWER_PAUSES_MS = [500, 1500] as const;

// How long to wait before sending a write again after `error`, when it was
// sent `sent` times so far; null when the failure goes to the caller. Only a
// lost answer of a write that carries a key is sent again: any answer the
// server gave (a refusal, a 5xx) is its answer, and a write without a key
// could be done twice. Once an answer was lost, though, the server may
// still be at the first send when the next arrives (a connection cut during
// a long upload) and answers it "still running" (a 409 that is no version
// conflict): that one is waited out like the lost answer.
export function lostAnswerPause(error: unknown, sent: number, keyed: boolean): number | null {
  if (!keyed || !(error instanceof ApiError)) return null;
  const stillRunning = sent > 1 && error.status === 409 && conflictOf(error) === null;
  if (error.status !== 0 && !stillRunning) return null;
  return LOST_ANSWER_PAUSES_MS[sent - 1] ?? null;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// A refusal because the key was used before for another request: the action
// went through then, with other entries; a new attempt needs a new key.
export const keyUsedBefore = (error: unknown): boolean => error instanceof ApiError && error.status === 422;

function buildUrl(path: string, query?: Query): string {
  let url = getServerUrl() + path;
  if (query) {
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
      if (value === undefined || value === null) continue;
      params.append(key, String(value));
    }
    const text = params.toString();
    if (text) url += '?' + text;
  }
  return url;
}

// A screen's first lists may be asked for as the page starts, while the
// start-up probe is still under way (`startEarly`): the screen's own call then
// takes the reply already under way instead of asking again. Nothing of such
// a reply is acted on (a 401 ends no session) until a call takes it. It is
// taken by every call made while it runs, else by the first one after it
// came; a change (any call but a GET), another session or its age lets it go
// unused, so a list asked for again later always comes fresh.
interface Reply {
  ok: boolean;
  status: number;
  text: string;
  // The kept answer this reply is, whose value is parsed once.
  kept?: Kept;
}

interface EarlyCall {
  token: string | null;
  at: number;
  answered: boolean;
  taken: boolean;
  reply: Promise<Reply>;
}

export const EARLY_CALL_MS = 10_000;
const earlyCalls = new Map<string, EarlyCall>();
let collecting = false;

// Runs `calls` (API methods of GET lists) so that they only start their
// requests, for the screen about to open to take.
export function startEarly(calls: () => unknown): void {
  collecting = true;
  try {
    calls();
  } finally {
    collecting = false;
  }
}

// A call that serves everyone who asks while it runs; the first ask after its
// answer calls afresh, so no answer is kept beyond its call. While requests
// are only being started (startEarly) each ask is its own: the early call's
// promise never settles, and startEarly shares its reply by itself.
export function sharedWhileRunning<T>(call: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | null = null;
  return () => {
    if (collecting) return call();
    running ??= call().finally(() => {
      running = null;
    });
    return running;
  };
}

async function send(url: string, method: string, headers: Record<string, string>, body?: string | Blob): Promise<Response> {
  try {
    return await fetch(url, { method, headers, body, cache: 'no-store' });
  } catch (e) {
    throw new ApiError(0, null, e instanceof Error ? e.message : String(e));
  }
}

// The last answer of each list read, with its validator (ETag): the next read
// of the same address asks with If-None-Match, and a 304 (nothing changed)
// hands the kept answer on, so a poll that finds nothing new moves no list.
// The answer is parsed once: every read it answers is given the same value,
// the very objects the last poll gave, so a poll that finds nothing new
// parses nothing and changes nothing a screen holds (no caller changes what
// a read gave it). Only the last answer the server gave is kept, in memory,
// for the session it was given to: every change of the page's token (a
// login, a logout, the end of the session) lets every kept answer go.
interface Kept {
  etag: string;
  // Until the answer is parsed; its value then stands for it.
  text: string;
  value?: { of: unknown };
}

// Enough for every list a screen polls and the detail views opened lately.
export const KEPT_ANSWERS = 48;
const kept = new Map<string, Kept>();
onTokenChange(() => kept.clear());

// A plain GET: asked with the kept answer's validator; a 304 gives the kept
// answer, a 200 with a validator is kept in its place.
async function sendRead(url: string, headers: Record<string, string>, token: string | null): Promise<Reply> {
  const known = kept.get(url);
  const asked = known ? { ...headers, 'If-None-Match': known.etag } : headers;
  const response = await send(url, 'GET', asked);
  if (response.status === 304 && known) {
    // Read to its (empty) end, so that the browser counts the call as done
    // rather than cancelled.
    await response.arrayBuffer().catch(() => undefined);
    // Used last, so dropped last.
    kept.delete(url);
    kept.set(url, known);
    return { ok: true, status: 200, text: known.text, kept: known };
  }
  const reply = response.ok
    ? await replyOf(response)
    : await replyOf(response).catch(() => ({ ok: false, status: response.status, text: '' }));
  const etag = response.headers.get('ETag');
  if (!reply.ok || !etag || getToken() !== token) {
    kept.delete(url);
    return reply;
  }
  const entry: Kept = { etag, text: reply.text };
  kept.delete(url);
  kept.set(url, entry);
  while (kept.size > KEPT_ANSWERS) kept.delete(kept.keys().next().value!);
  return { ...reply, kept: entry };
}

async function replyOf(response: Response): Promise<Reply> {
  return { ok: response.ok, status: response.status, text: await response.text() };
}

function parseBody(text: string): unknown {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function valueOf(reply: Reply): unknown {
  const entry = reply.kept;
  if (!entry) return parseBody(reply.text);
  if (!entry.value) {
    entry.value = { of: parseBody(entry.text) };
    entry.text = '';
  }
  return entry.value.of;
}

function takeEarly(url: string, token: string | null): Promise<Reply> | undefined {
  const early = earlyCalls.get(url);
  if (!early) return undefined;
  if (early.token !== token || Date.now() - early.at > EARLY_CALL_MS) {
    earlyCalls.delete(url);
    return undefined;
  }
  early.taken = true;
  if (early.answered) earlyCalls.delete(url);
  return early.reply;
}

export async function request<T>(method: string, path: string, options: Options = {}): Promise<T> {
  const read = method === 'GET';
  if (!read) {
    const key = options.write && keyForWrite(method, path, options.write);
    for (let sent = 1; ; sent++) {
      if (sessionEnded() && !OPENS_SESSION.has(`${method} ${path}`)) {
        noteWriteRefused();
        throw new ApiError(401, null, 'HTTP 401', true);
      }
      try {
        return await requestOnce<T>(method, path, options, key);
      } catch (e) {
        const wait = lostAnswerPause(e, sent, key !== undefined);
        if (wait === null) throw e;
        await pause(wait);
      }
    }
  }
  for (;;) {
    // A read waits only while a session has ended, so a call started early
    // still begins its request at once.
    if (sessionEnded() && !(await nextSession())) throw new ApiError(401, null, 'HTTP 401', true);
    try {
      return await requestOnce<T>(method, path, options);
    } catch (e) {
      if (!(e instanceof ApiError && e.sessionEnded)) throw e;
    }
  }
}

async function requestOnce<T>(method: string, path: string, options: Options, key?: string): Promise<T> {
  const given = options.body instanceof Promise ? await options.body : options.body;
  const headers: Record<string, string> = {};
  const token = getToken();
  if (token) headers.Authorization = 'Bearer ' + token;
  if (key !== undefined) headers['Idempotency-Key'] = `"${key}"`;
  let body: string | Blob | undefined;
  if (given !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = given instanceof Blob ? given : JSON.stringify(given);
  }
  if (options.write?.version !== undefined) headers['If-Match'] = `"${options.write.version}"`;
  const url = buildUrl(path, options.query);
  const plainGet = method === 'GET' && body === undefined && !options.bytes;
  if (!plainGet) earlyCalls.clear();

  if (collecting) {
    if (plainGet && !earlyCalls.has(url)) {
      const early: EarlyCall = { token, at: Date.now(), answered: false, taken: false, reply: sendRead(url, headers, token) };
      const answered = () => {
        early.answered = true;
        if (early.taken && earlyCalls.get(url) === early) earlyCalls.delete(url);
      };
      early.reply.then(answered, answered);
      earlyCalls.set(url, early);
    }
    // Its caller only wanted the request started.
    return new Promise<T>(() => undefined);
  }

  const early = plainGet ? takeEarly(url, token) : undefined;
  if (early) return handle<T>(await early, method, path, token);
  if (plainGet) return handle<T>(await sendRead(url, headers, token), method, path, token);

  const response = await send(url, method, headers, body);
  if (!response.ok)
    return handle<T>(await replyOf(response).catch(() => ({ ok: false, status: response.status, text: '' })), method, path, token);
  if (options.bytes) return new Uint8Array(await response.arrayBuffer()) as T;
  return handle<T>(await replyOf(response), method, path, token);
}

function handle<T>(reply: Reply, method: string, path: string, token: string | null): T {
  if (!reply.ok) {
    const ended = reply.status === 401 && token !== null && !KEEPS_SESSION_ON_401.has(`${method} ${path}`);
    // A 401 to a token already replaced by a new login ends nothing.
    const current = getToken() === token;
    if (ended && method !== 'GET' && (current || sessionEnded())) noteWriteRefused();
    if (ended && current) endSession();
    throw new ApiError(reply.status, parseBody(reply.text), `HTTP ${reply.status}`, ended);
  }
  return valueOf(reply) as T;
}

export const apiClient = {
  get: <T>(path: string, query?: Query) => request<T>('GET', path, { query }),
  post: <T>(path: string, body: unknown, write: Write) => request<T>('POST', path, { body, write }),
  put: <T>(path: string, body: unknown, write: Write) => request<T>('PUT', path, { body, write }),
  delete: <T>(path: string, write: Write) => request<T>('DELETE', path, { write }),
  // A login or recovery: it opens a session and is not done once (the
  // server keeps no answer that holds a token), so it carries no key.
  openSession: <T>(path: string, body: unknown) => request<T>('POST', path, { body }),
  bytes: (path: string) => request<Uint8Array>('GET', path, { bytes: true }),
};

// Lists: a missing or empty reply is an empty list.
export async function list<T>(path: string, query?: Query): Promise<T[]> {
  const reply = await apiClient.get<unknown>(path, query);
  return Array.isArray(reply) ? (reply as T[]) : [];
}

export const enc = encodeURIComponent;

// The server's own German text when its error body carries one, the desktop
// program's when it refused (a dialog, a file it could not write), else the
// screen's fallback; for a call the end of the session refused, that it was
// not carried out.
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof ApiError && error.sessionEnded) return SESSION_ENDED_TEXT;
  if (error instanceof ApiError && error.body && typeof error.body === 'object') {
    const text = (error.body as { error?: unknown }).error;
    if (typeof text === 'string' && text) return text;
  }
  return refusalText(error, fallback);
}

// A write refused because the record is no longer as the page showed it:
// someone (a colleague, the partner) changed it meanwhile, or deleted it.
// `text` is the server's German sentence, which names who and when where
// the server knows it; `currentVersion` is the version the record has now.
export interface Conflict {
  kind: 'changed' | 'deleted';
  text: string;
  currentVersion: string | null;
  changedBy: string | null;
}

const CONFLICT_FALLBACK = { changed: 'Inzwischen geändert.', deleted: 'Inzwischen gelöscht.' } as const;

export function conflictOf(error: unknown): Conflict | null {
  if (!(error instanceof ApiError) || error.status !== 409 || !error.body || typeof error.body !== 'object') return null;
  const body = error.body as { error?: unknown; conflict?: unknown; current_updated_at?: unknown; changed_by?: unknown };
  if (body.conflict !== 'changed' && body.conflict !== 'deleted') return null;
  const text = (value: unknown) => (typeof value === 'string' && value ? value : null);
  return {
    kind: body.conflict,
    text: text(body.error) ?? CONFLICT_FALLBACK[body.conflict],
    currentVersion: text(body.current_updated_at),
    changedBy: text(body.changed_by),
  };
}
