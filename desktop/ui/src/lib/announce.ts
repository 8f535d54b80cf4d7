// What the page says aloud once it is done: a save, a send, a removal. The
// frame's one polite live region (components/Announcer) is the only
// listener; whoever finished something says it here and needs no region of
// its own.
type Listener = (text: string) => void;

const listeners = new Set<Listener>();

export function announce(text: string): void {
  for (const listener of listeners) listener(text);
}

export function onAnnounce(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
