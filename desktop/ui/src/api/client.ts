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

async function readBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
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

  let response: Response;
  try {
    response = await fetch(buildUrl(path, options.query), { method, headers, body });
  } catch (e) {
    throw new ApiError(0, null, e instanceof Error ? e.message : String(e));
  }

  if (!response.ok) {
    const errorBody = await readBody(response).catch(() => null);
    if (response.status === 401 && getToken() && !KEEPS_SESSION_ON_401.has(`${method} ${path}`)) {
      resetSession();
    }
    throw new ApiError(response.status, errorBody, `HTTP ${response.status}`);
  }
  if (options.bytes) return new Uint8Array(await response.arrayBuffer()) as T;
  return (await readBody(response)) as T;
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
