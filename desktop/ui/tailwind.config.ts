// The page's look beyond Tailwind's defaults: the brand colours and the two
// animations (the loading shimmer, a wizard step coming in).
import type { Config } from 'tailwindcss';

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        brand: { DEFAULT: '#2E7CF6', navy: '#152238' },
      },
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
