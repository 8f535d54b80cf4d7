// The PDF of a patient's right of access: everything the organisation holds
// under the patient key. Loaded on demand only (it carries the PDF writer and
// its fonts), never part of the page's start files.
//
// The text is set in Liberation Sans, which has Helvetica's metrics but, unlike
// the PDF's built-in Helvetica (WinAnsi only), writes every letter a name may
// carry ("Łucja Şahin") and the arrow of a status change.
import { jsPDF } from 'jspdf';
import { autoTable, type RowInput, type UserOptions } from 'jspdf-autotable';
import { bold, regular } from 'virtual:pdf-fonts';
import { formatPeriod, formatShortDate, formatShortDateTime } from '../lib/format';
import {
  APPOINTMENT_CATEGORY_LABELS,
  APPOINTMENT_STATUS_LABELS,
  AUTOMATION_STATUS_LABELS,
  CONSENT_STATUS_LABELS,
  DOCUMENT_CATEGORY_LABELS,
  HEILMITTEL_LABELS,
  INSURANCE_STATUS_LABELS,
  labelOf,
  MEDICATION_STATUS_LABELS,
  MESSAGE_DIRECTION_LABELS,
  REQUEST_MEDICATION_STATUS_LABELS,
  REQUEST_STATUS_LABELS,
  REQUEST_TYPE_LABELS,
  VISIT_PRIORITY_LABELS,
  VISIT_REASON_LABELS,
  VISIT_STATUS_LABELS,
} from '../lib/labels';
import { transportFields, type FieldPair } from '../lib/requestFields';
import type { PatientExportReply } from './patientExport';
import type { WgJson } from './types/patients';

const FONT = 'LiberationSans';
const LEFT = 14;
const LABEL_X = 16;
const VALUE_X = 55;
const PAGE_TOP = 18;
const HEADING_LIMIT = 265;
const LINE_LIMIT = 280;
const MEDICATION_HEAD: [number, number, number] = [51, 65, 85];
const HISTORY_HEAD: [number, number, number] = [71, 85, 105];
const TABLE_FONT_SIZE = 8;
// The table library's own padding of 5 pt, in mm.
const CELL_PADDING = 5 / (72 / 25.4);
// A third of the table's 180 mm.
const AUTHOR_MOST = 60;

export interface ExportPartner {
  id: string;
  name: string;
}

type Request = PatientExportReply['requests'][number];

function fieldPairs(r: Request, partnerName: (id: string) => string): FieldPair[] {
  const pairs: FieldPair[] = [
    ['Partner', partnerName(r.partner_id)],
    ['Dringlichkeit', r.urgency === 'urgent' ? 'Dringend' : 'Normal'],
  ];
  const add = (label: string, value: string | null | undefined) => {
    if (value) pairs.push([label, value]);
  };
  if (r.quantity !== null && r.quantity !== undefined) pairs.push(['Menge', String(r.quantity)]);
  if (r.approved_quantity !== null && r.approved_quantity !== undefined) pairs.push(['Genehmigte Menge', String(r.approved_quantity)]);
  add('Variante', r.gewaehlte_variante);
  add('Grund', r.grund);
  add('Häufigkeit', r.frequency);
  add('Zeitraum', formatPeriod(r.duration_from, r.duration_to, formatShortDate));
  add('Wundart', r.wound_type);
  add('Lokalisation', r.wound_location);
  add('Wundgröße', r.wound_size);
  add('Dekubitus-Grad', r.decubitus_grade);
  if (r.verordnungsart) pairs.push(['Verordnungsart', r.verordnungsart === 'erst' ? 'Erstverordnung' : 'Folgeverordnung']);
  add('Leistungen', heilmittelText(r.heilmittel_leistungen));
  pairs.push(...transportFields(r, formatShortDateTime));
  add('Ablehnungsgrund', r.rejection_reason);
  add('Beschreibung', r.description);
  pairs.push(['Erstellt von', r.created_by]);
  return pairs;
}

// An unreadable list leaves the pair out rather than failing the export.
function heilmittelText(json: string | null): string {
  if (!json) return '';
  try {
    const list: unknown = JSON.parse(json);
    if (!Array.isArray(list)) return '';
    return list.map((v) => labelOf(HEILMITTEL_LABELS, String(v))).join(', ');
  } catch {
    return '';
  }
}

