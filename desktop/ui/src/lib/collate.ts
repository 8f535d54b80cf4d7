// The one order of names a German reader looks them up in: "Bäcker" beside
// "Backer" before "Blümel", "ß" as "ss", "Çelik" among the C and "Öztürk" and
// "Ørsted" among the O, case only where the letters are the same. Every list
// of names a person picks from is sorted with it.

const GERMAN = new Intl.Collator('de');

export const compareGerman = (a: string, b: string): number => GERMAN.compare(a, b);

export interface PersonName {
  last_name: string;
  first_name: string;
}

// By last name, then first name: "Müller, Zoe" before "Müllerová, Anna".
export const comparePeople = (a: PersonName, b: PersonName): number =>
  compareGerman(a.last_name, b.last_name) || compareGerman(a.first_name, b.first_name);

export function sortedPeople<P extends PersonName>(list: readonly P[]): P[] {
  return [...list].sort(comparePeople);
}

export function sortedByName<T extends { name: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => compareGerman(a.name, b.name));
}

// A choice of named records (practices, living groups) by name.
export function nameOptions(list: readonly { id: string; name: string }[]): { value: string; label: string }[] {
  return sortedByName(list).map((x) => ({ value: x.id, label: x.name }));
}

export function sortedByLabel<T extends { label: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => compareGerman(a.label, b.label));
}
