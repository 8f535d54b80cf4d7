// Load time of the built page in headless Chromium: from navigation to the
// visible login form, the start-up status probe included, as the median of 20
// fresh loads, beside a blank page from the same static server in the same run.
//   KERNHALLE_BIN=... node e2e/bench-load.mjs <dist> [runs]
import { benchArgs, median } from './bench-support.mjs';
import { launchChromium, PAGE_ORIGIN, serveDist, setUpOrganisation, startKernhalle } from './support.mjs';

const { dist, runs } = benchArgs(20);

const server = await startKernhalle();
await setUpOrganisation(server);
const statics = await serveDist(dist);
const browser = await launchChromium();

async function measure(kind) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext();
    await context.addInitScript((u) => localStorage.setItem('serverUrl', u), server.base);
    const page = await context.newPage();
    const started = performance.now();
    if (kind === 'blank') {
      await page.goto(PAGE_ORIGIN + '/blank.html');
      await page.locator('#ready').waitFor();
    } else {
      await page.goto(PAGE_ORIGIN + '/');
      await page.getByLabel('E-Mail').waitFor();
    }
    times.push(performance.now() - started);
    await context.close();
  }
  return times;
}

try {
  await measure('page'); // warm the server's TLS and the browser once
  const blank = await measure('blank');
  const page = await measure('page');
  const b = median(blank);
  const p = median(page);
  console.log(`runs per figure:          ${runs}`);
  console.log(`blank page (median):      ${b.toFixed(1)} ms`);
  console.log(`login form (median):      ${p.toFixed(1)} ms  (status probe included)`);
  console.log(`ratio:                    ${(p / b).toFixed(2)}x  (target <= 10x)`);
} finally {
  await browser.close();
  statics.close();
  await server.stop();
}
