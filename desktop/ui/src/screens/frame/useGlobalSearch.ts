// The sidebar's search: once no menu entry matches a query of two or more
// characters, the server is asked 250 ms after the last keystroke. An answer
// that arrives after a newer keystroke is dropped.
import { useEffect, useRef, useState } from 'react';
import { searchApi } from '../../api/orders';
import type { SearchResult } from '../../api/types';

export const SEARCH_DELAY_MS = 250;

export function useGlobalSearch(query: string, menuMatches: boolean) {
  const [result, setResult] = useState<SearchResult | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    const text = query.trim();
    if (menuMatches || text.length < 2) {
      setResult(null);
      return;
    }
    const timer = setTimeout(() => {
      searchApi.search(text).then(
        (reply) => {
          if (generation.current === mine) setResult(reply);
        },
        () => {
          if (generation.current === mine) setResult(null);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, menuMatches]);

  const clear = () => {
    generation.current++;
    setResult(null);
  };
  return { result, clear };
}
