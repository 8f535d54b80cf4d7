// Routing in the URL fragment: "#/anfrage/42?x=1" is the path "/anfrage/42"
// with the query "x=1". A navigation may carry a state (for example the draft
// a wizard opens with); it lives in the history entry, not in the address, so
// a reload or a typed address comes without it.
export interface Location {
  path: string;
  query: URLSearchParams;
  state: unknown;
}

// What the route table hands the screen it shows: the path's parameters, the
// query and the state of the location, and the organisation's name.
export interface ScreenProps {
  params: Record<string, string>;
  query: URLSearchParams;
  state: unknown;
  orgName: string | null;
}

export function currentLocation(): Location {
  const fragment = window.location.hash.replace(/^#/, '') || '/';
  const [path, query = ''] = fragment.split('?', 2);
  return { path: path || '/', query: new URLSearchParams(query), state: window.history.state ?? null };
}

function announce(): void {
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export function navigate(to: string, state?: unknown): void {
  if (state === undefined) {
    window.location.hash = to;
    return;
  }
  const url = new URL(window.location.href);
  url.hash = to;
  window.history.pushState(state, '', url);
  announce();
}

export function replaceRoute(to: string, state: unknown = null): void {
  const url = new URL(window.location.href);
  url.hash = to;
  window.history.replaceState(state, '', url);
  announce();
}

// "/partner/:id" against "/partner/7" gives { id: "7" }; no match gives null.
export function matchRoute(pattern: string, path: string): Record<string, string> | null {
  const want = pattern.split('/');
  const have = path.split('/');
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(':')) {
      if (!have[i]) return null;
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}
