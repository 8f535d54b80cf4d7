// The page's look beyond Tailwind's defaults: the colours of src/lib/palette
// and the two animations (the loading shimmer, a wizard step coming in).
import type { Config } from 'tailwindcss';
import { PALETTE } from './src/lib/palette';

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: PALETTE,
      keyframes: {
        shimmer: { '100%': { transform: 'translateX(100%)' } },
        stepin: { from: { opacity: '0', transform: 'translateY(8px)' }, to: { opacity: '1', transform: 'none' } },
      },
      animation: {
        shimmer: 'shimmer 1.4s infinite',
        stepin: 'stepin 250ms ease-out',
      },
    },
  },
  plugins: [],
} satisfies Config;
