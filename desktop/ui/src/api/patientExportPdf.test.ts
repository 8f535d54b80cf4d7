// The export PDF read back with poppler's own tools (pdftotext, pdfinfo,
// pdffonts), as a reader of the file would see it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { exportFileName, type ExportRegisterEntry, type PatientExportReply } from './patientExport';
import { erzeugePatientExportPdf } from './patientExportPdf';
import type { StatusChangeEntry } from './types';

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
    wound_size: null, wound_type: null, medications: [], history: [], attachments: [],
    ...over,
  };
}

const EMPTY: PatientExportReply = {
  automations: [], hausbesuche: [], kalender_termine: [], kommunikation: [], patients: [], requests: [], responsibility: null,
};

function render(reply: PatientExportReply, name: string, patient: [string, string] = ['Jürgen', 'von Größe']) {
  const doc = erzeugePatientExportPdf(patient[0], patient[1], '1941-03-05', reply, [{ id: 'p1', name: 'Praxis Dr. Lind' }]);
  const file = join(work, name);
  writeFileSync(file, new Uint8Array(doc.output('arraybuffer')));
  const run = (tool: string, ...args: string[]) => execFileSync(tool, [...args, file, ...(tool === 'pdftotext' ? ['-'] : [])], { encoding: 'utf8' });
  return { text: run('pdftotext', '-layout'), info: run('pdfinfo'), fonts: run('pdffonts'), file, run };
}

