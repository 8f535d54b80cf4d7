// A file is whole by the end its kind has, as readers look for it; the same
// cases as the desktop program's rule (desktop/tests/given_file_test.cpp).
import { describe, expect, it } from 'vitest';
import { lacksEnd, sniffFileKind } from './fileType';

const text = (t: string) => [...t].map((c) => c.charCodeAt(0));
const PDF = text('%PDF-1.7\n1 0 obj << >> endobj\n');
const JPEG = [0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, ...text('JFIF'), 0x00];
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, ...text('IHDR')];
const IEND = [0, 0, 0, 0, ...text('IEND'), 0xae, 0x42, 0x60, 0x82];

describe('a file lacks its end', () => {
  it.each([
    ['a PDF ending in %%EOF', [...PDF, ...text('%%EOF\n')], false],
    ['a PDF with %%EOF and then its last 1,024 bytes', [...PDF, ...text('%%EOF'), ...new Array(1019).fill(0x20)], false],
    ['a PDF whose %%EOF lies further back', [...PDF, ...text('%%EOF'), ...new Array(1020).fill(0x20)], true],
    ['a PDF cut short', PDF, true],
    ['a PDF of its head only', text('%PDF'), true],
    ['a JPEG ending in FF D9', [...JPEG, 0xff, 0xd9], false],
    ['a JPEG with 00 padding after FF D9', [...JPEG, 0xff, 0xd9, 0, 0, 0], false],
    ['a JPEG cut short', JPEG, true],
    ['a JPEG with bytes after FF D9', [...JPEG, 0xff, 0xd9, 0x41], true],
    ['a PNG ending in its IEND chunk', [...PNG, ...IEND], false],
    ['a PNG with 00 padding after IEND', [...PNG, ...IEND, 0, 0], false],
    ['a PNG cut short', PNG, true],
    ['a PNG whose IEND chunk lacks its check sum', [...PNG, ...IEND.slice(0, 8)], true],
  ])('%s: %s', (_what, bytes, lacks) => {
    const file = new Uint8Array(bytes);
    expect(lacksEnd(file, sniffFileKind(file)!)).toBe(lacks);
  });
});
