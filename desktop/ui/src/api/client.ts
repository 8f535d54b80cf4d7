// The page's one HTTP client. Every call takes the server address and the
// session token afresh, so a changed address or a new login applies to the next
// call; a 401 while a token is held ends the session and reloads the page.
import { getServerUrl, getToken, resetSession } from '../lib/session';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    message: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export type Query = Record<string, string | number | boolean | null | undefined>;

interface Options {
  query?: Query;
  body?: unknown;
  bytes?: boolean;
}

// A wrong password when switching two-factor codes off answers 401 as well;
// the user is still logged in and the screen shows the refusal.
const KEEPS_SESSION_ON_401 = new Set(['POST /mfa/disable']);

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

async function send(url: string, method: string, headers: Record<string, string>, body?: string): Promise<Response> {
  try {
    return await fetch(url, { method, headers, body });
  } catch (e) {
    throw new ApiError(0, null, e instanceof Error ? e.message : String(e));
  }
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
  const headers: Record<string, string> = {};
  const token = getToken();
  if (token) headers.Authorization = 'Bearer ' + token;
  let body: string | undefined;
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.body);
  }
  const url = buildUrl(path, options.query);
  const plainGet = method === 'GET' && body === undefined && !options.bytes;
  if (!plainGet) earlyCalls.clear();

  if (collecting) {
    if (plainGet && !earlyCalls.has(url)) {
      const early: EarlyCall = { token, at: Date.now(), answered: false, taken: false, reply: send(url, method, headers).then(replyOf) };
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
  if (early) return handle<T>(await early, method, path);

  const response = await send(url, method, headers, body);
  if (!response.ok) return handle<T>(await replyOf(response).catch(() => ({ ok: false, status: response.status, text: '' })), method, path);
  if (options.bytes) return new Uint8Array(await response.arrayBuffer()) as T;
  return handle<T>(await replyOf(response), method, path);
}

function handle<T>(reply: Reply, method: string, path: string): T {
  if (!reply.ok) {
    if (reply.status === 401 && getToken() && !KEEPS_SESSION_ON_401.has(`${method} ${path}`)) {
      resetSession();
    }
    throw new ApiError(reply.status, parseBody(reply.text), `HTTP ${reply.status}`);
  }
  return parseBody(reply.text) as T;
}

export const apiClient = {
  get: <T>(path: string, query?: Query) => request<T>('GET', path, { query }),
  post: <T>(path: string, body?: unknown) => request<T>('POST', path, { body }),
  put: <T>(path: string, body?: unknown) => request<T>('PUT', path, { body }),
  delete: <T>(path: string) => request<T>('DELETE', path),
  bytes: (path: string) => request<Uint8Array>('GET', path, { bytes: true }),
};

// Lists: a missing or empty reply is an empty list.
export async function list<T>(path: string, query?: Query): Promise<T[]> {
  const reply = await apiClient.get<unknown>(path, query);
  return Array.isArray(reply) ? (reply as T[]) : [];
}

export const enc = encodeURIComponent;

// The server's own German text when its error body carries one, else the
// screen's fallback.
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof ApiError && error.body && typeof error.body === 'object') {
    const text = (error.body as { error?: unknown }).error;
    if (typeof text === 'string' && text) return text;
  }
  return fallback;
}