// Every word pdftotext finds, with its box in points and its page's width.
function words(run: (tool: string, ...args: string[]) => string) {
  const html = run('pdftotext', '-bbox');
  const pages = [...html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)];
  return pages.flatMap(([, width, height, body]) =>
    [...body.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
      xMin: Number(m[1]),
      yMax: Number(m[4]),
      xMax: Number(m[3]),
      text: m[5],
      pageWidth: Number(width),
      pageHeight: Number(height),
    })),
  );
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
      'Zeitraum: bis 30.4.2026',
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

  it('keeps every line of long fields and the whole long name, wrapped within the margins, and shows no stored key', () => {
    // A 300-letter last name, no blank in it.
    const longName = 'Carl' + Array.from({ length: 296 }, (_, i) => 'abcdefghijklmnopqrstuvwxyz'[(i * 7) % 26]).join('');
    const description = Array.from({ length: 120 }, (_, i) => `Verlaufszeile ${String(i + 1).padStart(3, '0')} von 120`).join('\n');
    const reason = Array.from({ length: 150 }, (_, i) => `Begründung${i + 1}`).join(' ');
    const patient: ExportRegisterEntry = {
      id: 'pt', remote_ref: 'rr', wg_id: null, wg: null, first_name: 'Carl', last_name: longName, dob: '1941-03-05',
      created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', is_favorite: false,
      assigned_partner_id: 'p1', source_partner_id: null, aufnahme_notiz: null, zustimmung_status: 'angenommen',
      versicherung_status: 'bestaetigt', versicherung_override_grund: null, versicherung_bestaetigt_am: null,
      dokumente_geprueft_am: null,
      documents: [],
      medication_plans: [
        { id: 'mp', version_number: 1, is_current: true, file_name: 'plan.pdf', mime_type: 'application/pdf', uploaded_by: 'praxis@lind.example', uploaded_at: '2026-01-02T00:00:00.000Z', updated_at: '2026-01-02T00:00:00.000Z' },
      ],
      medications: [
        { id: 'm1', name: 'Metformin', wirkstoff: null, staerke: '500 mg', darreichungsform: null, dosierung: '1-0-1', hinweis: null, pzn: null, status: 'aktiv', created_at: '', updated_at: '' },
        { id: 'm2', name: 'Ramipril', wirkstoff: null, staerke: null, darreichungsform: null, dosierung: null, hinweis: null, pzn: null, status: 'abgesetzt', created_at: '', updated_at: '' },
      ],
    };
    const long: PatientExportReply = {
      ...EMPTY,
      patients: [patient],
      requests: [
        request({ id: 'lang', description, patient_last_name: longName, patient_first_name: 'Carl' }),
        request({ id: 'abgelehnt', created_at: '2026-02-01T08:00:00.000Z', status: 'rejected', rejection_reason: reason }),
      ],
      automations: [
        {
          id: 'au', patient_first_name: 'Carl', patient_last_name: longName, patient_dob: '1941-03-05', partner_id: 'p1',
          name: 'Verband monatlich', items_json: '[]', intervall_tage: 30, sicherheitsmodus: 'freigabe_erforderlich',
          status: 'aktiv', naechste_ausfuehrung: '2026-04-01', created_by: 'chef@pflege.example',
          created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
        },
      ],
      kalender_termine: [
        {
          id: 'kt', remote_ref: 'kr', partner_id: 'p1', titel: 'Versichertenkarte einlesen', beschreibung: null,
          kategorie: 'versichertenkarten', farbe: '#0d9488', ganztaegig: false, start: '2026-04-02T08:00:00.000Z',
          ende: '2026-04-02T09:00:00.000Z', ort: 'Praxis', patient_first_name: 'Carl', patient_last_name: longName,
          patient_dob: '1941-03-05', teilnehmer: null, wiederholung_typ: 'keine', wiederholung_bis: null, status: 'bestaetigt',
          vorgeschlagen_von: 'praxis', vorgeschlagener_start: null, vorgeschlagener_ende: null, ablehnungsgrund: null,
          ersteller_rolle: 'praxis', created_at: '2026-03-01T00:00:00.000Z', updated_at: '2026-03-01T00:00:00.000Z',
        },
      ],
      kommunikation: [
        {
          id: 't', remote_ref: 'tr', partner_id: 'p1', vorgang_typ: 'allgemein', vorgang_id: null, vorgang_remote_ref: null,
          patient_first_name: 'Carl', patient_last_name: longName, patient_dob: '1941-03-05', titel: 'Rückfrage Verband',
          created_at: '2026-03-01T00:00:00.000Z', updated_at: '2026-03-01T00:00:00.000Z',
          nachrichten: [
            { id: 'n1', richtung: 'eigene', text: 'Bitte Rezept ausstellen', gesendet_von: 'chef@pflege.example', gesendet_am: '2026-03-01T10:00:00.000Z', gelesen_am: null },
            { id: 'n2', richtung: 'partner', text: 'Ist unterwegs', gesendet_von: 'praxis@lind.example', gesendet_am: '2026-03-01T11:00:00.000Z', gelesen_am: null },
          ],
        },
      ],
    };
    const out = render(long, 'long.pdf', ['Carl', longName]);
    const raw = out.run('pdftotext');
    const lines = new Set(raw.split('\n').map((l) => l.trim()));
    for (let i = 1; i <= 120; i++) expect(lines, `line ${i}`).toContain(`Verlaufszeile ${String(i).padStart(3, '0')} von 120`);
    const found = raw.split(/\s+/);
    for (let i = 1; i <= 150; i++) expect(found, `reason ${i}`).toContain(`Begründung${i}`);
    const joined = raw.replace(/\s+/g, '');
    expect(joined).toContain(`Patient:Carl${longName},gebo`);
    expect(joined).toContain(`Stammdaten:Carl${longName}`);
    expect(Number(/Pages:\s+(\d+)/.exec(out.info)![1])).toBeGreaterThan(2);

    // Nothing reaches past the right margin (14 mm) or the page's foot.
    const mm = 72 / 25.4;
    for (const w of words(out.run)) {
      expect(w.xMin, w.text).toBeGreaterThanOrEqual(14 * mm - 1);
      expect(w.xMax, w.text).toBeLessThanOrEqual(w.pageWidth - 14 * mm + 1);
      expect(w.yMax, w.text).toBeLessThanOrEqual(w.pageHeight - 8 * mm);
    }

    // Values shown with labels, never the stored keys.
    const flat = out.text.replace(/\s+/g, ' ');
    for (const part of [
      'Zustimmung der Praxis Angenommen',
      'Versicherung Bestätigt',
      'Metformin 500 mg 1-0-1 Aktiv',
      'Ramipril Abgesetzt',
      'Verband monatlich Praxis Dr. Lind 30 Tage Aktiv',
      'Versichertenkarten',
      'Praxis Bestätigt',
      'Gesendet chef@pflege.example Bitte Rezept ausstellen',
      'Empfangen praxis@lind.example Ist unterwegs',
      'plan.pdf',
    ]) {
      expect(flat).toContain(part);
    }
    expect(flat.match(/\b[a-z]+_[a-z0-9_]+\b/g)).toBeNull();
    const stored = ['bestaetigt', 'angenommen', 'ausstehend', 'angefordert', 'aktiv', 'pausiert', 'abgesetzt', 'eigene', 'partner', 'vorgeschlagen', 'storniert', 'abgelehnt', 'rejected', 'received', 'ja', 'nein'];
    for (const key of stored) expect(flat, key).not.toMatch(new RegExp(`(^|[^\\p{L}])${key}([^\\p{L}]|$)`, 'u'));
  });

  it('keeps the time, change and author of a history row whole beside a long comment', () => {
    // Many words, and one no line holds.
    const comment = [...Array.from({ length: 40 }, (_, i) => `Wundversorgungsbericht${i + 1}`), 'Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenversicherungsanstaltsdirektorenzimmer'].join(' ');
    const history: StatusChangeEntry[] = [
      { old_status: 'received', new_status: 'partially_approved', changed_by: 'pflegedienstleitung@sonnenschein.example', changed_at: '2026-12-15T13:45:00.000Z', comment },
      { old_status: 'partially_approved', new_status: 'completed', changed_by: 'praxis@lind.example', changed_at: '2026-12-16T08:05:00.000Z', comment: 'Kurz' },
    ];
    const out = render({ ...EMPTY, requests: [request({ history })] }, 'history.pdf');
    const seen = words(out.run).map((w) => w.text);
    for (const whole of ['15.12.2026', '16.12.2026', '14:45', '09:05', 'Eingegangen', 'Teilweise', 'genehmigt', 'Erledigt', 'pflegedienstleitung@sonnenschein.example', 'praxis@lind.example']) {
      expect(seen, whole).toContain(whole);
    }
    for (let i = 1; i <= 40; i++) expect(seen, `comment word ${i}`).toContain(`Wundversorgungsbericht${i}`);
  });

  // Every field the export reply holds for a request, read back as a person
  // reads the page: label and value on one line, with German labels and the
  // document's own form of dates and times.
  it('prints the reason and variant of a prescription and every field of a transport whole', () => {
    const requests = [
      request({ id: 'rezept', grund: 'Urlaub', gewaehlte_variante: '5 mg', catalog_item_id: 'cat-ramipril', description: 'Ramipril 5 mg', quantity: 3 }),
      request({
        id: 'fahrt',
        created_at: '2026-02-01T08:00:00.000Z',
        request_type: 'transport',
        description: 'Dialysezentrum Mitte — dreimal wöchentlich',
        transport_ziel: 'dialyse',
        transport_einrichtung: 'Dialysezentrum Mitte',
        transport_adresse: 'Hauptstraße 5, 10115 Berlin',
        transport_termin: '2026-12-20T07:30',
        transport_regelmaessig: 'mehrmals_woechentlich',
        transport_art: 'rollstuhl',
        transport_rueckfahrt: true,
        transport_begleitperson: true,
      }),
      request({ id: 'einfach', created_at: '2026-03-01T08:00:00.000Z', request_type: 'transport', transport_ziel: 'mrt', transport_termin: '2026-12-13T14:47:00Z', transport_rueckfahrt: false, transport_begleitperson: false }),
    ];
    const { text } = render({ ...EMPTY, requests }, 'fields.pdf');
    const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' '));
    const blocks = text.split(/\d{1,2}\.\d{1,2}\.2026 · /).slice(1).map((b) => b.replace(/\s+/g, ' '));
    expect(blocks).toHaveLength(3);
    const [prescription, transport, oneWay] = blocks;
    for (const line of ['Variante: 5 mg', 'Grund: Urlaub', 'Menge: 3', 'Beschreibung: Ramipril 5 mg']) {
      expect(lines, line).toContain(line);
      expect(prescription).toContain(line);
    }
    for (const line of [
      'Ziel: Dialyse',
      'Einrichtung: Dialysezentrum Mitte',
      'Adresse: Hauptstraße 5, 10115 Berlin',
      'Termin: 20.12.2026 07:30',
      'Regelmäßigkeit: Mehrmals pro Woche',
      'Transportart: Rollstuhl',
      'Fahrt: Hin- und Rückfahrt',
      'Begleitperson: Erforderlich',
    ]) {
      expect(lines, line).toContain(line);
      expect(transport).toContain(line);
    }
    // A moment stored in UTC reads in Berlin time; a one-way trip says so.
    for (const line of ['Ziel: MRT', 'Termin: 13.12.2026 15:47', 'Fahrt: Nur Hinfahrt']) expect(oneWay).toContain(line);
    expect(oneWay).not.toContain('Begleitperson');
    expect(oneWay).not.toContain('Einrichtung');
    expect(prescription).not.toContain('Ziel:');
  });

  // Where the patient lives and which files are stored about them, by name,
  // kind and date.
  it('prints the living group with its address and every file stored with a request or a home visit', () => {
    const patient: ExportRegisterEntry = {
      id: 'pt', remote_ref: 'rr', wg_id: 'wg', first_name: 'Jürgen', last_name: 'von Größe', dob: '1941-03-05',
      wg: {
        id: 'wg', remote_ref: 'wgr', name: 'WG Sonnenhof', strasse: 'Lindenweg 1', plz: '12345', ort: 'Adorf',
        created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', source_partner_id: null,
      },
      created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z', is_favorite: false,
      assigned_partner_id: 'p1', source_partner_id: null, aufnahme_notiz: null, zustimmung_status: 'angenommen',
      versicherung_status: 'bestaetigt', versicherung_override_grund: null, versicherung_bestaetigt_am: null,
      dokumente_geprueft_am: null, documents: [], medication_plans: [], medications: [],
    };
    const file = (id: string, file_name: string, uploaded_at: string) => ({
      id, file_name, mime_type: 'application/pdf', size_bytes: 2048, uploaded_by: 'praxis@lind.example', uploaded_at, notiz: null,
    });
    const visit = {
      id: 'hb', remote_ref: 'hbr', partner_id: 'p1', direction: 'outgoing', patient_first_name: 'Jürgen',
      patient_last_name: 'von Größe', patient_dob: '1941-03-05', patient_remote_ref: 'rr', grund: 'kontrolle',
      grund_freitext: null, prioritaet: 'routine', zeitraum_typ: 'heute', zeitraum_von: null, zeitraum_bis: null,
      wunschzeit: null, hinweise: null, status: 'abgeschlossen', vorgeschlagen_von: null, vorgeschlagener_termin: null,
      bestaetigter_termin: null, ablehnungsgrund: null, durchfuehrung_notiz: null, wiederholung_intervall_tage: null,
      created_by: 'chef@pflege.example', created_at: '2026-02-03T08:00:00.000Z', updated_at: '2026-02-03T08:00:00.000Z',
      dokumente: [file('d', 'Wundfoto Ferse.pdf', '2026-02-04T09:30:00.000Z')],
    } as PatientExportReply['hausbesuche'][number];
    const reply: PatientExportReply = {
      ...EMPTY,
      patients: [patient],
      hausbesuche: [visit],
      requests: [request({ attachments: [file('a', 'Rezept Größe.pdf', '2026-01-12T10:15:00.000Z')] })],
    };
    const flat = render(reply, 'files.pdf').text.replace(/\s+/g, ' ');
    expect(flat).toContain('WG WG Sonnenhof, Lindenweg 1, 12345 Adorf');
    expect(flat).toContain('Dokumente zu Anfragen und Hausbesuchen');
    const first = flat.indexOf('Anhang zur Anfrage: Rezept vom 10.1.2026 Rezept Größe.pdf 12.1.2026 11:15');
    const second = flat.indexOf('Dokument zum Hausbesuch vom 3.2.2026 Wundfoto Ferse.pdf 4.2.2026 10:30');
    expect(first).toBeGreaterThan(-1);
    expect(second).toBeGreaterThan(first);
    // Without files the section is left out.
    expect(render({ ...EMPTY, requests: [request({})] }, 'nofiles.pdf').text).not.toContain('Dokumente zu Anfragen');
  });

  it('names the file after the patient with every run of white space as one "_"', () => {
    expect(exportFileName('Jürgen', 'von Größe', '1941-03-05')).toBe('export-von_Größe-Jürgen-1941-03-05.pdf');
    expect(exportFileName('Anna  Lena', 'von \t Größe', '1941-03-05')).toBe('export-von_Größe-Anna_Lena-1941-03-05.pdf');
  });

  // A file system takes at most 255 bytes; the name parts give way, the date
  // and ".pdf" stay, and no character is cut in two.
  it.each([
    ['a 300-letter last name', 'Anna', 'M'.repeat(300), 'Anna'],
    ['a last name of 300 two-byte letters', 'Jürgen', 'ö'.repeat(300), 'Jürgen'],
    ['two long names', 'E'.repeat(200), 'L'.repeat(200), 'E'.repeat(116)],
    ['four-byte letters at the cut', 'a' + '𝔄'.repeat(100), '𝔏'.repeat(100), 'a' + '𝔄'.repeat(28)],
    ['a long first name', 'Maria von ' + 'Ä'.repeat(200), 'Sommer', 'Maria_von_' + 'Ä'.repeat(108)],
  ])('%s gives a name of at most 255 bytes', (_, first, last, firstPart) => {
    const name = exportFileName(first, last, '1941-03-05');
    expect(Buffer.byteLength(name)).toBeLessThanOrEqual(255);
    expect(Buffer.byteLength(name)).toBeGreaterThan(250);
    expect(name).toMatch(/^export-.+-.+-1941-03-05\.pdf$/u);
    expect(new TextDecoder().decode(new TextEncoder().encode(name))).toBe(name);
    expect(name.endsWith(`-${firstPart}-1941-03-05.pdf`)).toBe(true);
  });
});
