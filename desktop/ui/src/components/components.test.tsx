// The shared primitives as a person uses them: the table, German form checks,
// the date and date-time fields, the file field, dialogs and their questions,
// buttons that say why they are off, action errors and tab lists.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { parseGermanDate, parseTime } from '../lib/calendar';
import { sniffFileKind } from '../lib/fileType';
import { formatDate } from '../lib/format';
import { emailCheck } from '../lib/validation';
import { ActionError } from './ActionError';
import { Announcer } from './Announcer';
import { announce } from '../lib/announce';
import { Button } from './Button';
import { useAskBeforeClosing, useConfirm } from './ConfirmDialog';
import { DataTable, type Column } from './DataTable';
import { DROP_REFUSED, DropGuard } from './DropGuard';
import { DATE_TEXT, DateField, DateTimeField, NO_SUCH_DAY_TEXT, NO_SUCH_TIME_TEXT, TIME_TEXT } from './DateField';
import { SelectField, Tabs, TextField } from './Fields';
import { FileDropField, type PickedFile } from './FileDropField';
import { CheckedFields, Form, REQUIRED_TEXT, useFieldChecks, useMissingHint } from './Form';
import { Modal } from './Modal';
import { PatientLabel } from './PatientLabel';
import { IsolatedText } from './IsolatedText';
import { EmptyState, Loaded, RETRY_LABEL } from './Layout';
import { useResource } from '../hooks/useResource';
import { isolated, joinIsolated, partsHtml, patientNameParts, plainText, type TextPart } from '../lib/textParts';

const focused = () => document.activeElement;

describe('DataTable', () => {
  type Row = { id: string; name: string; quartal: string | null };
  const rows: Row[] = [
    { id: '1', name: 'Özdemir', quartal: 'Q10/2025' },
    { id: '2', name: 'adler', quartal: null },
    { id: '3', name: 'Zander', quartal: 'Q2/2025' },
    { id: '4', name: 'Bauer', quartal: '' },
  ];
  const columns: Column<Row>[] = [
    { key: 'name', header: 'Name', cell: (r) => r.name, sortValue: (r) => r.name },
    { key: 'quartal', header: 'Quartal', cell: (r) => r.quartal, sortValue: (r) => r.quartal },
    { key: 'aktion', header: 'Aktion', cell: (r) => <button type="button">Löschen {r.name}</button> },
  ];
  const names = () => [...document.querySelectorAll('tbody tr')].map((tr) => tr.firstElementChild!.textContent);

  it('sorts in German order, numbers by value, empty values last in both directions', () => {
    render(<DataTable columns={columns} rows={rows} rowKey={(r) => r.id} empty={{ title: 'Leer' }} />);
    expect(names()).toEqual(['Özdemir', 'adler', 'Zander', 'Bauer']);
    fireEvent.click(screen.getByRole('button', { name: 'Name' }));
    expect(names()).toEqual(['adler', 'Bauer', 'Özdemir', 'Zander']);
    expect(screen.getByText('Name').closest('th')!.getAttribute('aria-sort')).toBe('ascending');
    fireEvent.click(screen.getByRole('button', { name: 'Name' }));
    expect(names()).toEqual(['Zander', 'Özdemir', 'Bauer', 'adler']);
    fireEvent.click(screen.getByRole('button', { name: 'Quartal' }));
    expect(names()).toEqual(['Zander', 'Özdemir', 'adler', 'Bauer']);
    fireEvent.click(screen.getByRole('button', { name: 'Quartal' }));
    expect(names()).toEqual(['Özdemir', 'Zander', 'adler', 'Bauer']);
  });

  it('rows are Tab stops that open with Enter; a button inside keeps its own key', () => {
    const opened: string[] = [];
    render(
      <DataTable columns={columns} rows={rows} rowKey={(r) => r.id} onOpen={(r) => opened.push(r.name)} rowLabel={(r) => r.name} empty={{ title: 'Leer' }} />,
    );
    const row = screen.getByRole('row', { name: 'Zander' });
    expect(row.tabIndex).toBe(0);
    fireEvent.keyDown(row, { key: 'Enter' });
    fireEvent.keyDown(screen.getByRole('button', { name: 'Löschen adler' }), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Löschen adler' }));
    fireEvent.click(screen.getAllByRole('cell', { name: 'Bauer' })[0]);
    expect(opened).toEqual(['Zander', 'Bauer']);
  });

  it('without rows shows the empty state', () => {
    render(<DataTable columns={columns} rows={[]} rowKey={(r) => r.id} empty={{ title: 'Keine Einträge', hint: 'Nichts da.' }} />);
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.getByText('Keine Einträge')).toBeTruthy();
  });
});

