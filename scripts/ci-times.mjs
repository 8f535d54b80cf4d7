#!/usr/bin/env node
// Runs what .ci/run runs, the steps that .ci/steps lists (the fuzz and
// benchmark builds beside the tests, as there), with the fetch, the
// configuration and the build that the first of them does measured on their
// own before it, and prints where the time went: configure, the compile (its
// ten slowest objects), the links, each test group, the floor checks, the
// fuzz and benchmark builds and the fuzz runs. Wall clock and CPU time (user
// + system of every process the step started) per step.
//   scripts/ci-times.mjs              run and report (stops at the first failing step)
//   scripts/ci-times.mjs --fetch-only fetch the packages (npm ci) and report that step alone
//   scripts/ci-times.mjs --report     only report what the build folder holds from an earlier run
// The build folder is $VELTRANO_BUILD_DIR (default build/). A clean run, as
// CI may see it: a fresh clone, `taskset -c 0,1`, CCACHE_DISABLE=1. Where the
// run has no network (a private network namespace, so that its ports
// collide with nobody's), `--fetch-only` goes first outside it; the fetch
// step of the run then finds the packages in place.
// The report also goes to <build>/ci-times.txt.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = resolve(process.env.VELTRANO_BUILD_DIR || join(ROOT, 'build'));
const reportOnly = process.argv.includes('--report');
const fetchOnly = process.argv.includes('--fetch-only');

// The steps of a CI run as .ci/run runs them: name, command, arguments.
const ciSteps = readFileSync(join(ROOT, '.ci/steps'), 'utf8')
  .split('\n')
  .filter((l) => l && !l.startsWith('#'))
  .map((l) => {
    const [name, command] = l.split('\t');
    return { name, command: command.trim().split(/\s+/) };
  });

const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim() || 100);
// CPU seconds of the children this process has waited for.
function childCpu() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[13]) + Number(fields[14])) / TICK;
}

const lines = [];
const out = (s = '') => lines.push(s);
// Rounded to whole seconds before the split, so that 5:59.6 reads 6:00, not 5:60.
const mmss = (s) => {
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};
const row = (name, wall, cpu, note = '') =>
  out(`  ${name.padEnd(34)} ${mmss(wall).padStart(7)} ${cpu === undefined ? '' : mmss(cpu).padStart(7)}  ${note}`.trimEnd());

const steps = [];
function step(name, cmd, args, env = {}) {
  const wallStart = process.hrtime.bigint();
  const cpuStart = childCpu();
  console.error(`== ${name}: ${[cmd, ...args].join(' ')}`);
  const r = spawnSync(cmd, args, { cwd: ROOT, stdio: 'inherit', env: { ...process.env, ...env } });
  const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
  steps.push({ name, wall, cpu: childCpu() - cpuStart, ok: r.status === 0 });
  return r.status === 0;
}

// The entries of a ninja log after its first `skip` ones (and before its
// first `end` ones, if given); without `skip`, those of its last run. A run
// writes its entries as they end, and its clock starts at zero.
function ninjaEntries(log, skip, end) {
  if (!existsSync(log)) return [];
  let entries = readFileSync(log, 'utf8')
    .split('\n')
    .slice(1)
    .filter(Boolean)
    .map((l) => {
      const [start, end, , output] = l.split('\t');
      return { start: Number(start), end: Number(end), output, ms: Number(end) - Number(start) };
    });
  if (skip !== undefined) return entries.slice(skip, end);
  for (let i = entries.length - 1; i > 0; i--) if (entries[i].end < entries[i - 1].end) return entries.slice(i);
  return entries;
}
const lineCount = (f) => (existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean).length - 1 : 0);

