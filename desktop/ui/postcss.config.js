// The stylesheet's build steps: Tailwind, then the vendor prefixes.
export default {
  plugins: { tailwindcss: {}, autoprefixer: {} },
};
