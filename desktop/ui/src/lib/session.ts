// Where the server is and which session the page holds. The address and the
// token of the last login live in the page's local storage, so they survive
// a restart of the program; a page opened takes the stored token as its own.
//
// A page speaks only for the session it was opened (or last logged in)
// with: it keeps that token in its memory and sends no other. When another
// page of the program stores another token or removes it (a login or a
// logout in another tab or window), this page's session ends at once, as
// it does when the server answers 401 to the token (the idle limit, a
// restarted server): `endSession` forgets the page's token and tells
// `onSessionEnd`'s listeners, which show the login over the page; a write
// it refused is noted (`noteWriteRefused`), so that the login says it was
// not carried out. Reads wait for the next login (`nextSession`). That
// login either resumes the page (`resumeSession`, the same user: the
// waiting reads go on with the new token) or starts afresh (`setToken`:
// they are refused, and the caller drops what the previous user typed).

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

// The page's token; undefined until the page first asks for it, when it
// takes the stored one and starts to hear of the other pages' changes.
let token: string | null | undefined;

function ownToken(): string | null {
  if (token === undefined) {
    token = localStorage.getItem(TOKEN_KEY);
    window.addEventListener('storage', onOtherPage);
  }
  return token;
}

export function getToken(): string | null {
  return ownToken();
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

// Told whenever the page's token is replaced or forgotten: what the page
// keeps of a session's answers goes with it.
const tokenListeners = new Set<() => void>();

function tokenChanged(): void {
  for (const listener of [...tokenListeners]) listener();
}

// Returns the function that stops listening.
export function onTokenChange(listener: () => void): () => void {
  tokenListeners.add(listener);
  return () => void tokenListeners.delete(listener);
}

function holdToken(next: string): void {
  ownToken();
  token = next;
  localStorage.setItem(TOKEN_KEY, next);
  tokenChanged();
}

export function setToken(next: string): void {
  holdToken(next);
  settle(false);
}

// Forgets the page's token, and the stored one when it is the same: a token
// another page stored meanwhile is that page's.
export function clearToken(): void {
  const own = ownToken();
  if (own !== null && localStorage.getItem(TOKEN_KEY) === own) localStorage.removeItem(TOKEN_KEY);
  token = null;
  tokenChanged();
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

export function resumeSession(next: string): void {
  holdToken(next);
  settle(true);
}

// Another page's login or logout: the stored token is no longer this page's.
// (The event comes only from other pages; `key` null means storage cleared.)
function onOtherPage(e: StorageEvent): void {
  if (e.key !== TOKEN_KEY && e.key !== null) return;
  if (token && localStorage.getItem(TOKEN_KEY) !== token) endSession();
}

export function sessionUser(): string | null {
  return user;
}

export function setSessionUser(email: string | null): void {
  user = email === null ? null : email.trim().toLowerCase();
}
