// The login screen: another server's address, the two-factor step and the
// German answers to a blank or malformed field.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LoginScreen } from './LoginScreen';

let urls: string[];
let replies: Response[];

beforeEach(() => {
  urls = [];
  replies = [];
  vi.stubGlobal('fetch', async (url: string) => {
    urls.push(url);
    return replies.shift() ?? new Response('{}');
  });
});

afterEach(() => vi.unstubAllGlobals());

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('login screen', () => {
  it.each([
    ['https://haupt-pc:8091/api/', 'https://haupt-pc:8091/api'],
    ['   ', 'https://localhost:8091/api'],
  ])('another server %j is stored before the login goes out', async (typed, base) => {
    replies = [new Response(JSON.stringify({ token: 't-9' }))];
    const success = vi.fn();
    render(<LoginScreen onSuccess={success} onRecover={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Anderer Server?' }));
    type('Server-Adresse (Haupt-PC)', typed);
    type('E-Mail', 'a@b.de');
    type('Passwort', 'pw');
    await act(async () => fireEvent.submit(screen.getByLabelText('Passwort').closest('form')!));
    expect(urls).toEqual([base + '/login']);
    expect(localStorage.getItem('token')).toBe('t-9');
    expect(success).toHaveBeenCalled();
  });

  it('"← Zurück" leaves the code step with the code and the error cleared', async () => {
    replies = [
      new Response(JSON.stringify({ mfa_required: true })),
      new Response(JSON.stringify({ error: 'E-Mail oder Passwort falsch' }), { status: 401 }),
    ];
    render(<LoginScreen onSuccess={() => undefined} onRecover={() => undefined} />);
    type('E-Mail', 'a@b.de');
    type('Passwort', 'pw');
    await act(async () => fireEvent.submit(screen.getByLabelText('Passwort').closest('form')!));
    type('Code', '654321');
    await act(async () => fireEvent.submit(screen.getByLabelText('Code').closest('form')!));
    expect(screen.getByRole('alert').textContent).toBe('E-Mail oder Passwort falsch');
    fireEvent.click(screen.getByRole('button', { name: '← Zurück' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('E-Mail') as HTMLInputElement).value).toBe('a@b.de');
    expect(screen.getByRole('button', { name: 'Zugang wiederherstellen' })).toBeTruthy();
  });

  it('a blank password or a malformed address is answered in German beside the field, without a call', async () => {
    render(<LoginScreen onSuccess={() => undefined} onRecover={() => undefined} />);
    type('E-Mail', 'chef-at-pflege');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Anmelden' })));
    expect(urls).toEqual([]);
    const textOf = (label: string) => document.getElementById(screen.getByLabelText(label).getAttribute('aria-describedby')!)?.textContent;
    expect(textOf('E-Mail')).toBe('Bitte geben Sie eine gültige E-Mail-Adresse ein.');
    expect(textOf('Passwort')).toBe('Bitte füllen Sie dieses Feld aus.');
    expect(document.activeElement).toBe(screen.getByLabelText('E-Mail'));
  });
});
