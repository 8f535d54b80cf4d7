// The kind of a file told by its first bytes, not its name: the server takes
// only the kinds of its one file rule up to its upload limit, and says so in
// these words (both written into api/types/common.ts from the server's
// rule). Every place that takes a file checks it here before anything is
// saved. The desktop program reads no more of a file than that limit either.
//
// A file a person gives is taken only once it is whole: a PDF, JPEG or PNG
// without its end, as readers look for it, is still being written (a scanner
// saving in pieces) or was cut short. The rule and its words are the desktop
// program's for the files it reads (`lacks_end` and `incomplete_text` in
// desktop/src/given_file.hpp, and desktop/BRIDGE.md): a PDF "%%EOF" within
// its last 1,024 bytes; a JPEG its end marker FF D9, a PNG its IEND chunk as
// its last bytes once trailing 00 bytes (padding, which readers skip) are
// left aside. Files a partner sends are not held to it.
import { MAX_UPLOAD_BYTES, UPLOAD_KINDS, UPLOAD_TOO_LARGE_TEXT, UPLOAD_WRONG_TYPE_TEXT } from '../api/types/common';

export const MAX_FILE_BYTES = MAX_UPLOAD_BYTES;
export const MAX_FILE_MB = MAX_UPLOAD_BYTES / (1024 * 1024);
export const TOO_LARGE_TEXT = UPLOAD_TOO_LARGE_TEXT;
export const WRONG_TYPE_TEXT = UPLOAD_WRONG_TYPE_TEXT;
// A file that could not be read at all, by the page or the desktop program.
export const UNREADABLE_TEXT = 'Datei konnte nicht gelesen werden';
// What follows the name, in „ and “, of a file without its end.
export const INCOMPLETE_AFTER_NAME =
  ' wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut.';

export const incompleteText = (name: string) => `„${name}“${INCOMPLETE_AFTER_NAME}`;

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

const bytesOf = (text: string) => [...text].map((c) => c.charCodeAt(0));
const PDF_END = bytesOf('%%EOF');
const PDF_END_WITHIN = 1024;
const JPEG_END = [0xff, 0xd9];
const PNG_END = [0, 0, 0, 0, ...bytesOf('IEND'), 0xae, 0x42, 0x60, 0x82];

const endsWith = (bytes: Uint8Array, end: readonly number[]) =>
  bytes.length >= end.length && end.every((byte, i) => bytes[bytes.length - end.length + i] === byte);

function withoutTrailingZeros(bytes: Uint8Array): Uint8Array {
  let end = bytes.length;
  while (end > 0 && bytes[end - 1] === 0) end--;
  return bytes.subarray(0, end);
}

function holds(bytes: Uint8Array, part: readonly number[]): boolean {
  for (let i = 0; i + part.length <= bytes.length; i++) {
    if (part.every((byte, j) => bytes[i + j] === byte)) return true;
  }
  return false;
}

const WHOLE: Record<FileKind, (bytes: Uint8Array) => boolean> = {
  'application/pdf': (bytes) => holds(bytes.subarray(Math.max(0, bytes.length - PDF_END_WITHIN)), PDF_END),
  'image/jpeg': (bytes) => endsWith(withoutTrailingZeros(bytes), JPEG_END),
  'image/png': (bytes) => endsWith(withoutTrailingZeros(bytes), PNG_END),
};

// Whether a file of `kind` (as `sniffFileKind` told it) lacks its end.
export function lacksEnd(bytes: Uint8Array, kind: FileKind): boolean {
  return !WHOLE[kind](bytes);
}
