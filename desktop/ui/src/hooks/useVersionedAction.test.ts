// Actions on a shown record: the version sent and taken back from the reply,
// a refusal for a change meanwhile, and any other failure.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ApiError, type Write } from '../api/client';
import { useVersionedAction } from './useVersionedAction';

const V1 = '2026-12-17T09:30:00.100Z';
const V2 = '2026-12-17T09:31:00.200Z';
const V3 = '2026-12-17T09:32:00.300Z';

const refusal = (conflict: 'changed' | 'deleted') =>
  new ApiError(
    409,
    {
      error: `Inzwischen ${conflict === 'changed' ? 'geändert' : 'gelöscht'} von pflege@x.de — Ihre Änderung wurde nicht gespeichert.`,
      conflict,
      current_updated_at: conflict === 'changed' ? V2 : null,
      changed_by: 'pflege@x.de',
    },
    'HTTP 409',
  );

function shown(load = vi.fn(async () => undefined), notice: string | null = null) {
  return renderHook(
    ({ version }) => useVersionedAction({ version, describe: () => `Neuer Stand ${version}`, load, notice }),
    { initialProps: { version: V1 as string | undefined } },
  );
}

describe('useVersionedAction', () => {
  it('sends the version shown and takes the one its reply names as its own, so only a later one is seen', async () => {
    const { result, rerender } = shown();
    const call = vi.fn((write: Write) => Promise.resolve({ ok: true, updated_at: V2, sentWith: write.version }));
    await act(async () => {
      expect(await result.current.run(call, 'fehlgeschlagen')).toBe(true);
    });
    expect(call).toHaveBeenCalledWith({ key: expect.any(String), version: V1 });
    rerender({ version: V2 });
    expect(result.current.changed.text).toBeNull();
    rerender({ version: V3 });
    expect(result.current.changed.text).toBe(`Neuer Stand ${V3}`);
  });

  it.each([
    ['changed', true],
    ['deleted', false],
  ] as const)('meets a refusal for a record %s meanwhile with its text, offering the current state only for a change', async (kind, offers) => {
    const load = vi.fn(async () => undefined);
    const { result } = shown(load, 'Eigener Hinweis');
    await act(async () => {
      expect(await result.current.run(() => Promise.reject(refusal(kind)), 'fehlgeschlagen')).toBe(false);
    });
    expect(result.current.conflict?.kind).toBe(kind);
    expect(result.current.changed.text).toMatch(/^Inzwischen .* Ihre Änderung wurde nicht gespeichert\.$/);
    expect(result.current.error).toBeNull();
    expect(Boolean(result.current.changed.onLoad)).toBe(offers);
    if (!offers) return;
    await act(async () => {
      await result.current.changed.onLoad!();
    });
    expect(load).toHaveBeenCalledTimes(1);
    expect(result.current.conflict).toBeNull();
    expect(result.current.changed.text).toBe('Eigener Hinweis');
  });

  it('keeps the refusal when loading the current state fails, and says why', async () => {
    const { result } = shown(vi.fn(() => Promise.reject(new ApiError(0, null, 'offline'))));
    await act(async () => {
      await result.current.run(() => Promise.reject(refusal('changed')), 'fehlgeschlagen');
    });
    await act(async () => {
      await result.current.changed.onLoad!();
    });
    expect(result.current.conflict?.kind).toBe('changed');
    expect(result.current.error).toBe('Der aktuelle Stand konnte nicht geladen werden.');
  });

  it('gives any other failure as the error, not as the notice', async () => {
    const { result } = shown();
    await act(async () => {
      await result.current.run(() => Promise.reject(new ApiError(500, { error: 'Datenbankfehler: voll' }, 'HTTP 500')), 'fehlgeschlagen');
    });
    expect(result.current.error).toBe('Datenbankfehler: voll');
    expect(result.current.changed).toEqual({ text: null, onLoad: undefined });
  });
});