function reportBuild(title, entries) {
  if (entries.length === 0) return;
  // A custom command with several outputs appears once per output.
  const seen = new Set();
  entries = entries.filter((e) => {
    const key = `${e.start}-${e.end}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  const sum = (list) => list.reduce((s, e) => s + e.ms, 0) / 1000;
  const span = (Math.max(...entries.map((e) => e.end)) - Math.min(...entries.map((e) => e.start))) / 1000;
  const objects = entries.filter((e) => /\.(o|obj)$/.test(e.output));
  const archives = entries.filter((e) => e.output.endsWith('.a'));
  const rest = entries.filter((e) => !objects.includes(e) && !archives.includes(e));
  out(`${title}: ${mmss(span)} Wanduhr`);
  row(`Übersetzen (${objects.length} Objekte)`, sum(objects), undefined, 'Summe der Einzelzeiten');
  for (const e of [...objects].sort((a, b) => b.ms - a.ms).slice(0, 10)) row(`    ${e.output.replace(/^.*CMakeFiles\//, '')}`, e.ms / 1000);
  row(`Archive (${archives.length})`, sum(archives));
  row(`Binden und Weiteres (${rest.length})`, sum(rest), undefined, 'Summe der Einzelzeiten');
  for (const e of [...rest].sort((a, b) => b.ms - a.ms).slice(0, 10)) row(`    ${e.output.replace(/^.*\/build\//, '')}`, e.ms / 1000);
}

// Seconds per test of the last ctest run, from its log; where the log holds
// none (a later `ctest -N` rewrote it), ctest's running means per test.
function testTimes() {
  const times = new Map();
  const log = join(BUILD, 'Testing/Temporary/LastTest.log');
  let current = null;
  if (existsSync(log)) {
    for (const l of readFileSync(log, 'utf8').split('\n')) {
      let m = l.match(/^\d+\/\d+ Test: (.*)$/);
      if (m) current = m[1];
      m = l.match(/^Test time =\s*([\d.]+) sec/);
      if (m && current) {
        times.set(current, Number(m[1]));
        current = null;
      }
    }
  }
  const costs = join(BUILD, 'Testing/Temporary/CTestCostData.txt');
  if (times.size === 0 && existsSync(costs)) {
    for (const l of readFileSync(costs, 'utf8').split('\n')) {
      if (l === '---') break;
      const m = l.match(/^(\S+) \d+ ([\d.]+)$/);
      if (m) times.set(m[1], Number(m[2]));
    }
  }
  return times;
}

// Tests by group: a browser or other single test by its name, a test of a
// gtest program by its program.
function reportTests() {
  const times = testTimes();
  if (times.size === 0) return;
  const list = spawnSync('ctest', ['--test-dir', BUILD, '--show-only=json-v1'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const program = new Map();
  try {
    for (const t of JSON.parse(list.stdout).tests) {
      const exe = basename(t.command?.[0] ?? '');
      program.set(t.name, ['cmake', 'node', ''].includes(exe) ? t.name : exe);
    }
  } catch {
    // Without the list every test stands alone.
  }
  const groups = new Map();
  for (const [name, time] of times) {
    const g = program.get(name) ?? name;
    const entry = groups.get(g) ?? { time: 0, count: 0 };
    entry.time += time;
    entry.count += 1;
    groups.set(g, entry);
  }
  const total = [...groups.values()].reduce((s, g) => s + g.time, 0);
  out(`Testgruppen (Summe der Testzeiten ${mmss(total)}; nebeneinander laufen sie kürzer):`);
  for (const [g, e] of [...groups].sort((a, b) => b[1].time - a[1].time)) row(`    ${g}${e.count > 1 ? ` (${e.count})` : ''}`, e.time);
}

function reportFuzz() {
  const dir = join(BUILD, 'fuzz');
  if (!existsSync(dir)) return;
  const runs = readdirSync(dir).filter((f) => f.endsWith('_fuzz.log'));
  if (runs.length) out(`Fuzz-Läufe: ${runs.length} Ziele`);
}

const ninjaLog = join(BUILD, '.ninja_log');
const fuzzLog = join(BUILD, 'fuzz', '.ninja_log');
let mainSkip;
let benchSkip;
let fuzzSkip;
// Where the main build ends in its log, and the benchmarks' build beside the tests begins.
const mainBuilt = () => {
  benchSkip = lineCount(ninjaLog);
  return true;
};
let ok = true;
if (!reportOnly) {
  mainSkip = lineCount(ninjaLog);
  fuzzSkip = lineCount(fuzzLog);
  const build = { VELTRANO_BUILD_DIR: BUILD };
  ok =
    step('Pakete holen (npm ci)', './scripts/setup.sh', [], { ...build, VELTRANO_FETCH_ONLY: '1' }) &&
    (fetchOnly ||
      ((existsSync(join(BUILD, 'build.ninja')) ||
        step('Konfigurieren', 'cmake', ['-S', ROOT, '-B', BUILD, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'])) &&
    step('Bauen (scripts/setup.sh)', './scripts/setup.sh', [], build) &&
    mainBuilt() &&
    ciSteps.every(({ name, command: [cmd, ...args] }) => step(name, cmd, args, build))));
}

out(`Wo die Zeit bleibt (${BUILD}, ${spawnSync('nproc', { encoding: 'utf8' }).stdout.trim()} Kerne):`);
if (steps.length) {
  out(`  ${'Schritt'.padEnd(34)} ${'Wanduhr'.padStart(7)} ${'CPU'.padStart(7)}`);
  for (const s of steps) row(s.name + (s.ok ? '' : ' (FEHLGESCHLAGEN)'), s.wall, s.cpu);
  row('Zusammen', steps.reduce((a, s) => a + s.wall, 0), steps.reduce((a, s) => a + s.cpu, 0));
}
out();
reportBuild('Bau', ninjaEntries(ninjaLog, mainSkip, benchSkip));
out();
reportTests();
out();
reportBuild('Bau der Fuzz-Ziele (neben den Tests)', ninjaEntries(fuzzLog, fuzzSkip));
if (benchSkip !== undefined) {
  out();
  reportBuild('Bau der Benchmarks (neben den Tests)', ninjaEntries(ninjaLog, benchSkip));
}
reportFuzz();
const text = lines.join('\n') + '\n';
process.stdout.write(text);
if (existsSync(BUILD)) writeFileSync(join(BUILD, 'ci-times.txt'), text);
process.exit(ok ? 0 : 1);