describe('forms check in German', () => {
  function Sample({ onSubmit }: { onSubmit: () => void }) {
    const [name, setName] = useState('');
    const [mail, setMail] = useState('');
    const [choice, setChoice] = useState('');
    return (
      <Form onSubmit={onSubmit}>
        <TextField label="Name" value={name} onChange={setName} required />
        <TextField label="E-Mail" value={mail} onChange={setMail} required check={emailCheck} />
        <SelectField label="Praxis" value={choice} onChange={setChoice} empty="– auswählen –" options={[{ value: 'p1', label: 'Praxis Weber' }]} required />
        <Button type="submit">Speichern</Button>
      </Form>
    );
  }
  const errorOf = (label: string) => {
    const input = screen.getByLabelText(label);
    const id = input.getAttribute('aria-describedby');
    return id ? document.getElementById(id)?.textContent : null;
  };

  it('a missing required field shows the German text beside it, takes the focus and stops the submit', () => {
    const submit = vi.fn();
    render(<Sample onSubmit={submit} />);
    fireEvent.change(screen.getByLabelText('E-Mail'), { target: { value: 'anna@' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    expect(submit).not.toHaveBeenCalled();
    expect(errorOf('Name')).toBe(REQUIRED_TEXT);
    expect(errorOf('E-Mail')).toBe('Bitte geben Sie eine gültige E-Mail-Adresse ein.');
    expect(errorOf('Praxis')).toBe(REQUIRED_TEXT);
    expect(focused()).toBe(screen.getByLabelText('Name'));
    expect(screen.getByLabelText('Name').getAttribute('aria-invalid')).toBe('true');
    expect((screen.getByRole('button', { name: 'Speichern' }).closest('form') as HTMLFormElement).noValidate).toBe(true);

    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Anna' } });
    expect(errorOf('Name')).toBeNull();
    fireEvent.change(screen.getByLabelText('E-Mail'), { target: { value: 'anna@pflege.de' } });
    fireEvent.change(screen.getByLabelText('Praxis'), { target: { value: 'p1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    expect(submit).toHaveBeenCalledTimes(1);
  });
});

describe('date fields', () => {
  it.each([
    ['13.12.2026', '2026-12-13'],
    ['1.3.2026', '2026-03-01'],
    [' 2026-12-13 ', '2026-12-13'],
    ['29.02.2028', '2028-02-29'],
    ['29.02.2026', null],
    ['31.04.2026', null],
    ['13.12.26', null],
    ['morgen', null],
  ])('%j reads as %j', (typed, key) => {
    expect(parseGermanDate(typed)).toBe(key);
  });

  it.each([
    ['9', '09:00'],
    ['9:5', null],
    ['9.30', '09:30'],
    ['23:59', '23:59'],
    ['24:00', null],
  ])('time %j reads as %j', (typed, time) => {
    expect(parseTime(typed)).toBe(time);
  });

  function Held({ initial = '', onValue }: { initial?: string; onValue: (v: string) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <Form onSubmit={() => undefined}>
        <DateField
          label="Geburtsdatum"
          value={value}
          onChange={(v) => {
            setValue(v);
            onValue(v);
          }}
          required
        />
        <Button type="submit">OK</Button>
      </Form>
    );
  }

  it('shows the German form, hands out the calendar date, and says when the text is no date or a day the calendar lacks', () => {
    const values: string[] = [];
    render(<Held initial="2026-12-13" onValue={(v) => values.push(v)} />);
    const input = screen.getByLabelText('Geburtsdatum') as HTMLInputElement;
    expect(input.value).toBe('13.12.2026');
    fireEvent.change(input, { target: { value: '5.1.2027' } });
    fireEvent.blur(input);
    expect(values.at(-1)).toBe('2027-01-05');
    expect(input.value).toBe('05.01.2027');
    fireEvent.change(input, { target: { value: '31.02.2027' } });
    fireEvent.blur(input);
    expect(values.at(-1)).toBe('');
    expect(input.value).toBe('31.02.2027');
    expect(screen.getByText(NO_SUCH_DAY_TEXT)).toBeTruthy();
    fireEvent.change(input, { target: { value: '31.02.27' } });
    fireEvent.blur(input);
    expect(screen.getByText(DATE_TEXT)).toBeTruthy();
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.getByText(REQUIRED_TEXT)).toBeTruthy();
  });

  it('picks from the month sheet by keyboard; Escape closes the sheet but not the dialog around it', async () => {
    const values: string[] = [];
    const close = vi.fn();
    render(
      <Modal labelledBy="t" onClose={close}>
        <h2 id="t">Termin</h2>
        <Held initial="2026-12-13" onValue={(v) => values.push(v)} />
      </Modal>,
    );
    const open = screen.getByRole('button', { name: 'Geburtsdatum: Kalender öffnen' });
    fireEvent.click(open);
    const sheet = screen.getByRole('dialog', { name: 'Datum wählen' });
    expect(focused()?.getAttribute('aria-label')).toBe('13.12.2026');
    fireEvent.keyDown(focused()!, { key: 'ArrowDown' });
    fireEvent.keyDown(focused()!, { key: 'ArrowRight' });
    await waitFor(() => expect(focused()?.getAttribute('aria-label')).toBe('21.12.2026'));
    fireEvent.click(focused()!);
    expect(values.at(-1)).toBe('2026-12-21');
    expect(screen.queryByRole('dialog', { name: 'Datum wählen' })).toBeNull();
    expect(focused()).toBe(open);

    fireEvent.click(open);
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Datum wählen' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Datum wählen' })).toBeNull();
    expect(close).not.toHaveBeenCalled();
    expect(sheet.isConnected).toBe(false);
  });

  it('the date-time field hands out the local "YYYY-MM-DDTHH:mm" once both parts hold a value', () => {
    const values: string[] = [];
    function Held2() {
      const [v, setV] = useState('');
      return (
        <Form onSubmit={() => undefined}>
          <DateTimeField
            label="Start"
            value={v}
            onChange={(x) => {
              setV(x);
              values.push(x);
            }}
          />
          <Button type="submit">OK</Button>
        </Form>
      );
    }
    render(<Held2 />);
    fireEvent.change(screen.getByLabelText('Start'), { target: { value: '30.3.2025' } });
    expect(values.at(-1)).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.getByText(TIME_TEXT)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Start Uhrzeit'), { target: { value: '9' } });
    expect(values.at(-1)).toBe('2025-03-30T09:00');
    expect(formatDate('2025-03-30')).toBe('30.03.2025');
  });
});

describe('date-time field parts', () => {
  // A step: keys typed into a part one at a time, a part emptied, a day
  // picked from the month sheet, or the focus leaving the field.
  type Step = { type: 'date' | 'time'; keys: string } | { clear: 'date' | 'time' } | { pick: string } | 'leave';

  // The field outside any form, as the screens hold it: the value it hands
  // out goes back in as its `value`.
  function Held({ initial, values }: { initial: string; values: string[] }) {
    const [v, setV] = useState(initial);
    return (
      <>
        <DateTimeField
          label="Ende"
          value={v}
          onChange={(x) => {
            values.push(x);
            setV(x);
          }}
        />
        <button type="button">Weiter</button>
      </>
    );
  }

  const parts = () => [screen.getByLabelText('Ende') as HTMLInputElement, screen.getByLabelText('Ende Uhrzeit') as HTMLInputElement];

  function run(steps: Step[], values: string[]) {
    const [date, time] = parts();
    for (const step of steps) {
      if (step === 'leave') {
        fireEvent.blur(time, { relatedTarget: screen.getByRole('button', { name: 'Weiter' }) });
      } else if ('keys' in step) {
        const input = step.type === 'date' ? date : time;
        const other = step.type === 'date' ? time : date;
        const kept = other.value;
        for (const key of step.keys) {
          fireEvent.change(input, { target: { value: input.value + key } });
          // Each key keeps the other part's text.
          expect([input.value.endsWith(key), other.value]).toEqual([true, kept]);
        }
      } else if ('clear' in step) {
        fireEvent.change(step.clear === 'date' ? date : time, { target: { value: '' } });
      } else {
        fireEvent.click(screen.getByRole('button', { name: 'Ende: Kalender öffnen' }));
        fireEvent.click(screen.getByRole('button', { name: step.pick }));
      }
    }
    return { date: date.value, time: time.value, value: values.at(-1) ?? 'nichts', invalid: date.getAttribute('aria-invalid') === 'true' };
  }

  it.each<[string, string, Step[], { date: string; time: string; value: string; invalid: boolean }, string | null]>([
    ['date, then time key by key', '', [{ type: 'date', keys: '17.12.2026' }, { type: 'time', keys: '10:30' }], { date: '17.12.2026', time: '10:30', value: '2026-12-17T10:30', invalid: false }, null],
    ['time, then date key by key', '', [{ type: 'time', keys: '9:15' }, { type: 'date', keys: '1.3.2027' }], { date: '1.3.2027', time: '9:15', value: '2027-03-01T09:15', invalid: false }, null],
    ['date, then an incomplete time', '', [{ type: 'date', keys: '17.12.2026' }, { type: 'time', keys: '10:' }], { date: '17.12.2026', time: '10:', value: '', invalid: false }, null],
    ['a new time typed over a stored one', '2026-12-17T10:00', [{ clear: 'time' }, { type: 'time', keys: '13:45' }], { date: '17.12.2026', time: '13:45', value: '2026-12-17T13:45', invalid: false }, null],
    ['the time cleared', '2026-12-17T10:00', [{ clear: 'time' }], { date: '17.12.2026', time: '', value: '', invalid: false }, null],
    ['the date cleared, then typed again', '2026-12-17T10:00', [{ clear: 'date' }, { type: 'date', keys: '18.12.2026' }], { date: '18.12.2026', time: '10:00', value: '2026-12-18T10:00', invalid: false }, null],
    ['a day picked beside an incomplete time', '2026-12-13T08:00', [{ clear: 'time' }, { type: 'time', keys: '8:' }, { pick: '21.12.2026' }], { date: '21.12.2026', time: '8:', value: '', invalid: false }, null],
    ['a day picked, then the time', '2026-12-13T08:00', [{ clear: 'time' }, { pick: '21.12.2026' }, { type: 'time', keys: '7:05' }], { date: '21.12.2026', time: '7:05', value: '2026-12-21T07:05', invalid: false }, null],
    ['a day the calendar lacks, on leaving', '', [{ type: 'date', keys: '31.02.2027' }, { type: 'time', keys: '08:30' }, 'leave'], { date: '31.02.2027', time: '08:30', value: '', invalid: true }, NO_SUCH_DAY_TEXT],
    ['an unreadable date, on leaving', '', [{ type: 'date', keys: '31.2.27' }, { type: 'time', keys: '08:30' }, 'leave'], { date: '31.2.27', time: '08:30', value: '', invalid: true }, DATE_TEXT],
    ['an unreadable time, on leaving', '', [{ type: 'date', keys: '17.12.2026' }, { type: 'time', keys: '25:00' }, 'leave'], { date: '17.12.2026', time: '25:00', value: '', invalid: true }, TIME_TEXT],
    ['a date without a time, on leaving', '', [{ type: 'date', keys: '17.12.2026' }, 'leave'], { date: '17.12.2026', time: '', value: '', invalid: true }, TIME_TEXT],
    // The Berlin clock skips 02:00 to 03:00 on 28 March 2027 and shows it twice on 31 October.
    ['a time the clock skips in spring, on leaving', '', [{ type: 'date', keys: '28.03.2027' }, { type: 'time', keys: '02:30' }, 'leave'], { date: '28.03.2027', time: '02:30', value: '', invalid: true }, NO_SUCH_TIME_TEXT],
    ['the hour after the skipped one', '', [{ type: 'date', keys: '28.03.2027' }, { type: 'time', keys: '03:00' }, 'leave'], { date: '28.03.2027', time: '03:00', value: '2027-03-28T03:00', invalid: false }, null],
    ['a time the clock shows twice in autumn', '', [{ type: 'date', keys: '31.10.2027' }, { type: 'time', keys: '02:30' }, 'leave'], { date: '31.10.2027', time: '02:30', value: '2027-10-31T02:30', invalid: false }, null],
  ])('%s', (_, initial, steps, expected, text) => {
    const values: string[] = [];
    render(<Held initial={initial} values={values} />);
    expect(run(steps, values)).toEqual(expected);
    expect(screen.queryByText(DATE_TEXT) ?? screen.queryByText(NO_SUCH_DAY_TEXT) ?? screen.queryByText(TIME_TEXT) ?? screen.queryByText(NO_SUCH_TIME_TEXT)).toBe(
      text === null ? null : screen.getByText(text),
    );
  });

  it('a value from outside replaces both parts; the date part says on leaving that it is no date', () => {
    function Reset() {
      const [v, setV] = useState('2026-12-17T10:00');
      return (
        <>
          <DateTimeField label="Ende" value={v} onChange={setV} />
          <button type="button" onClick={() => setV('2027-01-04T16:20')}>
            Vorschlag übernehmen
          </button>
        </>
      );
    }
    render(<Reset />);
    const [date, time] = parts();
    fireEvent.change(time, { target: { value: '11:' } });
    fireEvent.click(screen.getByRole('button', { name: 'Vorschlag übernehmen' }));
    expect([date.value, time.value]).toEqual(['04.01.2027', '16:20']);
    fireEvent.change(date, { target: { value: '5.3.41' } });
    fireEvent.blur(date, { relatedTarget: time });
    expect(screen.getByText(DATE_TEXT).id).toBe(date.getAttribute('aria-describedby'));
    expect(time.getAttribute('aria-invalid')).toBe('true');
  });

  it.each([
    ['31.02.1941', NO_SUCH_DAY_TEXT],
    ['00.01.1941', NO_SUCH_DAY_TEXT],
    ['5.3.41', DATE_TEXT],
  ])('the date field outside a form says on leaving what is wrong with %j', (typed, text) => {
    const values: string[] = [];
    render(<DateField label="Geburtsdatum" value="" onChange={(v) => values.push(v)} required />);
    const input = screen.getByLabelText('Geburtsdatum');
    fireEvent.change(input, { target: { value: typed } });
    expect(screen.queryByText(text)).toBeNull();
    fireEvent.blur(input);
    expect(screen.getByText(text).id).toBe(input.getAttribute('aria-describedby'));
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect([(input as HTMLInputElement).value, values]).toEqual([typed, ['']]);
  });

  it('the month sheet changes the year by its choice, Page Up/Down by a month and with Shift by a year', async () => {
    const values: string[] = [];
    render(<DateField label="Geburtsdatum" value="2026-12-13" onChange={(v) => values.push(v)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Geburtsdatum: Kalender öffnen' }));
    const year = screen.getByRole('combobox', { name: 'Jahr' }) as HTMLSelectElement;
    expect(year.options[0].value).toBe('1900');
    year.focus();
    fireEvent.change(year, { target: { value: '1941' } });
    // The choice keeps the focus; the grid shows the same day of that year.
    expect(focused()).toBe(year);
    const day = screen.getByRole('button', { name: '13.12.1941' });
    expect(day.tabIndex).toBe(0);
    day.focus();
    fireEvent.keyDown(day, { key: 'PageUp' });
    await waitFor(() => expect(focused()?.getAttribute('aria-label')).toBe('13.11.1941'));
    fireEvent.keyDown(focused()!, { key: 'PageUp', shiftKey: true });
    await waitFor(() => expect(focused()?.getAttribute('aria-label')).toBe('13.11.1940'));
    fireEvent.keyDown(focused()!, { key: 'PageDown', shiftKey: true });
    fireEvent.keyDown(focused()!, { key: 'PageDown' });
    await waitFor(() => expect(focused()?.getAttribute('aria-label')).toBe('13.12.1941'));
    expect(year.value).toBe('1941');
    fireEvent.keyDown(focused()!, { key: 'ArrowLeft' });
    fireEvent.keyDown(focused()!, { key: 'ArrowLeft' });
    fireEvent.keyDown(focused()!, { key: 'ArrowLeft' });
    fireEvent.keyDown(focused()!, { key: 'PageDown' });
    await waitFor(() => expect(focused()?.getAttribute('aria-label')).toBe('10.01.1942'));
    fireEvent.click(focused()!);
    expect(values).toEqual(['1942-01-10']);
  });
});

describe('file field', () => {
  const PDF = [0x25, 0x50, 0x44, 0x46, 0x2d, 0x31, 0x2e, 0x37];
  const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const JPG = [0xff, 0xd8, 0xff, 0xe0];
  // Whole files: each with its end.
  const bytes = (text: string) => [...text].map((c) => c.charCodeAt(0));
  const WHOLE_PDF = [...PDF, ...bytes('\n%%EOF\n')];
  const WHOLE_PNG = [...PNG, 0, 0, 0, 0, ...bytes('IEND'), 0xae, 0x42, 0x60, 0x82];

  it.each([
    [PDF, 'application/pdf'],
    [PNG, 'image/png'],
    [JPG, 'image/jpeg'],
    [[0x25, 0x50, 0x44, 0x46], 'application/pdf'],
    [[0x25, 0x50, 0x44], null],
    [[0xff, 0xd8, 0xff], 'image/jpeg'],
    [[0x47, 0x49, 0x46, 0x38], null],
    [[], null],
  ])('first bytes %j are %j', (bytes, kind) => {
    expect(sniffFileKind(new Uint8Array(bytes))).toBe(kind);
  });

  it('goes by the bytes, not the name, and refuses more than 15 MiB', async () => {
    const picked: PickedFile[][] = [];
    render(<FileDropField multiple onFiles={(f) => picked.push(f)} />);
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const big = new File([new Uint8Array(15 * 1024 * 1024 + 1).fill(0x25)], 'gross.pdf');
    const files = [
      new File([new Uint8Array(WHOLE_PDF)], 'scan.png'),
      new File(['<html>'], 'brief.pdf'),
      new File([new Uint8Array([...WHOLE_PDF, ...new Uint8Array(10)])], 'gross.pdf'),
      big,
    ];
    await act(async () => {
      fireEvent.change(input, { target: { files } });
    });
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('gross.pdf: Datei ist größer als 15 MB'));
    expect(screen.getByRole('alert').textContent).toContain('brief.pdf: nur PDF, JPG oder PNG sind erlaubt');
    expect(picked).toHaveLength(1);
    expect(picked[0].map((f) => [f.name, f.kind, f.bytes.length])).toEqual([
      ['scan.png', 'application/pdf', 15],
      ['gross.pdf', 'application/pdf', 25],
    ]);
  });

  // A drop in a browser carries its files; in the desktop window it carries
  // links only, and the program hands over what it read of the files.
  const base64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
  it.each([
    {
      how: 'files on the drop itself',
      files: [new File([new Uint8Array(WHOLE_PDF)], 'befund.pdf')],
      dropped: undefined,
      taken: [['befund.pdf', 'application/pdf']],
      said: null,
    },
    {
      how: 'files the program read',
      files: [],
      dropped: [
        { name: 'befund.pdf', size: 15, data_base64: base64(WHOLE_PDF) },
        { name: 'gross.pdf', size: 40 * 1024 * 1024, data_base64: null },
        { name: 'brief.txt', size: 5, data_base64: btoa('Hallo') },
        { name: 'Ordner', error: 'Datei konnte nicht gelesen werden' },
        { name: 'foto.png', size: 20, data_base64: base64(WHOLE_PNG) },
      ],
      taken: [
        ['befund.pdf', 'application/pdf'],
        ['foto.png', 'image/png'],
      ],
      said: [
        'gross.pdf: Datei ist größer als 15 MB',
        'Ordner: Datei konnte nicht gelesen werden',
        'brief.txt: nur PDF, JPG oder PNG sind erlaubt',
      ],
    },
    { how: 'no file at all', files: [], dropped: [], taken: [], said: ['Datei konnte nicht gelesen werden'] },
    {
      how: 'only whole files: one without its end, or one the program found still being written, is named; one it could not read is unreadable',
      files: [],
      dropped: [
        { name: 'scan.pdf', size: 8, data_base64: base64(PDF) },
        { name: 'foto.png', size: 8, data_base64: base64(PNG) },
        { name: 'wachsend.pdf', error: '„wachsend.pdf“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut.' },
        { name: 'leitung', size: 0, data_base64: null },
        { name: 'ganz.pdf', size: 15, data_base64: base64(WHOLE_PDF) },
      ],
      taken: [['ganz.pdf', 'application/pdf']],
      said: [
        '„wachsend.pdf“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut.',
        'leitung: Datei konnte nicht gelesen werden',
        '„scan.pdf“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut.',
        '„foto.png“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut.',
      ],
    },
    {
      how: 'for a field of one file the first that passes, and names the others',
      one: true,
      files: [],
      dropped: [
        { name: 'brief.txt', size: 5, data_base64: btoa('Hallo') },
        { name: 'a.pdf', size: 15, data_base64: base64(WHOLE_PDF) },
        { name: 'b.pdf', size: 15, data_base64: base64(WHOLE_PDF) },
        { name: 'c.png', size: 20, data_base64: base64(WHOLE_PNG) },
      ],
      taken: [['a.pdf', 'application/pdf']],
      said: ['brief.txt: nur PDF, JPG oder PNG sind erlaubt', 'b.pdf: nur eine Datei auf einmal möglich', 'c.png: nur eine Datei auf einmal möglich'],
    },
    {
      how: 'while an upload runs, so that nothing dropped then is lost',
      busy: true,
      files: [new File([new Uint8Array(WHOLE_PDF)], 'a.pdf'), new File([new Uint8Array(WHOLE_PNG)], 'b.png')],
      dropped: undefined,
      taken: [
        ['a.pdf', 'application/pdf'],
        ['b.png', 'image/png'],
      ],
      said: null,
    },
  ])('a drop takes $how', async ({ files, dropped, taken, said, one = false, busy = false }) => {
    const calls: string[] = [];
    window.hegewarteShell = {
      call: async (name: string) => {
        calls.push(name);
        return dropped;
      },
    };
    try {
      const picked: PickedFile[][] = [];
      render(<FileDropField multiple={!one} busy={busy} onFiles={(f) => picked.push(f)} />);
      const zone = screen.getByRole('button', { name: busy ? /Wird hochgeladen/ : /Datei hierher ziehen/ });
      await act(async () => {
        fireEvent.drop(zone, { dataTransfer: { files, types: files.length ? ['Files'] : ['text/uri-list'] } });
      });
      if (said) {
        const alert = await screen.findByRole('alert');
        expect([...alert.querySelectorAll('p')].map((p) => p.textContent)).toEqual(said);
      } else {
        expect(screen.queryByRole('alert')).toBeNull();
      }
      await waitFor(() => expect(picked.flat().map((f) => [f.name, f.kind])).toEqual(taken));
      expect(calls).toEqual(dropped ? ['dropped_files'] : []);
    } finally {
      delete window.hegewarteShell;
    }
  });
});

describe('dragged onto the page', () => {
  // A drag from a file manager brings files (a browser) or links (the
  // desktop window); one the page started itself brings what the page put in.
  it.each([
    { what: 'files onto a text field', on: 'Vorname', types: ['Files'], refused: true },
    { what: 'links onto a text field', on: 'Vorname', types: ['text/uri-list', 'text/html'], refused: true },
    { what: 'files beside every field', on: 'page', types: ['Files'], refused: true },
    { what: 'files onto a drop zone', on: 'zone', types: ['Files'], refused: false },
    { what: 'links onto a drop zone', on: 'zone', types: ['text/uri-list'], refused: false },
    { what: 'plain text onto a text field', on: 'Vorname', types: ['text/plain'], refused: false },
    { what: 'what the page itself drags', on: 'Vorname', types: ['text/uri-list'], fromPage: true, refused: false },
  ])('$what: refused $refused', ({ on, types, fromPage = false, refused }) => {
    render(
      <div data-testid="page">
        <p draggable>Patient</p>
        <TextField label="Vorname" value="Ida" onChange={() => {}} />
        <FileDropField onFiles={() => {}} />
        <DropGuard />
      </div>,
    );
    const target = { Vorname: screen.getByLabelText('Vorname'), page: screen.getByTestId('page'), zone: screen.getByRole('button', { name: /Datei hierher ziehen/ }) }[on]!;
    if (fromPage) fireEvent.dragStart(screen.getByText('Patient'), { dataTransfer: { types } });
    const dataTransfer = { types, files: [], dropEffect: 'copy' };
    const over = fireEvent.dragOver(target, { dataTransfer });
    expect(!over).toBe(on === 'zone' || refused);
    expect(dataTransfer.dropEffect).toBe(refused ? 'none' : 'copy');
    expect(fireEvent.drop(target, { dataTransfer })).toBe(!refused && on !== 'zone');
    const line = () => screen.queryAllByRole('alert').filter((a) => a.textContent === DROP_REFUSED);
    expect(line()).toHaveLength(refused ? 1 : 0);
    expect(screen.getByLabelText('Vorname')).toHaveProperty('value', 'Ida');
    if (refused) {
      fireEvent.keyDown(document.body, { key: 'Shift' });
      expect(line()).toHaveLength(0);
    }
  });
});

describe('modal dialog', () => {
  function Screen() {
    const [open, setOpen] = useState(false);
    return (
      <div>
        <input aria-label="Suche" />
        <button type="button" onClick={() => setOpen(true)}>
          Öffnen
        </button>
        {open && (
          <Modal labelledBy="d" onClose={() => setOpen(false)}>
            <h2 id="d">Dialog</h2>
            <input aria-label="Erstes" />
            <p>Text ohne Fokus</p>
            <button type="button">Letztes</button>
          </Modal>
        )}
      </div>
    );
  }

  it('keeps the focus inside, closes on Escape from any element and gives the focus back', () => {
    render(<Screen />);
    const opener = screen.getByRole('button', { name: 'Öffnen' });
    opener.focus();
    fireEvent.click(opener);
    const first = screen.getByLabelText('Erstes');
    const last = screen.getByRole('button', { name: 'Letztes' });
    expect(focused()).toBe(first);
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(focused()).toBe(first);
    fireEvent.keyDown(first, { key: 'Tab', shiftKey: true });
    expect(focused()).toBe(last);
    // Something behind the dialog taking the focus hands it back.
    screen.getByLabelText('Suche').focus();
    expect(focused()).toBe(first);
    fireEvent.keyDown(screen.getByText('Text ohne Fokus'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(focused()).toBe(opener);
  });

  it('an opaque one puts the page and every other dialog out of reach until it closes, also one opened meanwhile, all but a question marked to stand above it', async () => {
    function Page() {
      const [covered, setCovered] = useState(false);
      const [later, setLater] = useState(false);
      return (
        <>
          <main aria-label="Seite">
            <p>Muster, Anna</p>
          </main>
          <Modal labelledBy="p">
            <h2 id="p">Patient bearbeiten</h2>
            <button type="button" onClick={() => setCovered(true)}>
              Abdecken
            </button>
          </Modal>
          {covered && (
            <Modal labelledBy="s" opaque>
              <h2 id="s">Sitzung beendet</h2>
              <button type="button" onClick={() => setLater(true)}>
                Später
              </button>
              <button type="button" onClick={() => setCovered(false)}>
                Anmelden
              </button>
            </Modal>
          )}
          {later && (
            <Modal labelledBy="l">
              <h2 id="l">Danach geöffnet</h2>
            </Modal>
          )}
          {later && (
            <Modal labelledBy="q" overCover>
              <h2 id="q">Änderungen verwerfen?</h2>
            </Modal>
          )}
        </>
      );
    }
    const { container } = render(<Page />);
    const patient = screen.getByRole('dialog', { name: 'Patient bearbeiten' });
    fireEvent.click(screen.getByRole('button', { name: 'Abdecken' }));
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-labelledby'))).toEqual(['s']);
    expect(screen.queryByText('Muster, Anna')).not.toBeNull();
    expect(screen.queryByRole('main')).toBeNull();
    const page = container;
    expect([page.getAttribute('inert'), page.getAttribute('aria-hidden')]).toEqual(['', 'true']);
    fireEvent.click(screen.getByRole('button', { name: 'Später' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Danach geöffnet' })).toBeNull());
    expect(screen.getByRole('dialog', { name: 'Danach geöffnet', hidden: true })).not.toBeNull();
    // A question that names nothing of the page stands above the cover.
    expect(screen.getByRole('dialog', { name: 'Änderungen verwerfen?' })).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    expect(screen.getByRole('dialog', { name: 'Patient bearbeiten' })).toBe(patient);
    expect(screen.getByRole('dialog', { name: 'Danach geöffnet' })).not.toBeNull();
    expect([page.hasAttribute('inert'), page.hasAttribute('aria-hidden')]).toEqual([false, false]);
    expect(screen.getByRole('main', { name: 'Seite' })).not.toBeNull();
  });

  it('opened without a focused element, it hands the focus on to what asked for it meanwhile', () => {
    function Late() {
      const [shown, setShown] = useState(true);
      const [form, setForm] = useState(false);
      return (
        <>
          {form && <input aria-label="E-Mail" autoFocus />}
          <button type="button" onClick={() => setForm(true)} hidden>
            Formular
          </button>
          {shown && (
            <Modal labelledBy="u" onClose={() => setShown(false)}>
              <h2 id="u">Update</h2>
              <button type="button" onClick={() => setForm(true)}>
                Später
              </button>
            </Modal>
          )}
        </>
      );
    }
    render(<Late />);
    fireEvent.click(screen.getByRole('button', { name: 'Später' }));
    expect(focused()).toBe(screen.getByRole('button', { name: 'Später' }));
    fireEvent.keyDown(focused()!, { key: 'Escape' });
    expect(focused()).toBe(screen.getByLabelText('E-Mail'));
  });

  it('a confirmation starts on "Abbrechen" and answers the question', async () => {
    let answer: Promise<boolean> | undefined;
    function Asks() {
      const { confirm, dialog } = useConfirm();
      return (
        <>
          <button type="button" onClick={() => (answer = confirm({ title: '2 Bestellungen wirklich löschen?', confirmLabel: 'Löschen', danger: true }))}>
            Löschen…
          </button>
          {dialog}
        </>
      );
    }
    render(<Asks />);
    fireEvent.click(screen.getByRole('button', { name: 'Löschen…' }));
    expect(screen.getByRole('dialog', { name: '2 Bestellungen wirklich löschen?' })).toBeTruthy();
    expect(focused()).toBe(screen.getByRole('button', { name: 'Abbrechen' }));
    fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    await expect(answer).resolves.toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Löschen…' }));
    fireEvent.keyDown(focused()!, { key: 'Escape' });
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('a dialog with changes asks before it drops them', () => {
  function Termin({ onClosed }: { onClosed: () => void }) {
    const [open, setOpen] = useState(true);
    const [titel, setTitel] = useState('');
    const leave = useAskBeforeClosing(titel !== '', () => {
      setOpen(false);
      onClosed();
    });
    if (!open) return null;
    return (
      <Modal labelledBy="n" onClose={leave.close} dismissOnBackdrop>
        <h2 id="n">Neuer Termin</h2>
        <TextField label="Titel" value={titel} onChange={setTitel} />
        <Button variant="ghost" onClick={leave.close}>
          Abbrechen
        </Button>
        {leave.question}
      </Modal>
    );
  }
  const backdropOf = (dialog: HTMLElement) => dialog.parentElement!;
  const ways: [string, () => void][] = [
    ['Escape', () => fireEvent.keyDown(screen.getByLabelText('Titel'), { key: 'Escape' })],
    ['a click beside it', () => fireEvent.mouseDown(backdropOf(screen.getByRole('dialog', { name: 'Neuer Termin' })))],
    ['"Abbrechen"', () => fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }))],
  ];

  it.each(ways)('untouched, %s closes it at once', (_, leave) => {
    const closed = vi.fn();
    render(<Termin onClosed={closed} />);
    leave();
    expect(closed).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each(ways)('typed, %s asks; "Weiter bearbeiten" keeps the text and the focus, "Verwerfen" closes', async (_, leave) => {
    const closed = vi.fn();
    render(<Termin onClosed={closed} />);
    const field = screen.getByLabelText('Titel') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Fallbesprechung' } });
    field.focus();
    leave();
    const question = screen.getByRole('dialog', { name: 'Änderungen verwerfen?' });
    expect(focused()).toBe(screen.getByRole('button', { name: 'Weiter bearbeiten' }));
    // A click beside the question answers nothing.
    fireEvent.mouseDown(backdropOf(question));
    fireEvent.click(screen.getByRole('button', { name: 'Weiter bearbeiten' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Änderungen verwerfen?' })).toBeNull());
    expect(closed).not.toHaveBeenCalled();
    expect(field.value).toBe('Fallbesprechung');
    expect(focused()).toBe(field);
    // Escape in the question keeps editing too.
    leave();
    fireEvent.keyDown(focused()!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Änderungen verwerfen?' })).toBeNull());
    expect(screen.getByRole('dialog', { name: 'Neuer Termin' })).toBeTruthy();
    leave();
    fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('a main button that is off says why', () => {
  const ENDE_MISSING = 'Bitte geben Sie das Ende ein.';
  function Sample({ inForm, onSave }: { inForm: boolean; onSave: () => void }) {
    const [titel, setTitel] = useState('');
    const [ende, setEnde] = useState('');
    const checks = useFieldChecks();
    const why = useMissingHint(ende ? null : ENDE_MISSING);
    const fields = (
      <>
        <TextField label="Titel" value={titel} onChange={setTitel} />
        <TextField label="Ende" value={ende} onChange={setEnde} required={ENDE_MISSING} />
        <Button type={inForm ? 'submit' : 'button'} disabled={why.off} aria-describedby={why.describedBy} onClick={inForm ? undefined : onSave}>
          Speichern
        </Button>
        {why.hint}
      </>
    );
    return inForm ? (
      <Form onSubmit={onSave}>{fields}</Form>
    ) : (
      <CheckedFields checks={checks} onEnter={onSave}>
        {fields}
      </CheckedFields>
    );
  }

  it.each([
    ['a form', true],
    ['fields checked without a form', false],
  ])('in %s: the hint names the field, Enter leads there; once filled, Enter saves', (_, inForm) => {
    const save = vi.fn();
    render(<Sample inForm={inForm} onSave={save} />);
    const button = screen.getByRole('button', { name: 'Speichern' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(document.getElementById(button.getAttribute('aria-describedby')!)!.textContent).toBe(ENDE_MISSING);
    const titel = screen.getByLabelText('Titel');
    fireEvent.change(titel, { target: { value: 'Visite' } });
    fireEvent.keyDown(titel, { key: 'Enter' });
    expect(save).not.toHaveBeenCalled();
    const ende = screen.getByLabelText('Ende');
    expect(focused()).toBe(ende);
    expect(document.getElementById(ende.getAttribute('aria-describedby')!)!.textContent).toBe(ENDE_MISSING);

    fireEvent.change(ende, { target: { value: '10:00' } });
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-describedby')).toBeNull();
    expect(screen.queryByText(ENDE_MISSING)).toBeNull();
    if (inForm) fireEvent.submit(ende.closest('form')!);
    else fireEvent.keyDown(ende, { key: 'Enter' });
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe('action errors', () => {
  // A failing save in a form: the text comes beside the button, the input stays.
  function Sample() {
    const [name, setName] = useState('');
    const [error, setError] = useState<string | null>(null);
    return (
      <Form onSubmit={() => setError(name === 'Anna' ? 'Speicher voll' : 'Name unbekannt')}>
        <TextField label="Name" value={name} onChange={setName} />
        <ActionError message={error} />
        <Button type="submit">Speichern</Button>
      </Form>
    );
  }
  const region = (container: HTMLElement) => container.querySelector<HTMLElement>('[aria-live]')!;

  it('is a live region before it has a text, takes no room, and then shows the text beside the button', () => {
    const { container } = render(<Sample />);
    expect(region(container).getAttribute('aria-live')).toBe('assertive');
    expect(region(container).textContent).toBe('');
    expect(region(container).className).toBe('sr-only');
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Anna' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    expect(screen.getByRole('alert').textContent).toBe('Speicher voll');
    expect(region(container).contains(screen.getByRole('alert'))).toBe(true);
    expect(region(container).className).not.toContain('sr-only');
    expect(region(container).nextElementSibling).toBe(screen.getByRole('button', { name: 'Speichern' }));
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Anna');
  });

  it('scrolls into view when a text appears or changes, not when the screen draws again', () => {
    const scrolled: Element[] = [];
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      const { container, rerender } = render(<ActionError message={null} />);
      expect(scrolled).toHaveLength(0);
      rerender(<ActionError message="Speicher voll" />);
      expect(scrolled).toEqual([region(container)]);
      rerender(<ActionError message="Speicher voll" />);
      expect(scrolled).toHaveLength(1);
      rerender(<ActionError message="Name unbekannt" />);
      expect(scrolled).toHaveLength(2);
      rerender(<ActionError message={null} />);
      rerender(<ActionError message="Name unbekannt" />);
      expect(scrolled).toHaveLength(3);
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });
});

describe('PatientLabel', () => {
  it('isolates each name, so a right-to-left override in one stays inside it', () => {
    const { container } = render(<PatientLabel lastName={'Muster\u202Emann'} firstName="Anna" dob="1950-12-13" />);
    expect(container.textContent).toBe('Muster\u202Emann, Anna · geb. 13.12.1950');
    expect([...container.querySelectorAll('bdi')].map((b) => b.textContent)).toEqual(['Muster\u202Emann', 'Anna']);
  });
});

describe('IsolatedText', () => {
  // Parts, the text they show, and the texts that stand isolated, in order.
  it.each<[string, TextPart[], string, string[]]>([
    ['a patient with an override in the last name', patientNameParts('Muster\u202Emann', 'Anna'), 'Muster\u202Emann, Anna', ['Muster\u202Emann', 'Anna']],
    ['a patient without first name', patientNameParts('Meier', null), 'Meier', ['Meier']],
    ['own words before a partner', ['Geteilt mit ', isolated('Praxis\u202ENord')], 'Geteilt mit Praxis\u202ENord', ['Praxis\u202ENord']],
    ['own words after a name', [isolated('\u2067Nord'), ' wurde gelöscht.'], '\u2067Nord wurde gelöscht.', ['\u2067Nord']],
    [
      'a partner and a patient, an empty text left out',
      joinIsolated(['Praxis Nord', '', 'Muster, Anna'], ' · '),
      'Praxis Nord · Muster, Anna',
      ['Praxis Nord', 'Muster, Anna'],
    ],
    ['markup in a name and in own words stays text', [isolated('<b>Nord</b>'), ' & <i>'], '<b>Nord</b> & <i>', ['<b>Nord</b>']],
    ['nothing given', joinIsolated([null, undefined, ''], ', '), '', []],
  ])('%s', (_, parts, text, inIsolation) => {
    const { container } = render(<IsolatedText parts={parts} />);
    const markup = document.createElement('div');
    markup.innerHTML = partsHtml(parts);
    for (const shown of [container, markup]) {
      expect(shown.textContent).toBe(text);
      expect([...shown.querySelectorAll('bdi')].map((b) => b.textContent)).toEqual(inIsolation);
      expect([...shown.querySelectorAll('*')].every((e) => e.tagName === 'BDI')).toBe(true);
    }
    expect(plainText(parts)).toBe(text);
  });
});

describe('a loaded list says only what is known', () => {
  // A list of names whose loads the test answers one by one.
  function List({ answers, later }: { answers: (string[] | Error)[]; later?: 'above' | 'instead' | 'unsaid' }) {
    const list = useResource(
      async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next!;
      },
      [],
      { fallback: 'Liste konnte nicht geladen werden.', fixedError: true },
    );
    return (
      <>
        <button onClick={() => void list.refresh()}>Abfragen</button>
        <Loaded of={list} later={later}>
          {() => (list.data!.length === 0 ? <EmptyState title="Noch keine Einträge" /> : <p>{list.data!.join(', ')}</p>)}
        </Loaded>
      </>
    );
  }
  const fails = new Error('weg');
  const shown = () => ({
    failure: screen.queryByRole('alert')?.textContent ?? null,
    retry: screen.queryAllByRole('button', { name: RETRY_LABEL }).length,
    empty: screen.queryAllByText('Noch keine Einträge').length,
    names: screen.queryByText(/Erna/)?.textContent ?? null,
  });
  const said = { failure: 'Liste konnte nicht geladen werden.Erneut versuchen', retry: 1 };

  it.each([
    { what: 'nothing loaded: the failure alone; one press shows the list', later: undefined, answers: [fails, ['Erna']], first: { ...said, empty: 0, names: null }, press: RETRY_LABEL, after: { failure: null, retry: 0, empty: 0, names: 'Erna' } },
    { what: 'nothing loaded: one press shows the empty state', later: undefined, answers: [fails, []], first: { ...said, empty: 0, names: null }, press: RETRY_LABEL, after: { failure: null, retry: 0, empty: 1, names: null } },
    { what: 'loaded empty, then failed: no empty state until a load succeeds', later: undefined, answers: [[], fails, []], first: { failure: null, retry: 0, empty: 1, names: null }, press: 'Abfragen', after: { ...said, empty: 0, names: null }, again: { failure: null, retry: 0, empty: 1, names: null } },
    { what: 'loaded, then failed: the failure above the list', later: undefined, answers: [['Erna'], fails], first: { failure: null, retry: 0, empty: 0, names: 'Erna' }, press: 'Abfragen', after: { ...said, empty: 0, names: 'Erna' } },
    { what: 'instead: the failure in place of the list', later: 'instead' as const, answers: [['Erna'], fails], first: { failure: null, retry: 0, empty: 0, names: 'Erna' }, press: 'Abfragen', after: { ...said, empty: 0, names: null } },
    { what: 'unsaid: the list without a word', later: 'unsaid' as const, answers: [['Erna'], fails], first: { failure: null, retry: 0, empty: 0, names: 'Erna' }, press: 'Abfragen', after: { failure: null, retry: 0, empty: 0, names: 'Erna' } },
  ])('$what', async ({ later, answers, first, press, after, again }) => {
    render(<List answers={[...answers]} later={later} />);
    await waitFor(() => expect(shown()).toEqual(first));
    fireEvent.click(screen.getByRole('button', { name: press }));
    await waitFor(() => expect(shown()).toEqual(after));
    if (again) {
      fireEvent.click(screen.getByRole('button', { name: 'Abfragen' }));
      await waitFor(() => expect(shown()).toEqual(again));
    }
  });
});

describe('Tabs', () => {
  function Sample() {
    const [tab, setTab] = useState<'offen' | 'mein' | 'alle'>('offen');
    return (
      <>
        <Tabs tabs={[{ key: 'offen', label: 'Offen', count: 3 }, { key: 'mein', label: 'Meine' }, { key: 'alle', label: 'Alle' }]} value={tab} onChange={setTab} />
        <p>gewählt: {tab}</p>
      </>
    );
  }
  const tabs = () => screen.getAllByRole('tab');

  it('is one Tab stop; the arrow keys, Home and End choose and focus the neighbour, round the ends', () => {
    render(<Sample />);
    expect(tabs().map((t) => t.tabIndex)).toEqual([0, -1, -1]);
    tabs()[0].focus();
    for (const [key, name, shown] of [
      ['ArrowRight', 'Meine', 'mein'],
      ['ArrowRight', 'Alle', 'alle'],
      ['ArrowRight', 'Offen 3', 'offen'],
      ['ArrowLeft', 'Alle', 'alle'],
      ['Home', 'Offen 3', 'offen'],
      ['End', 'Alle', 'alle'],
    ]) {
      fireEvent.keyDown(focused()!, { key });
      expect(focused()).toBe(screen.getByRole('tab', { name }));
      expect(screen.getByRole('tab', { name }).getAttribute('aria-selected')).toBe('true');
      expect(tabs().filter((t) => t.tabIndex === 0)).toEqual([focused()]);
      expect(screen.getByText(`gewählt: ${shown}`)).toBeTruthy();
    }
  });
});

describe('Announcer', () => {
  it('is one polite region, present before it speaks, that puts each text in anew (the same words twice are read twice)', () => {
    const { container } = render(<Announcer />);
    const region = container.querySelector<HTMLElement>('[aria-live]')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.textContent).toBe('');
    act(() => announce('Gespeichert.'));
    const first = region.firstElementChild;
    expect(region.textContent).toBe('Gespeichert.');
    act(() => announce('Gespeichert.'));
    expect(region.textContent).toBe('Gespeichert.');
    expect(region.firstElementChild).not.toBe(first);
  });
});

describe('controls among others of their kind name what they act on', () => {
  // The element, the name a screen reader reads, and the visible words it must hold.
  it.each<[string, () => JSX.Element, string, string]>([
    ['a card action', () => <Button of="Muster, Erika">Bearbeiten</Button>, 'Bearbeiten: Muster, Erika', 'Bearbeiten'],
    [
      'a button with an icon and split words',
      () => (
        <Button of="Muster, Erika">
          <span aria-hidden>↻</span>+ {'Rezept'}
        </Button>
      ),
      '+ Rezept: Muster, Erika',
      '+ Rezept',
    ],
    [
      'a file slot',
      () => <FileDropField compact of="Arztbrief" label="Datei hierher ziehen oder wählen" onFiles={() => {}} />,
      'Arztbrief: Datei hierher ziehen oder wählen PDF, JPG oder PNG · max. 15 MB',
      'Datei hierher ziehen oder wählenPDF, JPG oder PNG · max. 15 MB',
    ],
    ['a busy file slot', () => <FileDropField busy of="Arztbrief" onFiles={() => {}} />, 'Arztbrief: Wird hochgeladen… PDF, JPG oder PNG · max. 15 MB', 'Wird hochgeladen…'],
  ])('%s', (_, element, name, shown) => {
    render(element());
    const control = screen.getByRole('button', { name });
    expect(control.textContent).toContain(shown);
  });
});
