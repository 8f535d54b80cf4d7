// A screen that has just changed what a sidebar counter counts (a thread
// read, a proposal decided) asks the frame to count again at once instead of
// waiting for its next 15 s poll.
const EVENT = 'veltrano-badges-stale';

export function requestBadgeRefresh(): void {
  window.dispatchEvent(new Event(EVENT));
}

export function onBadgeRefresh(listener: () => void): () => void {
  window.addEventListener(EVENT, listener);
  return () => window.removeEventListener(EVENT, listener);
}
