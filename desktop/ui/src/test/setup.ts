import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

// jsdom's own style sheet gives <bdi> no display, so accessible names worked
// out from content put a blank around each isolated name ("Klein , Clara"),
// which no browser does: there, as here now, it is inline.
const inline = document.createElement('style');
inline.textContent = 'bdi { display: inline; }';
document.head.appendChild(inline);

afterEach(() => {
  cleanup();
  localStorage.clear();
});
