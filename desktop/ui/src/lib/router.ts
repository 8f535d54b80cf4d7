// Routing in the URL fragment: "#/anfrage/42?x=1" is the path "/anfrage/42"
// with the query "x=1".
import { useEffect, useState } from 'react';

export interface Location {
  path: string;
  query: URLSearchParams;
}

export function currentLocation(): Location {
  const fragment = window.location.hash.replace(/^#/, '') || '/';
  const [path, query = ''] = fragment.split('?', 2);
  return { path: path || '/', query: new URLSearchParams(query) };
}

export function navigate(to: string): void {
  window.location.hash = to;
}

export function replaceRoute(to: string): void {
  const url = new URL(window.location.href);
  url.hash = to;
  window.history.replaceState(null, '', url);
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export function useLocation(): Location {
  const [location, setLocation] = useState(currentLocation);
  useEffect(() => {
    const update = () => setLocation(currentLocation());
    window.addEventListener('hashchange', update);
    return () => window.removeEventListener('hashchange', update);
  }, []);
  return location;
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
      params[want[i].slice(1)] = decodeURIComponent(have[i]);
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}
