// @vitest-environment node
// Names in German order, as a person looks them up.
import { describe, expect, it } from 'vitest';
import { comparePeople, compareGerman, nameOptions, sortedByLabel, sortedPeople } from './collate';

describe('German order of names', () => {
  it.each([
    [['Zöllner', 'Blümel', 'Ørsted', 'Bäcker', 'Öztürk', 'Çelik', 'Abel'], ['Abel', 'Bäcker', 'Blümel', 'Çelik', 'Ørsted', 'Öztürk', 'Zöllner']],
    [['Brückner', 'Bäßler', 'Baum'], ['Bäßler', 'Baum', 'Brückner']],
    [['Strauß', 'Strausberg', 'Straub'], ['Straub', 'Strausberg', 'Strauß']],
    [['von Bülow', 'Vogel', 'Überall', 'Ulrich'], ['Überall', 'Ulrich', 'Vogel', 'von Bülow']],
    [['müller', 'Müller', 'Muller'], ['Muller', 'müller', 'Müller']],
  ])('%j → %j', (names, expected) => {
    expect([...names].sort(compareGerman)).toEqual(expected);
  });

  it('people by last name, then first name', () => {
    const people = [
      { last_name: 'Müllerová', first_name: 'Anna' },
      { last_name: 'Müller', first_name: 'Zoe' },
      { last_name: 'Müller', first_name: 'Ärne' },
      { last_name: 'Bäcker', first_name: 'Ida' },
    ];
    expect(sortedPeople(people).map((p) => `${p.last_name}, ${p.first_name}`)).toEqual(['Bäcker, Ida', 'Müller, Ärne', 'Müller, Zoe', 'Müllerová, Anna']);
    expect(comparePeople(people[1], people[1])).toBe(0);
  });

  it('choices by name or label, the list handed in left as it was', () => {
    const practices = [
      { id: 'z', name: 'Zahnarztpraxis Öz' },
      { id: 'a', name: 'Ärztehaus Mitte' },
      { id: 'b', name: 'Praxis Dr. Brückner' },
    ];
    expect(nameOptions(practices)).toEqual([
      { value: 'a', label: 'Ärztehaus Mitte' },
      { value: 'b', label: 'Praxis Dr. Brückner' },
      { value: 'z', label: 'Zahnarztpraxis Öz' },
    ]);
    expect(practices[0].id).toBe('z');
    expect(sortedByLabel([{ label: 'Öztürk' }, { label: 'Otto' }, { label: 'Olaf' }]).map((o) => o.label)).toEqual(['Olaf', 'Otto', 'Öztürk']);
  });
});
