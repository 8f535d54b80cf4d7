// The page's one door to the desktop program. Inside `hegewarte` every call
// goes through the injected `window.hegewarteShell`; in a plain browser the
// same calls fall back to downloads, a file input and Web Notifications. A
// refusal arrives as a rejected promise carrying a German text.
import { bytesToBase64 } from './bytes';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenedFile {
  path: string;
  name: string;
  data_base64: string;
}

// A file dropped onto the window from another program, as the desktop
// program read it: its bytes, or none when it is larger than the upload
// limit (the program reads no more of it), or the German reason it could not
// be read.
export interface DroppedFile {
  name: string;
  size?: number;
  data_base64?: string | null;
  error?: string;
}

export type UpdateCheck = { available: false } | { available: true; version: string; body: string };

// An update's body lists its changes, separated by commas.
export function releaseNotes(body: string): string[] {
  return body
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

interface ShellBridge {
  call(name: string, args?: object): Promise<unknown>;
}

declare global {
  interface Window {
    hegewarteShell?: ShellBridge;
  }
}

// What the desktop program dispatches on the window when its close button is
// pressed; a page that cancels it asks the person and closes the window
// itself (`closeWindow`).
const CLOSE_REQUEST = 'hegewarte-close';

const EXTERNAL_LINK = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;
const DESKTOP_ONLY = 'Nur in der Desktop-Anwendung verfügbar.';

function bridge(): ShellBridge | undefined {
  return typeof window !== 'undefined' ? window.hegewarteShell : undefined;
}

export function isDesktop(): boolean {
  return bridge() !== undefined;
}

// The German text a refusal of the desktop program carries, else `fallback`.
export function refusalText(error: unknown, fallback: string): string {
  return typeof error === 'string' && error !== '' ? error : fallback;
}

function call<T>(name: string, args: object = {}): Promise<T> {
  return bridge()!.call(name, args) as Promise<T>;
}

// --- plain-browser stand-ins -------------------------------------------------

// Saves made in a browser end as downloads; the "path" a browser save dialog
// hands back is only the file name, with this prefix so writeFile knows it.
const DOWNLOAD_PREFIX = 'download:';

function downloadBytes(name: string, bytes: Uint8Array): void {
  const url = URL.createObjectURL(new Blob([bytes]));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

function pickFileInBrowser(filters?: FileFilter[]): Promise<OpenedFile | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    const extensions = (filters ?? []).flatMap((f) => f.extensions.map((e) => '.' + e));
    if (extensions.length) input.accept = extensions.join(',');
    input.addEventListener('cancel', () => resolve(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      file.arrayBuffer().then((buffer) => {
        resolve({ path: file.name, name: file.name, data_base64: bytesToBase64(new Uint8Array(buffer)) });
      }, reject);
    });
    input.click();
  });
}

function browserNotificationsGranted(): boolean {
  return typeof Notification !== 'undefined' && Notification.permission === 'granted';
}

// --- the facade --------------------------------------------------------------

export const shell = {
  appVersion(): Promise<string> {
    return bridge() ? call<string>('app_version') : Promise.resolve(__APP_VERSION__);
  },

  dialogOpen(options: { title?: string; filters?: FileFilter[] } = {}): Promise<OpenedFile | null> {
    return bridge() ? call<OpenedFile | null>('dialog_open', options) : pickFileInBrowser(options.filters);
  },

  // The files of the last drop from another program onto the window, handed
  // over once. The window's engine gives the page such a drop as a list of
  // links without its files; a browser gives the files themselves.
  droppedFiles(): Promise<DroppedFile[]> {
    return bridge() ? call<DroppedFile[]>('dropped_files') : Promise.resolve([]);
  },

  dialogSave(options: { title?: string; default_name?: string; filters?: FileFilter[] } = {}): Promise<string | null> {
    if (bridge()) return call<string | null>('dialog_save', options);
    return Promise.resolve(DOWNLOAD_PREFIX + (options.default_name || 'download'));
  },

  dialogFolder(options: { title?: string } = {}): Promise<string | null> {
    return bridge() ? call<string | null>('dialog_folder', options) : Promise.resolve(DOWNLOAD_PREFIX);
  },

  // The names a folder the folder dialog returned holds (none in a browser,
  // where saves are downloads).
  folderNames(folder: string): Promise<string[]> {
    return bridge() ? call<string[]>('folder_names', { folder }) : Promise.resolve([]);
  },

  joinPath(folder: string, name: string): Promise<string> {
    if (bridge()) return call<string>('join_path', { folder, name });
    return Promise.resolve(folder + name);
  },

  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    if (bridge()) {
      await call<null>('write_file', { path, data_base64: bytesToBase64(bytes) });
      return;
    }
    if (!path.startsWith(DOWNLOAD_PREFIX)) throw DESKTOP_ONLY;
    downloadBytes(path.slice(DOWNLOAD_PREFIX.length) || 'download', bytes);
  },

  async openExternal(url: string): Promise<void> {
    if (bridge()) {
      await call<null>('open_external', { url });
      return;
    }
    if (!EXTERNAL_LINK.test(url)) throw 'Dieser Link kann nicht geöffnet werden.';
    window.open(url, '_blank', 'noopener,noreferrer');
  },

  notificationPermitted(): Promise<boolean> {
    return bridge() ? call<boolean>('notification_permitted') : Promise.resolve(browserNotificationsGranted());
  },

  async notificationRequest(): Promise<boolean> {
    if (bridge()) return call<boolean>('notification_request');
    if (typeof Notification === 'undefined') return false;
    return (await Notification.requestPermission()) === 'granted';
  },

  async notificationSend(title: string, body: string): Promise<void> {
    if (bridge()) {
      await call<null>('notification_send', { title, body });
      return;
    }
    if (browserNotificationsGranted()) new Notification(title, { body });
  },

  updateCheck(): Promise<UpdateCheck> {
    return bridge() ? call<UpdateCheck>('update_check') : Promise.resolve({ available: false });
  },

  async updateInstall(): Promise<void> {
    if (!bridge()) throw DESKTOP_ONLY;
    await call<null>('update_install');
  },

  async relaunch(): Promise<void> {
    if (bridge()) await call<null>('relaunch');
    else window.location.reload();
  },

  async trustImportedCertificate(path: string): Promise<void> {
    if (!bridge()) throw DESKTOP_ONLY;
    await call<null>('trust_imported_certificate', { path });
  },

  // Leaving the page (closing the window or the tab) while `holds()` asks
  // first. In the window the program asks the page before it closes: `ask`
  // shows the question, and the window closes only through `closeWindow`. A
  // browser asks with its own words (beforeunload). Gives the function that
  // ends the guard.
  guardLeaving(holds: () => boolean, ask: () => void): () => void {
    const onClose = (e: Event) => {
      if (!holds()) return;
      e.preventDefault();
      ask();
    };
    const onUnload = (e: BeforeUnloadEvent) => {
      if (!holds()) return;
      e.preventDefault();
      // Older engines ask only when a text is set.
      e.returnValue = '';
    };
    const [name, listener] = bridge() ? [CLOSE_REQUEST, onClose] : ['beforeunload', onUnload as (e: Event) => void];
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  },

  async closeWindow(): Promise<void> {
    if (bridge()) await call<null>('close_window');
  },
};
