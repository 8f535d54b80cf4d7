// The page's one polite live region: what lib/announce says is read out
// after what the screen reader is saying now. Each text is a new node, so
// the same words said twice ("Gespeichert." after a second save) are read
// twice. The last text stays until the next, for whoever reads it later.
import { useEffect, useState } from 'react';
import { onAnnounce } from '../lib/announce';

export function Announcer() {
  const [said, setSaid] = useState({ text: '', round: 0 });
  useEffect(() => {
    const stopListening = onAnnounce((text) => setSaid((s) => ({ text, round: s.round + 1 })));
    return stopListening;
  }, []);
  return (
    <div role="status" aria-live="polite" aria-atomic="true" className="sr-only" data-announcer="">
      {said.text && <span key={said.round}>{said.text}</span>}
    </div>
  );
}
