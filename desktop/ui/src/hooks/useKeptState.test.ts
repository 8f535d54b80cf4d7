// Kept state across screens: per key, forgotten when set back or dropped,
// and whether each kept value counts as typed work.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { dropAllKeptWork, holdsTypedWork, keptWork } from '../lib/keptWork';
import { NO_TYPED_WORK, useKeptState } from './useKeptState';

afterEach(dropAllKeptWork);

describe('useKeptState', () => {
  it('a value set outlives its screen, per key; setting the first value again or dropping forgets it', () => {
    const first = renderHook(({ key }) => useKeptState(key, ''), { initialProps: { key: 'entwurf:1' } });
    act(() => first.result.current[1]('Bitte Ramipril neu'));
    first.rerender({ key: 'entwurf:2' });
    expect(first.result.current[0]).toBe('');
    act(() => first.result.current[1]((was) => was + 'Passt Dienstag?'));
    first.unmount();

    const again = renderHook(({ key }) => useKeptState(key, ''), { initialProps: { key: 'entwurf:1' } });
    expect(again.result.current[0]).toBe('Bitte Ramipril neu');
    again.rerender({ key: 'entwurf:2' });
    expect(again.result.current[0]).toBe('Passt Dienstag?');

    act(() => again.result.current[1](''));
    expect(keptWork('entwurf:2')).toBeUndefined();
    again.rerender({ key: 'entwurf:1' });
    act(() => again.result.current[2]());
    expect(again.result.current[0]).toBe('');
    expect(keptWork('entwurf:1')).toBeUndefined();
  });

  it('tells of each value kept whether it is typed work; where a screen stands is none', () => {
    const open = renderHook(() => useKeptState<string | null>('kalender.dialog', null, NO_TYPED_WORK));
    act(() => open.result.current[1]('termin:1'));
    expect(keptWork('kalender.dialog')).toBe('termin:1');
    expect(holdsTypedWork()).toBe(false);

    const form = renderHook(() => useKeptState('kalender.termin:1', { titel: '' }, (f) => f.titel !== ''));
    act(() => form.result.current[1]({ titel: '' }));
    expect(holdsTypedWork()).toBe(false);
    act(() => form.result.current[1]({ titel: 'Visite' }));
    expect(holdsTypedWork()).toBe(true);
    act(() => form.result.current[2]());
    expect(holdsTypedWork()).toBe(false);

    const draft = renderHook(() => useKeptState('kommunikation.entwuerfe', ''));
    act(() => draft.result.current[1]('Bitte Ramipril neu'));
    expect(holdsTypedWork()).toBe(true);
    act(() => dropAllKeptWork());
    expect(holdsTypedWork()).toBe(false);
  });
});
