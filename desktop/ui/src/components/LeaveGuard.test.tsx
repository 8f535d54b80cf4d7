// Closing the window or the tab with typed work kept or open: what the page
// asks, and when it lets the window close at once.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { dropAllKeptWork, keepWork } from '../lib/keptWork';
import { useAskBeforeClosing } from './ConfirmDialog';
import { LeaveGuard } from './LeaveGuard';

// A dialog's field: typed text is a change until it is sent.
function Note() {
  const [text, setText] = useState('');
  const leave = useAskBeforeClosing(text !== '', () => {});
  return (
    <>
      <input aria-label="Notiz" value={text} onChange={(e) => setText(e.target.value)} />
      <button type="button" onClick={() => setText('')}>
        Senden
      </button>
      {leave.question}
    </>
  );
}

// What the page says to the program's close request and to a tab closing.
const closeRequest = () => window.dispatchEvent(new Event('hegewarte-close', { cancelable: true }));
const tabClosing = () => window.dispatchEvent(new Event('beforeunload', { cancelable: true }));

const inWindow = (calls: string[]) => {
  window.hegewarteShell = {
    call: async (name: string) => {
      calls.push(name);
      return null;
    },
  };
};

afterEach(() => {
  delete window.hegewarteShell;
  dropAllKeptWork();
});

describe('leaving the page', () => {
  type Kept = [key: string, typed: boolean][];
  it.each<{ what: string; typed: boolean; kept: Kept }>([
    { what: 'nothing typed', typed: false, kept: [] },
    { what: 'an open dialog kept, nothing typed in it', typed: false, kept: [['kalender.dialog', false]] },
    { what: 'a field of a dialog shown', typed: true, kept: [] },
    { what: 'a draft kept while its screen is not shown', typed: false, kept: [['kommunikation.entwuerfe', true]] },
  ])('asks with $what only when it would lose typed work', ({ typed, kept }) => {
    const asks = typed || kept.some(([, t]) => t);
    for (const [key, t] of kept) keepWork(key, 'x', t);
    for (const host of ['window', 'tab'] as const) {
      const calls: string[] = [];
      if (host === 'window') inWindow(calls);
      const view = render(
        <>
          <Note />
          <LeaveGuard />
        </>,
      );
      if (typed) fireEvent.change(screen.getByLabelText('Notiz'), { target: { value: 'Bitte Rezept' } });
      // dispatchEvent is false when the page cancelled the event.
      let left = true;
      act(() => {
        left = host === 'window' ? closeRequest() : tabClosing();
      });
      expect([host, left]).toEqual([host, !asks]);
      expect(!!screen.queryByText('Änderungen verwerfen?')).toBe(host === 'window' && asks);
      expect(calls).toEqual([]);
      view.unmount();
      delete window.hegewarteShell;
    }
  });

  it('in the window, "Weiter bearbeiten" keeps everything and "Verwerfen" closes it', async () => {
    const calls: string[] = [];
    inWindow(calls);
    render(
      <>
        <Note />
        <LeaveGuard />
      </>,
    );
    const field = screen.getByLabelText('Notiz') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Bitte Rezept' } });

    act(() => void closeRequest());
    expect(screen.getByText('Was Sie eingegeben und noch nicht gespeichert oder gesendet haben, geht verloren.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Weiter bearbeiten' }));
    expect(screen.queryByText('Änderungen verwerfen?')).toBeNull();
    expect(field.value).toBe('Bitte Rezept');
    expect(calls).toEqual([]);

    act(() => void closeRequest());
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    });
    expect(calls).toEqual(['close_window']);
  });

  it('once the typed text is sent, the window closes at once', () => {
    inWindow([]);
    render(
      <>
        <Note />
        <LeaveGuard />
      </>,
    );
    fireEvent.change(screen.getByLabelText('Notiz'), { target: { value: 'Bitte Rezept' } });
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    let left = false;
    act(() => {
      left = closeRequest();
    });
    expect(left).toBe(true);
  });
});