function automationItems(json: string): string {
  try {
    const items: unknown = JSON.parse(json);
    if (!Array.isArray(items)) return json;
    return items
      .map((item: { beschreibung?: unknown; menge?: unknown }) =>
        item && typeof item === 'object' ? `${String(item.beschreibung ?? '')}${item.menge ? ` (${String(item.menge)})` : ''}` : String(item),
      )
      .join(', ');
  } catch {
    return json;
  }
}

const text = (value: string | number | boolean | null | undefined) => (value === null || value === undefined ? '' : String(value));

// "WG Sonnenhof, Lindenweg 1, 12345 Adorf": the parts the group has.
function wgText(wg: WgJson): string {
  const town = [wg.plz, wg.ort].filter(Boolean).join(' ');
  return [wg.name, wg.strasse, town].filter(Boolean).join(', ');
}

// The files stored with the key's requests and home visits, oldest first:
// what they belong to, their name and when they came.
function storedFiles(reply: PatientExportReply): { kind: string; name: string; at: string }[] {
  const files = [
    ...(reply.requests ?? []).flatMap((r) =>
      (r.attachments ?? []).map((a) => ({
        kind: `Anhang zur Anfrage: ${labelOf(REQUEST_TYPE_LABELS, r.request_type)} vom ${formatShortDate(r.created_at)}`,
        name: a.file_name,
        at: a.uploaded_at,
      })),
    ),
    ...(reply.hausbesuche ?? []).flatMap((v) =>
      (v.dokumente ?? []).map((d) => ({ kind: `Dokument zum Hausbesuch vom ${formatShortDate(v.created_at)}`, name: d.file_name, at: d.uploaded_at })),
    ),
  ];
  return files.sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
}

