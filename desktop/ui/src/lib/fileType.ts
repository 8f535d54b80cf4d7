// The kind of a file told by its first bytes, not its name: the server takes
// only the kinds of its one file rule up to its upload limit, and says so in
// these words (both written into api/types/common.ts from the server's
// rule). Every place that takes a file checks it here before anything is
// saved. The desktop program reads no more of a file than that limit either.
import { MAX_UPLOAD_BYTES, UPLOAD_KINDS, UPLOAD_TOO_LARGE_TEXT, UPLOAD_WRONG_TYPE_TEXT } from '../api/types/common';

export const MAX_FILE_MB = MAX_UPLOAD_BYTES / (1024 * 1024);
export const TOO_LARGE_TEXT = UPLOAD_TOO_LARGE_TEXT;
export const WRONG_TYPE_TEXT = UPLOAD_WRONG_TYPE_TEXT;
// A file that could not be read at all, by the page or the desktop program.
export const UNREADABLE_TEXT = 'Datei konnte nicht gelesen werden';

export type FileKind = (typeof UPLOAD_KINDS)[number]['mime'];

// How many first bytes tell every kind.
export const HEAD_BYTES = Math.max(...UPLOAD_KINDS.map((kind) => kind.signature.length));

// What a file chooser offers: the kinds' names and types.
export const ACCEPTED_FILES = ['.pdf', '.jpg', '.jpeg', '.png', ...UPLOAD_KINDS.map((kind) => kind.mime)].join(',');

export function sniffFileKind(head: Uint8Array): FileKind | null {
  for (const { mime, signature } of UPLOAD_KINDS) {
    if (head.length >= signature.length && signature.every((byte, i) => head[i] === byte)) return mime;
  }
  return null;
}

// The German reason a file is refused, or null when it may be sent.
export function refusalOf(size: number, head: Uint8Array): string | null {
  if (size > MAX_UPLOAD_BYTES) return TOO_LARGE_TEXT;
  return sniffFileKind(head) ? null : WRONG_TYPE_TEXT;
}
