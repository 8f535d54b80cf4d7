// The update dialog and the wizard's notification switch against a fake of the
// desktop program's facility channel (the one boundary the page does not own).
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SetupWizard } from './setup/SetupWizard';
import { UpdateDialog } from './update/UpdateDialog';

type Answers = Record<string, (args?: object) => unknown>;

function fakeShell(answers: Answers) {
  const calls: string[] = [];
  window.hegewarteShell = {
    call: async (name: string, args?: object) => {
      calls.push(name);
      const answer = answers[name];
      if (!answer) throw 'unbekannt';
      return answer(args);
    },
  };
  return calls;
}

afterEach(() => {
  delete window.hegewarteShell;
});

const flush = () => act(async () => {});

describe('update dialog', () => {
  it('stays hidden when up to date or when the check fails', async () => {
    fakeShell({ update_check: () => ({ available: false }), app_version: () => '0.2.11' });
    const { container, unmount } = render(<UpdateDialog appName="Veltrano Pflegedienst" />);
    await flush();
    expect(container.innerHTML).toBe('');
    unmount();
    fakeShell({
      update_check: () => {
        throw 'Netz weg';
      },
      app_version: () => '0.2.11',
    });
    const again = render(<UpdateDialog appName="Veltrano Pflegedienst" />);
    await flush();
    expect(again.container.innerHTML).toBe('');
  });

  it('offers a newer version with its notes; Escape puts it off until the next load', async () => {
    fakeShell({
      update_check: () => ({ available: true, version: '0.2.12', body: 'Schnellere Suche, Neue Filter,' }),
      app_version: () => '0.2.11',
    });
    render(<UpdateDialog appName="Veltrano Pflegedienst" />);
    await screen.findByText('Version 0.2.12 ist verfügbar — Sie nutzen aktuell 0.2.11.');
    expect(screen.getByRole('dialog', { name: 'Neue Version für Veltrano Pflegedienst' })).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Schnellere Suche', 'Neue Filter']);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Jetzt installieren' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('installs and relaunches; a failed installation shows the shell\'s text', async () => {
    const calls = fakeShell({
      update_check: () => ({ available: true, version: '0.2.12', body: '' }),
      app_version: () => '0.2.11',
      update_install: () => null,
      relaunch: () => null,
    });
    const { unmount } = render(<UpdateDialog appName="Veltrano Pflegedienst" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Jetzt installieren' }));
    await screen.findByText('Installation abgeschlossen — die App startet gleich neu…');
    expect(calls.slice(-2)).toEqual(['update_install', 'relaunch']);
    expect(screen.queryByText('Was ist neu')).toBeNull();
    unmount();

    fakeShell({
      update_check: () => ({ available: true, version: '0.2.12', body: '' }),
      app_version: () => '0.2.11',
      update_install: () => {
        throw 'Signatur ungültig';
      },
    });
    render(<UpdateDialog appName="Veltrano Pflegedienst" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Jetzt installieren' }));
    await screen.findByRole('heading', { name: 'Update fehlgeschlagen' });
    expect(screen.getByRole('alert').textContent).toBe('Signatur ungültig');
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('set-up wizard: desktop notifications', () => {
  async function openNotificationStep() {
    // Set-up and team run against a fake server answer; the step under test is the fifth.
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ token: 't', recovery_code: 'AAAA-BBBB' })));
    render(<SetupWizard onReady={() => undefined} onLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: "Los geht's" }));
    for (const [label, value] of [
      ['Name des Pflegedienstes', 'Nord'],
      ['Ihr Name', 'Chefin'],
      ['E-Mail (Login)', 'c@n.de'],
      ['Passwort', '12345678'],
      ['Wiederholen', '12345678'],
    ]) {
      fireEvent.change(screen.getByLabelText(label), { target: { value } });
    }
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    fireEvent.click(await screen.findByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Überspringen' }));
    await screen.findByText('Wie möchten Sie benachrichtigt werden?');
    vi.unstubAllGlobals();
    return screen.getByRole('switch', { name: 'Desktop-Benachrichtigungen' });
  }

  it.each([
    ['permitted at once', { notification_permitted: () => true, notification_request: () => false }, true],
    ['granted on request', { notification_permitted: () => false, notification_request: () => true }, true],
    ['refused', { notification_permitted: () => false, notification_request: () => false }, false],
  ])('switching on when %s', async (_case, answers, on) => {
    fakeShell(answers);
    const toggle = await openNotificationStep();
    fireEvent.click(toggle); // both switches start on
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await flush();
    expect(toggle.getAttribute('aria-checked')).toBe(String(on));
    const refusal = screen.queryByText(/Berechtigung wurde vom Betriebssystem verweigert/);
    expect(refusal !== null).toBe(!on);
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    expect(JSON.parse(localStorage.getItem('veltrano_notif_prefs')!)).toEqual({ desktop: on, nurDringend: true });
  });
});
