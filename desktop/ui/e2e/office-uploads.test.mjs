// An office at full work, in Debian's Chromium against care service A and
// practice B of two-orgs.mjs: eight people of one care service store a
// patient with a 15 MiB letter at once beside colleagues loading lists.
// It runs alone (RUN_SERIAL): what it measures is the office's own load, not
// that of other suites' browsers beside it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { eventually } from './two-orgs.mjs';
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileAt, filesOnDisk, ok, openOrders, screensOnTwoOrgs } from './orders-support.mjs';

let browser;
let fx;

screensOnTwoOrgs((started) => ({ browser, fx } = started));

const button = (scope, name, exact = true) => scope.getByRole('button', { name, exact });
const dialog = (page, name) => page.getByRole('dialog', { name });
const slot = (d, label) => d.getByTestId('document-slot').filter({ hasText: label });

async function patientsAt(org) {
  return ok(org.call('GET', '/patients-all'), 'GET /patients-all');
}

async function fillPatient(d, first, last, dob) {
  await d.getByLabel('Vorname').fill(first);
  await d.getByLabel('Nachname').fill(last);
  await d.getByRole('textbox', { name: 'Geburtsdatum' }).fill(dob);
}

describe('an office at full work', () => {
  // An office at full work: eight people of one care service, all from one
  // address, each store a new patient with a letter of the largest size at
  // the same moment, while two colleagues load their lists again and again.
  // How long eight such saves, and their letters' way to the practice, may
  // take together on a slow machine.
  const SAVES_TAKE_MS = 600_000;
  it('eight people store a patient with a 15 MiB letter at once beside two loading lists: all arrive at both sides, nobody is cut off, nothing fails', async () => {
    const people = [];
    for (let i = 1; i <= 10; i++) people.push(await fx.a.addUser({ email: `buero${i}@pflege.example`, name: `Büro ${i}` }));
    const pages = await Promise.all(people.map((p) => openOrders(browser, fx.a, { path: '/versorgung', token: p.token })));
    const failures = [];
    for (const page of pages) {
      page.on('response', (r) => r.status() >= 500 && failures.push(`${r.status()} ${r.url()}`));
      page.on('requestfailed', (r) => failures.push(`${r.failure()?.errorText} ${r.url()}`));
    }
    const [writers, readers] = [pages.slice(0, 8), pages.slice(8)];
    // Whole letters, each with its end, exactly 15 MiB.
    const letters = writers.map(() => Buffer.concat([Buffer.from('%PDF-1.7\n'), randomBytes(15 * 1024 * 1024 - 16), Buffer.from('\n%%EOF\n')]));
    const letterFiles = filesOnDisk(...letters.map((buffer, i) => ({ name: `brief-${i + 1}.pdf`, buffer })));
    const dialogs = [];
    for (const [i, page] of writers.entries()) {
      await button(page, 'Einzelpatient hinzufügen').click();
      const d = dialog(page, 'Neuen Patienten hinzufügen');
      await fillPatient(d, `Person${i + 1}`, 'Bürotag', '03.04.1944');
      await slot(d, 'Arztbrief').locator('input[type=file]').setInputFiles(letterFiles[i]);
      await slot(d, 'Arztbrief').getByText(`brief-${i + 1}.pdf`).waitFor();
      dialogs.push(d);
    }

    let writing = true;
    const loads = readers.map(async (page) => {
      let loaded = 0;
      while (writing) {
        await page.reload();
        // As long as a save beside them may take: a reload waits its turn
        // behind the uploads' writes, which a busy machine stretches.
        await page.getByTestId('care-group').first().waitFor({ timeout: SAVES_TAKE_MS });
        loaded++;
      }
      return loaded;
    });
    await Promise.all(dialogs.map((d) => button(d, 'Speichern').click()));
    await Promise.all(writers.map((page) => page.getByRole('dialog').waitFor({ state: 'detached', timeout: SAVES_TAKE_MS })));
    writing = false;
    assert.ok((await Promise.all(loads)).every((n) => n > 0));
    for (const page of pages) assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(failures, []);

    const stored = (await patientsAt(fx.a)).filter((p) => p.last_name === 'Bürotag');
    assert.equal(stored.length, 8);
    for (const patient of stored) {
      const i = Number(patient.first_name.slice('Person'.length)) - 1;
      const [doc, ...more] = await ok(fx.a.call('GET', `/patients/${patient.id}/documents`), 'documents at A');
      assert.deepEqual([doc.file_name, more.length], [`brief-${i + 1}.pdf`, 0]);
      assert.ok((await fileAt(fx.a, `/patients/${patient.id}/documents/${doc.id}`)).equals(letters[i]), `letter ${i + 1} at A`);
      const mirror = await eventually(async () => (await patientsAt(fx.b)).find((p) => p.remote_ref === patient.remote_ref), {
        what: `patient ${i + 1} at B`,
        timeout: SAVES_TAKE_MS,
      });
      const [there] = await eventually(
        async () => {
          const docs = await ok(fx.b.call('GET', `/patients/${mirror.id}/documents`), 'documents at B');
          return docs.length > 0 && docs;
        },
        { what: `letter ${i + 1} at B`, timeout: SAVES_TAKE_MS },
      );
      assert.ok((await fileAt(fx.b, `/patients/${mirror.id}/documents/${there.id}`)).equals(letters[i]), `letter ${i + 1} at B`);
    }
    await Promise.all(pages.map((page) => page.close()));
    rmSync(dirname(letterFiles[0]), { recursive: true, force: true });
  });
});
