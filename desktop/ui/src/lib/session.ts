// Where the server is and which session the page holds. Both live in the page's
// local storage so they survive a restart of the program.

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

export function setToken(token: string): void {
  localStorage.setItem(TOKEN_KEY, token);
}

export function clearToken(): void {
  localStorage.removeItem(TOKEN_KEY);
}

// The start-up probe after the reload finds no token and shows the login.
export function resetSession(): void {
  clearToken();
  window.location.reload();
}
