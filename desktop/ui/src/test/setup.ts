// What every Vitest file of the interface starts from: for the files that
// render, a DOM that reads like a browser's, patient waits, and a clean page
// and storage after each test.
import { afterEach } from 'vitest';

// Files of rules and texts run without a page (`@vitest-environment node`),
// which spares each of them about a second of building a DOM.
if (typeof document !== 'undefined') {
  const { cleanup, configure } = await import('@testing-library/react');

  // jsdom's own style sheet gives <bdi> no display, so accessible names worked
  // out from content put a blank around each isolated name ("Klein , Clara"),
  // which no browser does: there, as here now, it is inline.
  const inline = document.createElement('style');
  inline.textContent = 'bdi { display: inline; }';
  document.head.appendChild(inline);

  // How long waitFor and findBy* wait for a condition before they give up. Their
  // own second is less than a machine running other tests beside this one may
  // take to read a picked file in jsdom; no test reads a speed from it.
  configure({ asyncUtilTimeout: 10_000 });

  // The page's session token lives in its memory beside the stored one.
  const { clearToken } = await import('../lib/session');

  afterEach(() => {
    cleanup();
    clearToken();
    localStorage.clear();
  });
}
