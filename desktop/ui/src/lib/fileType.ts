// The kind of a file told by its first bytes, not its name: the server takes
// only PDF, JPEG and PNG files up to its upload limit, and says so in these
// words. The desktop program reads no more of a file than that limit either.
import { MAX_UPLOAD_BYTES } from '../api/types/common';

export const MAX_FILE_MB = MAX_UPLOAD_BYTES / (1024 * 1024);
export const TOO_LARGE_TEXT = `Datei ist größer als ${MAX_FILE_MB} MB`;
export const WRONG_TYPE_TEXT = 'nur PDF, JPG oder PNG sind erlaubt';

export type FileKind = 'application/pdf' | 'image/jpeg' | 'image/png';

const SIGNATURES: [FileKind, number[]][] = [
  ['application/pdf', [0x25, 0x50, 0x44, 0x46, 0x2d]], // "%PDF-"
  ['image/jpeg', [0xff, 0xd8, 0xff]],
  ['image/png', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]],
];

export function sniffFileKind(head: Uint8Array): FileKind | null {
  for (const [kind, signature] of SIGNATURES) {
    if (signature.every((byte, i) => head[i] === byte)) return kind;
  }
  return null;
}

// The German reason a file is refused, or null when it may be sent.
export function refusalOf(size: number, head: Uint8Array): string | null {
  if (size > MAX_UPLOAD_BYTES) return TOO_LARGE_TEXT;
  return sniffFileKind(head) ? null : WRONG_TYPE_TEXT;
}
