// @vitest-environment node
// The lint's hold on the machine's time zone, through the project's own
// configuration: the engine's local clock is refused everywhere but in the
// module that owns the organisation's zone.
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: fileURLToPath(new URL('..', import.meta.url)) });
const restricted = async (code, filePath) =>
  (await eslint.lintText(code, { filePath }))[0].messages.filter((m) => m.ruleId === 'no-restricted-syntax').length;

describe('the machine\'s time zone', () => {
  it.each([
    ['a local getter', 'export const h = new Date().getHours();', 1],
    ['a local setter', 'const d = new Date(); d.setHours(23, 59); export default d;', 1],
    ['the local constructor', 'export const d = new Date(2027, 2, 28);', 1],
    ['a formatter without a zone', "export const f = new Intl.DateTimeFormat('de-DE');", 1],
    ['the zone offset', 'export const o = new Date().getTimezoneOffset();', 1],
    ['a local date text', 'export const t = new Date().toLocaleDateString();', 1],
    ['UTC getters', 'export const h = new Date(0).getUTCHours() + Date.UTC(2027, 2, 28);', 0],
    ['a moment from a text or a number', "export const d = [new Date('2027-03-28T01:00:00Z'), new Date(0), Date.now()];", 0],
  ])('%s in a screen: %d finding(s)', async (_name, code, findings) => {
    expect(await restricted(code, 'src/screens/calendar/probe.ts')).toBe(findings);
  });

  it('the Berlin-time module alone may use them', async () => {
    const code = "export const f = [new Intl.DateTimeFormat('de-DE'), new Date(2027, 2, 28).getHours()];";
    expect(await restricted(code, 'src/lib/berlinTime.ts')).toBe(0);
    expect(await restricted(code, 'src/lib/calendar.ts')).toBe(3);
  });
});
