/// <reference types="vite/client" />

declare const __APP_VERSION__: string;

interface ImportMetaEnv {
  // An address baked into a build for sites whose server is not on this PC.
  readonly VITE_DEFAULT_SERVER_URL?: string;
}
