// Where the server is and which session the page holds. Both live in the page's
// local storage so they survive a restart of the program.
//
// A session that ends while the page is open (the server answers 401 to the
// token: the idle limit, a restarted server) keeps the page: `endSession`
// removes the token and tells `onSessionEnd`'s listeners, which show the
// login over the page; a write it refused is noted (`noteWriteRefused`), so
// that the login says it was not carried out. Reads wait for the next login (`nextSession`). That
// login either resumes the page (`resumeSession`, the same user: the waiting
// reads go on with the new token) or starts afresh (`setToken`: they are
// refused, and the caller drops what the previous user typed).

const SERVER_URL_KEY = 'serverUrl';
const TOKEN_KEY = 'token';
const FALLBACK_SERVER_URL = 'https://localhost:8091/api';

function withoutTrailingSlash(url: string): string {
  return url.endsWith('/') ? url.slice(0, -1) : url;
}

export function getServerUrl(): string {
  const stored = localStorage.getItem(SERVER_URL_KEY);
  const url = stored ?? (import.meta.env.VITE_DEFAULT_SERVER_URL || FALLBACK_SERVER_URL);
  return withoutTrailingSlash(url);
}

export function setServerUrl(url: string): void {
  localStorage.setItem(SERVER_URL_KEY, withoutTrailingSlash(url));
}

export function getToken(): string | null {
  return localStorage.getItem(TOKEN_KEY);
}

let ended = false;
let waiting: ((resumed: boolean) => void)[] = [];
const endListeners = new Set<() => void>();
// Whether a write (a save, a sending) met the end of the session and was
// not carried out, since the last login: only then does the login over the
// page say so.
let writeRefused = false;
const refusedListeners = new Set<() => void>();
// The e-mail of the logged-in user, in memory only; null while unknown.
let user: string | null = null;

function settle(resumed: boolean): void {
  if (!ended) return;
  ended = false;
  writeRefused = false;
  const waiters = waiting;
  waiting = [];
  for (const go of waiters) go(resumed);
}

export function setToken(token: string): void {
  localStorage.setItem(TOKEN_KEY, token);
  settle(false);
}

export function clearToken(): void {
  localStorage.removeItem(TOKEN_KEY);
}

export function endSession(): void {
  clearToken();
  if (ended) return;
  ended = true;
  for (const listener of [...endListeners]) listener();
}

export function sessionEnded(): boolean {
  return ended;
}

export function noteWriteRefused(): void {
  if (writeRefused) return;
  writeRefused = true;
  for (const listener of [...refusedListeners]) listener();
}

export function writeRefusedAtEnd(): boolean {
  return writeRefused;
}

// Returns the function that stops listening.
export function onWriteRefused(listener: () => void): () => void {
  refusedListeners.add(listener);
  return () => void refusedListeners.delete(listener);
}

// Returns the function that stops listening.
export function onSessionEnd(listener: () => void): () => void {
  endListeners.add(listener);
  return () => void endListeners.delete(listener);
}

// True at once while no session has ended; otherwise once the next login
// resumed the page, false when it started afresh.
export function nextSession(): Promise<boolean> {
  if (!ended) return Promise.resolve(true);
  return new Promise((resolve) => waiting.push(resolve));
}

export function resumeSession(token: string): void {
  localStorage.setItem(TOKEN_KEY, token);
  settle(true);
}

export function sessionUser(): string | null {
  return user;
}

export function setSessionUser(email: string | null): void {
  user = email === null ? null : email.trim().toLowerCase();
}
