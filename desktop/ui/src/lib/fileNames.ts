// File names made from texts that come from elsewhere (a partner's document
// names, patient names), for writing into a folder the user chose. A name
// must stay one file inside that folder: no path separators, no characters
// the file system refuses, no control characters, no name that starts with a
// dot or a blank (hidden files, "..") and never empty.

const FORBIDDEN = /[\\/:*?"<>|\p{Cc}]/gu;

export const FALLBACK_FILE_NAME = 'Dokument';

export function safeFileName(name: string): string {
  const replaced = name.replace(FORBIDDEN, '_').replace(/^[.\s]+/, '');
  return replaced || FALLBACK_FILE_NAME;
}

// Names for several files in one folder: each made safe, and a name that is
// already taken (compared without regard to case, as Windows does) gets
// " (2)", " (3)" … before its extension.
export function uniqueFileNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((raw) => {
    const name = safeFileName(raw);
    const dot = name.lastIndexOf('.');
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    let candidate = name;
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = `${stem} (${n})${ext}`;
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}
