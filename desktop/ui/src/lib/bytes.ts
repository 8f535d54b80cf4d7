// Bytes as the API and the desktop program carry them: hexadecimal and base64
// text, in both directions.

// Each byte's two lower-case hexadecimal digits as one 16-bit unit in the
// machine's own byte order, so that a Uint16Array of them reads as the text.
const HEX_PAIRS = (() => {
  const digits = '0123456789abcdef';
  const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  const pairs = new Uint16Array(256);
  for (let b = 0; b < 256; b++) {
    const [high, low] = [digits.charCodeAt(b >> 4), digits.charCodeAt(b & 15)];
    pairs[b] = littleEndian ? high | (low << 8) : (high << 8) | low;
  }
  return pairs;
})();

// Bytes turned into text per step: a step takes a few milliseconds, and the
// page answers between two (15 MiB take about fifteen).
const HEX_STEP = 1024 * 1024;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// The bytes' hexadecimal text as ASCII bytes, in pieces of one step each.
export async function hexPieces(bytes: Uint8Array): Promise<Uint8Array[]> {
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += HEX_STEP) {
    if (at > 0) await nextTask();
    const part = bytes.subarray(at, at + HEX_STEP);
    const text = new Uint16Array(part.length);
    for (let i = 0; i < part.length; i++) text[i] = HEX_PAIRS[part[i]];
    pieces.push(new Uint8Array(text.buffer));
  }
  return pieces;
}

// The JSON body of an upload: `fields` with the file's bytes as hexadecimal
// text under `file_hex`, as the server's upload routes take it. The text is
// made step by step and never held as one string, so that the page answers
// while a file of 15 MiB becomes 30 MiB of text.
export async function uploadBody<T extends { file_hex: string }>(fields: Omit<T, 'file_hex'>, bytes: Uint8Array): Promise<Blob> {
  const head = JSON.stringify(fields);
  const open = head === '{}' ? '{' : `${head.slice(0, -1)},`;
  return new Blob([`${open}"file_hex":"`, ...(await hexPieces(bytes)), '"}'], { type: 'application/json' });
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
