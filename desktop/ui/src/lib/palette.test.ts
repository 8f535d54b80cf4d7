// @vitest-environment node
// Every pair of text (or the mark of focus) and background the screens use, read
// from the page's palette over Tailwind's, against the contrast a reader
// needs: 4.5:1 for text, 3:1 for large text and for what shows focus.
import colors from 'tailwindcss/colors';
import { describe, expect, it } from 'vitest';
import { PALETTE } from './palette';

type Shades = Record<string, string>;
const TAILWIND = colors as unknown as Record<string, Shades | string>;

// "slate-400", "brand", "brand-logo", "white" → its hex colour.
function hexOf(token: string): string {
  if (token === 'white') return '#ffffff';
  const [name, shade = 'DEFAULT'] = token.split('-');
  const own = (PALETTE as unknown as Record<string, Shades>)[name]?.[shade];
  const theirs = TAILWIND[name];
  const hex = own ?? (typeof theirs === 'object' ? theirs[shade] : undefined);
  if (!hex) throw new Error(`no colour ${token}`);
  return hex;
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

const TEXT = 4.5;
const LARGE_OR_FOCUS = 3;

// [where, text or focus mark, background, needed]
const PAIRS: [string, string, string, number][] = [
  ['primary button, chosen tab, chip, badge, own message', 'white', 'brand', TEXT],
  ['primary button under the pointer', 'white', 'blue-600', TEXT],
  ['the house name beside the logo, today in the date picker', 'brand', 'white', TEXT],
  ['the house name on the login page, unread messages under a heading', 'brand', 'slate-50', TEXT],
  ['a confirmation button', 'white', 'emerald-700', TEXT],
  ['hints, dates, the sidebar group names', 'slate-400', 'white', TEXT],
  ['a wizard step still to come, hints on the page', 'slate-400', 'slate-50', TEXT],
  ['hints in a row under the pointer', 'slate-400', 'slate-100', TEXT],
  ['quiet text', 'slate-500', 'white', TEXT],
  ['quiet text on the page', 'slate-500', 'slate-50', TEXT],
  ['a counter not current any more', 'slate-600', 'slate-200', TEXT],
  ['the current menu entry', 'blue-700', 'blue-50', TEXT],
  ['a link, the breadcrumb', 'blue-700', 'white', TEXT],
  ['a tab not chosen under the pointer', 'slate-600', 'slate-100', TEXT],
  ['a partner’s open requests', 'amber-700', 'slate-50', TEXT],
  ['the logo mark’s letter (large, bold)', 'white', 'brand-logo', LARGE_OR_FOCUS],
  ['the focus mark around a field', 'blue-600', 'white', LARGE_OR_FOCUS],
  ['the focus mark around a button', 'blue-600', 'white', LARGE_OR_FOCUS],
  ['the focus mark on the page', 'blue-600', 'slate-50', LARGE_OR_FOCUS],
];

describe('text and focus contrast', () => {
  it.each(PAIRS)('%s: %s on %s', (_where, text, background, needed) => {
    expect(contrast(hexOf(text), hexOf(background))).toBeGreaterThanOrEqual(needed);
  });

  it('measures as the guidelines do', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#2E7CF6', '#ffffff')).toBeCloseTo(3.94, 2);
  });
});
