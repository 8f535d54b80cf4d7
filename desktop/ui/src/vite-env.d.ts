/// <reference types="vite/client" />

declare const __APP_VERSION__: string;

interface ImportMetaEnv {
  // An address baked into a build for sites whose server is not on this PC.
  readonly VITE_DEFAULT_SERVER_URL?: string;
}

// Liberation Sans regular and bold for the PDF export, as base64 TrueType
// (cut down at build time by vite.config.ts).
declare module 'virtual:pdf-fonts' {
  export const regular: string;
  export const bold: string;
}
