// Says when a record on screen was replaced by a later version that the
// screen's own actions did not make: someone else (a colleague, the partner)
// changed it while it was shown. `version` is the shown record's `updated_at`;
// `describe` words the change from what is on screen now (none: nothing is
// said). An own action announces itself with `mine` — with the version its
// reply gave, or without one for the next change that arrives.
import { useEffect, useRef, useState } from 'react';
import { isNewer } from '../lib/versions';

export function useSeenChange(version: string | undefined, describe: (() => string) | null) {
  const words = useRef(describe);
  words.current = describe;
  const own = useRef(new Set<string>());
  const ownNext = useRef(false);
  const before = useRef<string | undefined>(undefined);
  const [seen, setSeen] = useState<string | null>(null);
  useEffect(() => {
    const last = before.current;
    if (!version) return;
    before.current = version;
    if (!last || !isNewer(version, last)) return;
    if (own.current.has(version) || ownNext.current) {
      ownNext.current = false;
      return;
    }
    if (words.current) setSeen(words.current());
  }, [version]);
  return {
    seen,
    clear: () => setSeen(null),
    mine: (made?: string) => {
      if (made) own.current.add(made);
      else ownNext.current = true;
    },
  };
}
