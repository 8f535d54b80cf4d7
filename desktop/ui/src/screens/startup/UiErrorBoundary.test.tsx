// The page shown after a fault while drawing: in the polite form, and its
// reload asks first while typed work is kept in the page's memory.
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropAllKeptWork, keepWork } from '../../lib/keptWork';
import { UiErrorBoundary } from './UiErrorBoundary';

function Broken(): never {
  throw new Error('kaputt');
}

function showFault() {
  const reload = vi.fn();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  render(
    <UiErrorBoundary reload={reload}>
      <Broken />
    </UiErrorBoundary>,
  );
  return reload;
}

afterEach(() => {
  dropAllKeptWork();
  vi.restoreAllMocks();
});

describe('the page after a fault', () => {
  it('says "Ihre Daten" and reloads at once when nothing typed is kept', () => {
    const reload = showFault();
    expect(screen.getByText(/Ihre Daten sind davon nicht betroffen/)).toBeTruthy();
    expect(screen.queryByText(/Deine/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Seite neu laden' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('asks before a reload drops typed work; "Abbrechen" keeps it', async () => {
    keepWork('kommunikation.entwurf:t1', 'Bitte Rezept bis Freitag');
    const reload = showFault();
    fireEvent.click(screen.getByRole('button', { name: 'Seite neu laden' }));
    const question = await screen.findByRole('dialog', { name: 'Seite neu laden?' });
    expect(question.textContent).toContain('Was Sie eingegeben und noch nicht gespeichert oder gesendet haben, geht verloren.');
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(reload).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Seite neu laden' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Neu laden' }));
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
  });
});
