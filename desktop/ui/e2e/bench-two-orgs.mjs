// Start time of the two-organisation fixture (relay, two servers, set-up,
// pairing, shared patients and B's decisions back at A), as the median of
// several starts, beside two bare servers started and set up in parallel in
// the same run: the part no fixture can save.
//   KERNHALLE_BIN=... TEST_RELAY_BIN=... node e2e/bench-two-orgs.mjs [runs]
import { rmSync } from 'node:fs';
import { dirname } from 'node:path';
import { median } from './bench-support.mjs';
import { setUpOrganisation, startKernhalle } from './support.mjs';
import { start } from './two-orgs.mjs';

const runs = Number(process.argv[2] || 5);

async function bare() {
  const servers = await Promise.all([startKernhalle(), startKernhalle()]);
  await Promise.all(servers.map((s) => setUpOrganisation(s)));
  return servers;
}

const baseline = [];
const fixture = [];
for (let i = 0; i < runs; i++) {
  let t = performance.now();
  const servers = await bare();
  baseline.push(performance.now() - t);
  await Promise.all(servers.map((s) => s.stop()));
  servers.forEach((s) => rmSync(dirname(s.dataDir), { recursive: true, force: true }));

  t = performance.now();
  const fx = await start();
  fixture.push(performance.now() - t);
  await fx.stop();
}
console.log(`runs per figure:                      ${runs}`);
console.log(`two bare servers started, set up:     ${median(baseline).toFixed(0)} ms (median)`);
console.log(`two organisations ready (fixture):    ${median(fixture).toFixed(0)} ms (median, slowest ${Math.max(...fixture).toFixed(0)} ms)`);
console.log(`target:                               < 15000 ms`);
