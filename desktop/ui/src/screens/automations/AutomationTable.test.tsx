// The automations' rows: texts shown as typed, and buttons that stay put
// across a change of status and wait while their row's action runs.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AutomationJson } from '../../api/types';
import { AutomationTable } from './AutomationTable';

const clara: AutomationJson = {
  id: 'a1',
  patient_first_name: 'Clara',
  patient_last_name: 'Klein',
  patient_dob: '1945-06-15',
  partner_id: 'p1',
  name: 'Ramipril <img src=x onerror="window.__injected=1"> & "Rollator"',
  items_json: '[]',
  intervall_tage: 14,
  sicherheitsmodus: 'vollautomatisch',
  status: 'aktiv',
  naechste_ausfuehrung: '2026-03-05',
  created_by: 'admin@sonnenschein.example',
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z',
};

function table(automations: AutomationJson[], busy: ReadonlySet<string> = new Set(), setStatus = vi.fn(), remove = vi.fn()) {
  return <AutomationTable automations={automations} practiceName={() => 'Praxis <b>Adler</b>'} busy={busy} setStatus={setStatus} remove={remove} />;
}

describe('automation rows', () => {
  it('hold seven cells whose texts show as typed, never as markup', () => {
    const { container } = render(table([clara, { ...clara, id: 'a2', patient_last_name: 'Muster', patient_first_name: 'Anna', sicherheitsmodus: 'freigabe_erforderlich', status: 'pausiert' }]));
    expect(container.querySelector('img, b')).toBeNull();
    const row = screen.getByRole('row', { name: /Klein, Clara/ });
    expect(within(row).getAllByRole('cell').map((c) => c.textContent)).toEqual([
      'Klein, Clara',
      clara.name,
      'Praxis <b>Adler</b>',
      '05.03.2026',
      'Vollautomatisch',
      'Aktiv',
      '',
    ]);
    const anna = screen.getByRole('row', { name: /Muster, Anna/ });
    expect(within(anna).getAllByRole('cell').map((c) => c.textContent).slice(4, 6)).toEqual(['Freigabe erforderlich', 'Pausiert']);
    expect(within(anna).getByRole('button', { name: 'Fortsetzen' })).toBeTruthy();
  });

  it('keep their buttons across a change of status, and a busy row takes no click', () => {
    const setStatus = vi.fn();
    const remove = vi.fn();
    const { rerender } = render(table([clara], new Set(), setStatus, remove));
    const row = screen.getByRole('row', { name: /Klein, Clara/ });
    const pause = within(row).getByRole('button', { name: 'Pausieren' });
    fireEvent.click(pause);
    expect(setStatus).toHaveBeenCalledWith(clara, 'pausiert');
    pause.focus();

    rerender(table([{ ...clara, status: 'pausiert' }], new Set(), setStatus, remove));
    expect(within(row).getByRole('button', { name: 'Fortsetzen' })).toBe(pause);
    expect(document.activeElement).toBe(pause);
    expect(within(row).getAllByRole('cell')[5].textContent).toBe('Pausiert');

    rerender(table([{ ...clara, status: 'pausiert' }], new Set(['a1']), setStatus, remove));
    for (const b of within(row).getAllByRole('button')) expect((b as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row).getByRole('button', { name: 'Löschen' }));
    expect(remove).not.toHaveBeenCalled();
  });
});
