// The export PDF read back with poppler's own tools (pdftotext, pdfinfo,
// pdffonts), as a reader of the file would see it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { exportFileName, type PatientExportReply } from '../api/patients';
import { erzeugePatientExportPdf } from './patientExportPdf';

const work = mkdtempSync(join(tmpdir(), 'export-pdf-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

type Request = PatientExportReply['requests'][number];

function request(over: Partial<Request>): Request {
  return {
    approved_quantity: null, archived_at: null, batch_id: null, catalog_item_id: null,
    created_at: '2026-01-10T09:07:00.000Z', created_by: 'chef@pflege.example', decubitus_grade: null,
    description: null, direction: 'outgoing', duration_from: null, duration_to: null, frequency: null,
    gewaehlte_variante: null, grund: null, heilmittel_leistungen: null, id: 'r', partner_id: 'p1',
    patient_dob: '1941-03-05', patient_first_name: 'Jürgen', patient_last_name: 'von Größe', quantity: null,
    rejection_reason: null, remote_ref: null, request_type: 'prescription', rezept_gruppe: null, status: 'received',
    transport_adresse: null, transport_art: null, transport_begleitperson: null, transport_einrichtung: null,
    transport_regelmaessig: null, transport_rueckfahrt: null, transport_termin: null, transport_ziel: null,
    updated_at: '2026-01-10T09:07:00.000Z', urgency: 'normal', verordnungsart: null, wound_location: null,
    wound_size: null, wound_type: null, medications: [], history: [],
    ...over,
  };
}

const EMPTY: PatientExportReply = {
  automations: [], hausbesuche: [], kalender_termine: [], kommunikation: [], patients: [], requests: [], responsibility: null,
};

function render(reply: PatientExportReply, name: string) {
  const doc = erzeugePatientExportPdf('Jürgen', 'von Größe', '1941-03-05', reply, [{ id: 'p1', name: 'Praxis Dr. Lind' }]);
  const file = join(work, name);
  writeFileSync(file, new Uint8Array(doc.output('arraybuffer')));
  const run = (tool: string, ...args: string[]) => execFileSync(tool, [...args, file, ...(tool === 'pdftotext' ? ['-'] : [])], { encoding: 'utf8' });
  return { text: run('pdftotext', '-layout'), info: run('pdfinfo'), fonts: run('pdffonts') };
}

describe('the patient export PDF', () => {
  const newer = request({
    id: 'b',
    created_at: '2026-03-02T10:00:00.000Z',
    request_type: 'dressing_materials',
    partner_id: 'gone-partner',
    quantity: 0,
    duration_to: '2026-04-30',
    heilmittel_leistungen: '{kaputt',
    description: 'Übergabe an Łucja Şahin, Ștefan → Station 2',
  });
  const older = request({
    id: 'a',
    created_at: '2026-01-10T09:07:00.000Z',
    urgency: 'urgent',
    heilmittel_leistungen: '["wundversorgung","blutzuckermessung"]',
    medications: [
      { medication_name: 'Ibuprofen 400', dosage: '1-0-1', duration: null, frequency: 'täglich', rejection_reason: null, status: 'approved' },
      { medication_name: 'Pantoprazol', dosage: null, duration: null, frequency: null, rejection_reason: null, status: 'rejected' },
    ],
    history: [{ changed_at: '2026-01-11T08:05:00.000Z', changed_by: 'praxis@lind.example', comment: null, old_status: 'received', new_status: 'issued' }],
  });
  const reply: PatientExportReply = {
    ...EMPTY,
    requests: [newer, older],
    automations: [
      {
        id: 'au', patient_first_name: 'Jürgen', patient_last_name: 'von Größe', patient_dob: '1941-03-05', partner_id: 'p1',
        name: 'Verband monatlich', items_json: '[{"art":"dressing_materials","beschreibung":"Saugkompresse","menge":"2"}]',
        intervall_tage: 30, sicherheitsmodus: 'freigabe_erforderlich', status: 'aktiv', naechste_ausfuehrung: '2026-04-01',
        created_by: 'chef@pflege.example', created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
      },
    ],
    responsibility: { primary_employee_email: 'paula@pflege.example', deputy_employee_email: null },
  };

  it('writes head, requests oldest first, their fields and tables, the other records, in an embedded font on A4', () => {
    const { text, info, fonts } = render(reply, 'one.pdf');
    const flat = text.replace(/\s+/g, ' ');
    expect(flat).toContain('Datenschutz-Export');
    expect(flat).toContain('Patient: Jürgen von Größe, geboren am 5.3.1941');
    expect(flat).toMatch(/Erstellt am \d{1,2}\.\d{1,2}\.\d{4} \d\d:\d\d · 2 Anfrage\(n\)/);
    // Oldest first whatever the reply's order.
    expect(flat.indexOf('10.1.2026 · Rezept')).toBeGreaterThan(-1);
    expect(flat.indexOf('10.1.2026 · Rezept')).toBeLessThan(flat.indexOf('2.3.2026 · Verbandmittel'));
    for (const part of [
      'Dringlichkeit: Dringend',
      'Leistungen: Wundversorgung, Blutzuckermessung',
      'Ibuprofen 400 1-0-1 täglich Genehmigt',
      'Pantoprazol Abgelehnt',
      '11.1.2026 09:05 Eingegangen → Ausgestellt praxis@lind.example',
      'Partner: gone-partner',
      'Menge: 0',
      'Zeitraum: ? – 2026-04-30',
      'Übergabe an Łucja Şahin, Ștefan → Station 2',
      'Automationen',
      'Verband monatlich Praxis Dr. Lind Saugkompresse (2) 30 Tage',
      'Zuständigkeit',
      'paula@pflege.example',
    ]) {
      expect(flat).toContain(part);
    }
    // The unreadable list leaves its pair out; a null quantity likewise.
    expect(flat.match(/Leistungen:/g)).toHaveLength(1);
    expect(flat.match(/Menge:/g)).toHaveLength(1);
    expect(info).toMatch(/Page size:\s+595\.2\d x 841\.8\d pts \(A4\)/);
    // Regular and bold embedded as Unicode (Identity-H) fonts.
    expect(fonts.match(/^LiberationSans\S*\s+CID TrueType\s+Identity-H\s+yes/gm)).toHaveLength(2);
  });

  it('runs onto further pages with many requests and keeps a request without lists free of tables', () => {
    const many = Array.from({ length: 40 }, (_, i) =>
      request({ id: `r${i}`, created_at: `2026-02-${String(1 + (i % 28)).padStart(2, '0')}T0${i % 10}:00:00.000Z`, description: `Anfrage Nummer ${i}` }),
    );
    const { text, info } = render({ ...EMPTY, requests: many }, 'many.pdf');
    expect(Number(/Pages:\s+(\d+)/.exec(info)![1])).toBeGreaterThan(3);
    expect(text).toContain('40 Anfrage(n)');
    for (let i = 0; i < 40; i++) expect(text).toContain(`Anfrage Nummer ${i}`);
    expect(text).not.toContain('Medikament');
    expect(text).not.toContain('Zeitpunkt');
  });

  it('names the file after the patient with every run of white space as one "_"', () => {
    expect(exportFileName('Jürgen', 'von Größe', '1941-03-05')).toBe('export-von_Größe-Jürgen-1941-03-05.pdf');
    expect(exportFileName('Anna  Lena', 'von \t Größe', '1941-03-05')).toBe('export-von_Größe-Anna_Lena-1941-03-05.pdf');
  });
});
