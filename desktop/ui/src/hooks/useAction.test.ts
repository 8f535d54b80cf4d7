// How an action reads while it runs and after it failed: whose words its
// failure takes, the refusal of a change meanwhile, and the row it runs for.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ApiError, SESSION_ENDED_TEXT } from '../api/client';
import { onAnnounce } from '../lib/announce';
import { useAction, type Fallback, type WriteOf } from './useAction';

const refusal = (status: number, body: unknown) => new ApiError(status, body, `HTTP ${status}`);
const changed = refusal(409, { error: 'Inzwischen geändert von pflege@x.de.', conflict: 'changed', current_updated_at: '2026-01-02T10:00:00Z' });
const ownWords = (e: unknown) => (e instanceof ApiError && e.status === 404 ? 'Nicht veröffentlicht.' : 'Suche fehlgeschlagen.');

describe('useAction', () => {
  it('says a success aloud in its own words, by the row where rows do different work; a failure is said where it is shown', async () => {
    const heard: string[] = [];
    const stop = onAnnounce((text) => heard.push(text));
    try {
      const whole = renderHook(() => useAction('Gespeichert.')).result;
      const rows = renderHook(() => useAction<'send' | 'fetch'>((row) => (row === 'send' ? 'Gesendet.' : null))).result;
      const silent = renderHook(() => useAction()).result;
      await act(async () => {
        await whole.current.run(() => Promise.resolve(), 'Speichern fehlgeschlagen.');
        await whole.current.run(() => Promise.resolve(), 'Speichern fehlgeschlagen.');
        await whole.current.run(() => Promise.reject(refusal(500, null)), 'Speichern fehlgeschlagen.');
        await rows.current.run(() => Promise.resolve(), 'Senden fehlgeschlagen.', 'send');
        await rows.current.run(() => Promise.resolve(), 'Laden fehlgeschlagen.', 'fetch');
        await silent.current.run(() => Promise.resolve(), 'Anmeldung fehlgeschlagen.');
      });
      expect(heard).toEqual(['Gespeichert.', 'Gespeichert.', 'Gesendet.']);
    } finally {
      stop();
    }
  });

  it.each<[string, unknown, Fallback, string, boolean]>([
    ['the server words its refusal', refusal(400, { error: 'E-Mail bereits vergeben.' }), 'Speichern fehlgeschlagen.', 'E-Mail bereits vergeben.', false],
    ['without the server’s words the fallback', refusal(500, null), 'Speichern fehlgeschlagen.', 'Speichern fehlgeschlagen.', false],
    ['a refused session says nothing was sent', new ApiError(401, null, 'HTTP 401', true), 'Speichern fehlgeschlagen.', SESSION_ENDED_TEXT, false],
    ['the desktop program words its refusal', 'Datei existiert bereits: export.pdf', 'Export fehlgeschlagen.', 'Datei existiert bereits: export.pdf', false],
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

  it('names the rows it runs for until each call is answered, and a success clears the last failure', async () => {
    const { result } = renderHook(() => useAction<string>());
    await act(async () => {
      await result.current.run(() => Promise.reject(changed), 'Änderung fehlgeschlagen.', 'a@x.de');
    });
    const answers: Record<string, () => void> = {};
    let running!: Promise<boolean>;
    act(() => {
      running = result.current.run(() => new Promise<void>((resolve) => (answers.b = resolve)), 'Änderung fehlgeschlagen.', 'b@x.de');
    });
    expect(result.current).toMatchObject({ busy: true, running: new Set(['b@x.de']), error: null });
    await act(async () => {
      answers.b();
      expect(await running).toBe(true);
    });
    expect(result.current).toMatchObject({ busy: false, running: new Set(), error: null, conflict: null });
  });

  it('runs each row once at a time: a second press on a running row sends nothing, another row neither waits nor frees it', async () => {
    const { result } = renderHook(() => useAction<string>());
    const calls: string[] = [];
    const answers: Record<string, () => void> = {};
    const press = (row: string) =>
      result.current.run(() => {
        calls.push(row);
        return new Promise<void>((resolve) => (answers[row] = resolve));
      }, 'Löschung fehlgeschlagen.', row);
    let first!: Promise<boolean>;
    let again!: Promise<boolean>;
    let other!: Promise<boolean>;
    act(() => {
      first = press('a');
      again = press('a');
    });
    expect(await again).toBe(false);
    act(() => {
      other = press('b');
    });
    expect(result.current.running).toEqual(new Set(['a', 'b']));
    await act(async () => {
      answers.b();
      expect(await other).toBe(true);
    });
    // The other row's end leaves the first one running, and its button off.
    expect(result.current).toMatchObject({ busy: true, running: new Set(['a']) });
    act(() => void press('a'));
    await act(async () => {
      answers.a();
      expect(await first).toBe(true);
    });
    expect(calls).toEqual(['a', 'b']);
    expect(result.current.busy).toBe(false);
  });
});

describe('the keys of what an action writes', () => {
  it.each<[string, unknown]>([
    ['a failure keeps the key for the retry', refusal(503, null)],
    ['a lost answer keeps the key for the retry', new ApiError(0, null, 'Failed to fetch')],
    ['the session ended keeps the key for after the login', new ApiError(401, null, 'HTTP 401', true)],
    ['a success lets it go: the next press is a new action', null],
    ['a key the server knows for other entries is let go', refusal(422, { error: 'Bereits mit anderen Angaben.' })],
  ])('%s', async (_, outcome) => {
    const { result } = renderHook(() => useAction());
    const keys: string[] = [];
    for (const end of [outcome, null]) {
      await act(async () => {
        await result.current.run(async (write) => {
          keys.push(write().key);
          if (end !== null) throw end;
        }, 'Fehlgeschlagen.');
      });
    }
    const kept = outcome !== null && !(outcome instanceof ApiError && outcome.status === 422);
    expect(keys[1] === keys[0]).toBe(kept);
  });

  it('names a key for each part of an action, and none of another row’s', async () => {
    const { result } = renderHook(() => useAction<string>());
    const seen: Record<string, string[]> = {};
    const note = (row: string) => async (write: WriteOf) => {
      seen[row] = ['', 'datei 1', 'datei 1', 'datei 2'].map((part) => write(part).key);
    };
    await act(async () => {
      await Promise.all([result.current.run(note('r1'), 'Fehlgeschlagen.', 'r1'), result.current.run(note('r2'), 'Fehlgeschlagen.', 'r2')]);
    });
    expect(seen.r1[1]).toBe(seen.r1[2]);
    expect(new Set(seen.r1).size).toBe(3);
    expect(seen.r2.some((k) => seen.r1.includes(k))).toBe(false);
  });
});
