// How an action reads while it runs and after it failed: whose words its
// failure takes, the refusal of a change meanwhile, and the row it runs for.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ApiError, SESSION_ENDED_TEXT } from '../api/client';
import { useAction, type Fallback } from './useAction';

const refusal = (status: number, body: unknown) => new ApiError(status, body, `HTTP ${status}`);
const changed = refusal(409, { error: 'Inzwischen geändert von pflege@x.de.', conflict: 'changed', current_updated_at: '2026-01-02T10:00:00Z' });
const ownWords = (e: unknown) => (e instanceof ApiError && e.status === 404 ? 'Nicht veröffentlicht.' : 'Suche fehlgeschlagen.');

describe('useAction', () => {
  it.each<[string, unknown, Fallback, string, boolean]>([
    ['the server words its refusal', refusal(400, { error: 'E-Mail bereits vergeben.' }), 'Speichern fehlgeschlagen.', 'E-Mail bereits vergeben.', false],
    ['without the server’s words the fallback', refusal(500, null), 'Speichern fehlgeschlagen.', 'Speichern fehlgeschlagen.', false],
    ['a refused session says nothing was sent', new ApiError(401, null, 'HTTP 401', true), 'Speichern fehlgeschlagen.', SESSION_ENDED_TEXT, false],
    ['a text from the desktop program is no server text', 'Nur in der Desktop-Anwendung verfügbar.', 'Export fehlgeschlagen.', 'Export fehlgeschlagen.', false],
    ['a wording function words it all', refusal(404, { error: 'nicht gefunden' }), ownWords, 'Nicht veröffentlicht.', false],
    ['a wording function also over the server', refusal(400, { error: 'ungültig' }), () => 'Zertifikat konnte nicht exportiert werden.', 'Zertifikat konnte nicht exportiert werden.', false],
    ['a change meanwhile is the conflict’s, whatever the fallback', changed, ownWords, 'Inzwischen geändert von pflege@x.de.', true],
  ])('%s', async (_, thrown, fallback, text, conflict) => {
    const { result } = renderHook(() => useAction());
    let done: boolean | undefined;
    await act(async () => {
      done = await result.current.run(() => Promise.reject(thrown), fallback);
    });
    expect(done).toBe(false);
    expect(result.current.error).toBe(text);
    expect(result.current.conflict !== null).toBe(conflict);
    expect(result.current.busy).toBe(false);
  });

  it('names the row it runs for until the call is answered, and a success clears the last failure', async () => {
    const { result } = renderHook(() => useAction<string>());
    await act(async () => {
      await result.current.run(() => Promise.reject(changed), 'Änderung fehlgeschlagen.', 'a@x.de');
    });
    let answer!: () => void;
    let running!: Promise<boolean>;
    act(() => {
      running = result.current.run(() => new Promise<void>((resolve) => (answer = resolve)), 'Änderung fehlgeschlagen.', 'b@x.de');
    });
    expect(result.current).toMatchObject({ busy: true, running: 'b@x.de', error: null });
    await act(async () => {
      answer();
      expect(await running).toBe(true);
    });
    expect(result.current).toMatchObject({ busy: false, running: null, error: null, conflict: null });
  });
});
