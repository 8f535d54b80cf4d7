// The sidebar's search: once no menu entry matches a query of two or more
// characters, the server is asked 250 ms after the last keystroke. An answer
// that arrives after a newer keystroke is dropped; a failure counts as no result.
import { searchApi } from '../../api/orders';
import type { SearchResult } from '../../api/types';
import { useResource } from '../../hooks/useResource';

export const SEARCH_DELAY_MS = 250;

export function useGlobalSearch(query: string, menuMatches: boolean) {
  const text = query.trim();
  const search = useResource<SearchResult>(() => searchApi.search(text), [text], {
    enabled: !menuMatches && text.length >= 2,
    delayMs: SEARCH_DELAY_MS,
  });
  const result = search.error ? null : (search.data ?? null);
  return { result, clear: search.clear };
}
