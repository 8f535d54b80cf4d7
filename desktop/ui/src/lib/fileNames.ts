// File names made from texts that come from elsewhere (a partner's document
// names, patient names), for writing into a folder the user chose. A name
// must stay one file inside that folder: no path separators, no characters
// the file system refuses, no control characters, no name that starts with a
// dot or a blank (hidden files, "..") and never empty. Bidirectional
// formatting characters are dropped: a right-to-left override in
// "Rechnung\u202Efdp.exe" would show the name in a file manager as
// "Rechnungexe.pdf".

const FORBIDDEN = /[\\/:*?"<>|\p{Cc}]/gu;
// Marks and embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069).
const BIDI_FORMATTING = /\p{Bidi_Control}/gu;

export const FALLBACK_FILE_NAME = 'Dokument';

// What a file name may take on Linux and most file systems, in UTF-8 bytes.
export const MAX_FILE_NAME_BYTES = 255;

export const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

// The longest start of `text` that takes at most `max` bytes in UTF-8, never
// cutting a character in two.
export function cutToBytes(text: string, max: number): string {
  let used = 0;
  let end = 0;
  for (const char of text) {
    used += utf8Bytes(char);
    if (used > max) break;
    end += char.length;
  }
  return text.slice(0, end);
}

// Two parts of a name cut to share `room` bytes: a part that needs less than
// half leaves the rest to the other.
export function shareBytes(first: string, second: string, room: number): [string, string] {
  const [a, b] = [utf8Bytes(first), utf8Bytes(second)];
  if (a + b <= room) return [first, second];
  const half = Math.floor(room / 2);
  if (a <= half) return [first, cutToBytes(second, room - a)];
  if (b <= half) return [cutToBytes(first, room - b), second];
  return [cutToBytes(first, room - half), cutToBytes(second, half)];
}

export function safeFileName(name: string): string {
  const replaced = name.replace(BIDI_FORMATTING, '').replace(FORBIDDEN, '_').replace(/^[.\s]+/, '');
  return replaced || FALLBACK_FILE_NAME;
}

// Names for several files in one folder: each made safe, and a name that is
// already taken, in the folder (`existing`) or by an earlier file of the
// batch, compared without regard to case as Windows does, gets " (2)",
// " (3)" … before its extension.
export function uniqueFileNames(names: readonly string[], existing: readonly string[] = []): string[] {
  const taken = new Set(existing.map((name) => name.toLowerCase()));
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
