// The offline screen's retry: the server address it stores from the field.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { OfflineScreen } from './OfflineScreen';

describe('offline screen', () => {
  it.each([
    ['', 'https://haupt-pc:8091/api'],
    ['   ', 'https://haupt-pc:8091/api'],
    [' https://10.0.0.7:8091/api/ ', 'https://10.0.0.7:8091/api'],
  ])('retry with the field %j stores %s', (typed, stored) => {
    localStorage.setItem('serverUrl', 'https://haupt-pc:8091/api');
    const retry = vi.fn();
    render(<OfflineScreen onRetry={retry} />);
    const field = screen.getByLabelText('Server-Adresse (Haupt-PC)') as HTMLInputElement;
    expect(field.value).toBe('https://haupt-pc:8091/api');
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }));
    expect(localStorage.getItem('serverUrl')).toBe(stored);
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
