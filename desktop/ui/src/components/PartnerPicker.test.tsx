// The partner picker used as a filter: its entry for all practices and what
// it hands back for it.
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { PartnerPicker } from './PartnerPicker';

const practices = [
  { id: 'p1', name: 'Praxis Weber' },
  { id: 'p2', name: 'Praxis Yılmaz' },
];

function Filter({ start, allValue, seen }: { start: string; allValue?: string; seen: string[] }) {
  const [value, setValue] = useState(start);
  return (
    <PartnerPicker
      partners={practices}
      value={value}
      onChange={(id) => {
        seen.push(id);
        setValue(id);
      }}
      label="Praxis"
      hideLabel
      allLabel="Alle Praxen"
      allValue={allValue}
    />
  );
}

const shownText = (select: HTMLSelectElement) => select.selectedOptions[0]?.textContent;

describe('PartnerPicker as a filter', () => {
  it.each([
    ['a word for all', 'alle', 'alle'],
    ['"" for all', undefined, ''],
  ])('with %s, the first entry shows the whole and hands back what stands for it', (_name, allValue, all) => {
    const seen: string[] = [];
    render(<Filter start={all} allValue={allValue} seen={seen} />);
    const select = screen.getByRole('combobox', { name: 'Praxis' }) as HTMLSelectElement;
    expect(shownText(select)).toBe('Alle Praxen');
    expect([...select.options].map((o) => o.textContent)).toEqual(['Alle Praxen', 'Praxis Weber', 'Praxis Yılmaz']);

    fireEvent.change(select, { target: { value: 'p2' } });
    expect(shownText(select)).toBe('Praxis Yılmaz');
    fireEvent.change(select, { target: { value: '' } });
    expect(shownText(select)).toBe('Alle Praxen');
    expect(seen).toEqual(['p2', all]);
  });
});
