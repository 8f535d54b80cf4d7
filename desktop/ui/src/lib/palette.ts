// The page's colours where they differ from Tailwind's, in one place: the
// Tailwind config reads them, and palette.test.ts checks every pair of text
// and background the screens use against the contrast a reader needs.
//
// - `brand` is the blue of buttons, chosen tabs and badges with white text
//   on them; the lighter blue of the house stays for the logo and large
//   surfaces (`brand-logo`).
// - `slate-400` is the quiet text of hints, dates and the sidebar's group
//   names; Tailwind's own is too light to be read on white.
export const PALETTE = {
  brand: { DEFAULT: '#1B66D6', logo: '#2E7CF6', navy: '#152238' },
  slate: { 400: '#627085' },
} as const;