export function erzeugePatientExportPdf(
  firstName: string,
  lastName: string,
  dob: string,
  reply: PatientExportReply,
  partners: readonly ExportPartner[],
  now: Date = new Date(),
): jsPDF {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
  doc.addFileToVFS('LiberationSans-Regular.ttf', regular);
  doc.addFont('LiberationSans-Regular.ttf', FONT, 'normal');
  doc.addFileToVFS('LiberationSans-Bold.ttf', bold);
  doc.addFont('LiberationSans-Bold.ttf', FONT, 'bold');
  const right = doc.internal.pageSize.getWidth() - 14;
  const partnerName = (id: string) => partners.find((p) => p.id === id)?.name ?? id;
  const requests = [...(reply.requests ?? [])].sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));

  let y = PAGE_TOP;
  const font = (size: number, style: 'normal' | 'bold') => {
    doc.setFont(FONT, style);
    doc.setFontSize(size);
  };
  const pageBreak = (limit: number) => {
    if (y > limit) {
      doc.addPage();
      y = PAGE_TOP;
    }
  };
  // Every line of a text, in the current font, no wider than `width` (a word
  // longer than that is broken), each on the next line `step` mm down and on
  // a new page once y passes `limit`: nothing runs off the page or past its
  // foot. `first` draws beside the first line (a field's label).
  const writeLines = (text: string, x: number, width: number, step: number, limit: number, first?: () => void) => {
    const lines: string[] = doc.splitTextToSize(text, width);
    lines.forEach((line, i) => {
      pageBreak(i === 0 ? limit : LINE_LIMIT);
      if (i === 0) first?.();
      doc.text(line, x, y);
      y += step;
    });
  };
  const rule = (grey: number) => {
    doc.setDrawColor(grey);
    doc.line(LEFT, y, right, y);
  };
  const table = (head: string[], body: RowInput[], fill: [number, number, number], columnStyles?: UserOptions['columnStyles']) => {
    autoTable(doc, {
      startY: y,
      margin: { left: 16, right: 14 },
      head: [head],
      body,
      styles: { font: FONT, fontSize: TABLE_FONT_SIZE, cellPadding: CELL_PADDING },
      headStyles: { fillColor: fill, font: FONT, fontStyle: 'bold' },
      columnStyles,
    });
    const end = (doc as unknown as { lastAutoTable?: { finalY?: number } }).lastAutoTable?.finalY ?? y;
    y = end + 4;
  };
  const heading = (title: string) => {
    font(12, 'bold');
    doc.setTextColor(0);
    writeLines(title, LEFT, right - LEFT, 6, HEADING_LIMIT);
  };

  // Head.
  font(16, 'bold');
  doc.text('Datenschutz-Export', LEFT, y);
  y += 8;
  font(10, 'normal');
  writeLines(`Patient: ${firstName} ${lastName}, geboren am ${formatShortDate(dob)}`, LEFT, right - LEFT, 5, LINE_LIMIT);
  writeLines(`Erstellt am ${formatShortDateTime(now.toISOString())} · ${requests.length} Anfrage(n)`, LEFT, right - LEFT, 6, LINE_LIMIT);
  rule(200);
  y += 8;

  for (const r of requests) {
    // The status stands right on the heading's first line; the heading wraps short of it.
    const status = labelOf(REQUEST_STATUS_LABELS, r.status);
    font(9, 'normal');
    const statusWidth = doc.getTextWidth(status);
    font(12, 'bold');
    writeLines(`${formatShortDate(r.created_at)} · ${labelOf(REQUEST_TYPE_LABELS, r.request_type)}`, LEFT, right - LEFT - statusWidth - 4, 6, HEADING_LIMIT, () => {
      font(9, 'normal');
      doc.setTextColor(90);
      doc.text(status, right, y, { align: 'right' });
      doc.setTextColor(0);
      font(12, 'bold');
    });

    font(9, 'normal');
    for (const [label, value] of fieldPairs(r, partnerName)) {
      writeLines(value, VALUE_X, doc.internal.pageSize.getWidth() - 70, 5, LINE_LIMIT, () => {
        doc.setFont(FONT, 'bold');
        doc.text(`${label}:`, LABEL_X, y);
        doc.setFont(FONT, 'normal');
      });
    }
    if (r.medications?.length) {
      table(
        ['Medikament', 'Dosierung', 'Häufigkeit', 'Status'],
        r.medications.map((m) => [m.medication_name, text(m.dosage), text(m.frequency), labelOf(REQUEST_MEDICATION_STATUS_LABELS, m.status)]),
        MEDICATION_HEAD,
      );
    }
    if (r.history?.length) {
      // Time, change and author keep the width of their longest entry (the
      // author at most a third of the line); a long comment wraps in the rest.
      const rows = r.history.map((h) => [
        formatShortDateTime(h.changed_at),
        `${labelOf(REQUEST_STATUS_LABELS, h.old_status)} → ${labelOf(REQUEST_STATUS_LABELS, h.new_status)}`,
        h.changed_by,
        text(h.comment),
      ]);
      const widest = (texts: string[], style: 'normal' | 'bold') => {
        font(TABLE_FONT_SIZE, style);
        return Math.max(...texts.map((t) => doc.getTextWidth(t)));
      };
      const kept = (column: number, title: string, most = Infinity) => ({
        cellWidth: Math.min(Math.max(widest([title], 'bold'), widest(rows.map((row) => row[column]), 'normal')) + 2 * CELL_PADDING + 0.5, most),
      });
      table(['Zeitpunkt', 'Statusänderung', 'Geändert von', 'Kommentar'], rows, HISTORY_HEAD, {
        0: kept(0, 'Zeitpunkt'),
        1: kept(1, 'Statusänderung'),
        2: kept(2, 'Geändert von', AUTHOR_MOST),
      });
      font(9, 'normal');
    }
    y += 4;
    rule(230);
    y += 8;
  }

  // Everything else held under the key, each as heading and table.
  for (const p of reply.patients ?? []) {
    heading(`Stammdaten: ${p.first_name} ${p.last_name}`);
    table(
      ['Angabe', 'Wert'],
      [
        ['Geburtsdatum', formatShortDate(p.dob)],
        ['WG', p.wg ? wgText(p.wg) : ''],
        ['Praxis', p.assigned_partner_id ? partnerName(p.assigned_partner_id) : ''],
        ['Zustimmung der Praxis', labelOf(CONSENT_STATUS_LABELS, p.zustimmung_status || 'ausstehend')],
        ['Versicherung', labelOf(INSURANCE_STATUS_LABELS, p.versicherung_status)],
        ['Notfall-Freischaltung', text(p.versicherung_override_grund)],
        ['Aufnahme-Notiz', text(p.aufnahme_notiz)],
        ['Angelegt am', formatShortDateTime(p.created_at)],
      ],
      HISTORY_HEAD,
    );
    if (p.documents?.length) {
      heading('Aufnahme-Dokumente');
      table(
        ['Kategorie', 'Datei', 'Hochgeladen', 'Von', 'Notiz'],
        p.documents.map((d) => [labelOf(DOCUMENT_CATEGORY_LABELS, d.kategorie), d.file_name, formatShortDateTime(d.uploaded_at), d.uploaded_by, text(d.notiz)]),
        HISTORY_HEAD,
      );
    }
    if (p.medication_plans?.length) {
      heading('Medikamentenpläne');
      table(
        ['Version', 'Datei', 'Hochgeladen', 'Von', 'Aktuell'],
        p.medication_plans.map((m) => [String(m.version_number), m.file_name, formatShortDateTime(m.uploaded_at), m.uploaded_by, m.is_current ? 'Ja' : 'Nein']),
        HISTORY_HEAD,
      );
    }
    if (p.medications?.length) {
      heading('Medikamente');
      table(
        ['Medikament', 'Stärke', 'Dosierung', 'Hinweis', 'Status'],
        p.medications.map((m) => [m.name, text(m.staerke), text(m.dosierung), text(m.hinweis), labelOf(MEDICATION_STATUS_LABELS, m.status)]),
        MEDICATION_HEAD,
      );
    }
  }
  if (reply.automations?.length) {
    heading('Automationen');
    table(
      ['Name', 'Partner', 'Positionen', 'Intervall', 'Status', 'Nächste Ausführung'],
      reply.automations.map((a) => [
        a.name,
        partnerName(a.partner_id),
        automationItems(a.items_json),
        `${a.intervall_tage} Tage`,
        labelOf(AUTOMATION_STATUS_LABELS, a.status),
        formatShortDate(a.naechste_ausfuehrung),
      ]),
      HISTORY_HEAD,
    );
  }
  if (reply.responsibility) {
    heading('Zuständigkeit');
    table(
      ['Hauptverantwortlich', 'Vertretung'],
      [[reply.responsibility.primary_employee_email, text(reply.responsibility.deputy_employee_email)]],
      HISTORY_HEAD,
    );
  }
  if (reply.hausbesuche?.length) {
    heading('Hausbesuche');
    table(
      ['Angefragt', 'Partner', 'Grund', 'Priorität', 'Status', 'Termin', 'Hinweise'],
      reply.hausbesuche.map((v) => [
        formatShortDateTime(v.created_at),
        partnerName(v.partner_id),
        v.grund_freitext ? `${labelOf(VISIT_REASON_LABELS, v.grund)}: ${v.grund_freitext}` : labelOf(VISIT_REASON_LABELS, v.grund),
        labelOf(VISIT_PRIORITY_LABELS, v.prioritaet),
        labelOf(VISIT_STATUS_LABELS, v.status),
        v.bestaetigter_termin ? formatShortDateTime(v.bestaetigter_termin) : '',
        text(v.hinweise),
      ]),
      HISTORY_HEAD,
    );
  }
  if (reply.kalender_termine?.length) {
    heading('Kalendertermine');
    table(
      ['Titel', 'Kategorie', 'Beginn', 'Ende', 'Ort', 'Status'],
      reply.kalender_termine.map((t) => [
        t.titel,
        labelOf(APPOINTMENT_CATEGORY_LABELS, t.kategorie),
        formatShortDateTime(t.start),
        formatShortDateTime(t.ende),
        text(t.ort),
        labelOf(APPOINTMENT_STATUS_LABELS, t.status),
      ]),
      HISTORY_HEAD,
    );
  }
  const files = storedFiles(reply);
  if (files.length > 0) {
    heading('Dokumente zu Anfragen und Hausbesuchen');
    table(['Art', 'Datei', 'Hochgeladen'], files.map((f) => [f.kind, f.name, formatShortDateTime(f.at)]), HISTORY_HEAD);
  }
  for (const thread of reply.kommunikation ?? []) {
    heading(`Nachrichten: ${thread.titel}`);
    table(
      ['Zeitpunkt', 'Richtung', 'Von', 'Text'],
      (thread.nachrichten ?? []).map((m) => [formatShortDateTime(m.gesendet_am), labelOf(MESSAGE_DIRECTION_LABELS, m.richtung), m.gesendet_von, m.text]),
      HISTORY_HEAD,
    );
  }
  return doc;
}
