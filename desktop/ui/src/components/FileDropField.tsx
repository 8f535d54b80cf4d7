// A field that takes files by drag and drop or from the file chooser.
//
// Contract:
// - Each file is checked by the server's file rule (lib/fileType.ts) before
//   anything is read in full: larger than the upload limit → "Datei ist
//   größer als 15 MB"; first bytes not those of a PDF, JPEG or PNG (whatever
//   the name says) → "nur PDF, JPG oder PNG sind erlaubt". Refused files are
//   named with their reason below the field, one line each, and are not
//   handed on.
// - The accepted files reach `onFiles` with their bytes and their kind, in
//   the order given. A field for one file (without `multiple`) hands on the
//   first that passes and names each other one below the field ("nur eine
//   Datei auf einmal möglich"): no file given vanishes without a word.
// - A drop takes the same way. In the desktop window a file dropped from
//   another program reaches the page only through the program
//   (`shell.droppedFiles`), which reads none larger than the limit; a drop
//   that brings no file the page can read says so below the field.
// - The zone is one button: Enter or Space opens the chooser, as a click does.
//   While `busy` it shows `busyLabel` and opens no chooser, but a drop is
//   still taken, so that it is not lost; `disabled` takes nothing.
// - `compact` makes it one line, for a form with several files to choose.
import { useId, useRef, useState, type DragEvent } from 'react';
import { Upload } from 'lucide-react';
import { base64ToBytes } from '../lib/bytes';
import { ACCEPTED_FILES, HEAD_BYTES, MAX_FILE_MB, UNREADABLE_TEXT, refusalOf, sniffFileKind, type FileKind } from '../lib/fileType';
import { shell, type DroppedFile } from '../lib/shell';
import { isolated, type TextPart } from '../lib/textParts';
import { DROP_ZONE } from './DropGuard';
import { IsolatedText } from './IsolatedText';

export interface PickedFile {
  name: string;
  bytes: Uint8Array;
  kind: FileKind;
}

function readBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

// Accepted files with their bytes, and a German line for each refused one
// (the file's name isolated in it).
async function checkFiles(files: File[]): Promise<{ accepted: PickedFile[]; refused: TextPart[][] }> {
  const accepted: PickedFile[] = [];
  const refused: TextPart[][] = [];
  for (const file of files) {
    const refusal = refusalOf(file.size, await readBytes(file.slice(0, HEAD_BYTES)));
    if (refusal) {
      refused.push([isolated(file.name), `: ${refusal}`]);
      continue;
    }
    const bytes = await readBytes(file);
    accepted.push({ name: file.name, bytes, kind: sniffFileKind(bytes)! });
  }
  return { accepted, refused };
}

const ONE_AT_A_TIME = 'nur eine Datei auf einmal möglich';

// The dropped files the desktop program read, as files for the checks above,
// and a German line for each one it could not hand over.
function givenFiles(dropped: DroppedFile[]): { files: File[]; refused: TextPart[][] } {
  const files: File[] = [];
  const refused: TextPart[][] = [];
  for (const file of dropped) {
    const reason = file.error ?? (file.data_base64 ? null : refusalOf(file.size ?? 0, new Uint8Array()));
    if (reason) refused.push([isolated(file.name), `: ${reason}`]);
    else files.push(new File([base64ToBytes(file.data_base64!)], file.name));
  }
  return { files, refused };
}

export function FileDropField({
  label = 'Datei hierher ziehen oder klicken zum Auswählen',
  hint = `PDF, JPG oder PNG · max. ${MAX_FILE_MB} MB`,
  busyLabel = 'Wird hochgeladen…',
  multiple = false,
  busy = false,
  disabled = false,
  compact = false,
  onFiles,
}: {
  label?: string;
  hint?: string;
  busyLabel?: string;
  multiple?: boolean;
  busy?: boolean;
  disabled?: boolean;
  compact?: boolean;
  onFiles: (files: PickedFile[]) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const [over, setOver] = useState(false);
  const [refused, setRefused] = useState<TextPart[][]>([]);

  async function take(list: File[], refusedBefore: TextPart[][] = []) {
    if (disabled || list.length + refusedBefore.length === 0) return;
    try {
      const result = await checkFiles(list);
      const taken = multiple ? result.accepted : result.accepted.slice(0, 1);
      const left = result.accepted.slice(taken.length).map((file): TextPart[] => [isolated(file.name), `: ${ONE_AT_A_TIME}`]);
      setRefused([...refusedBefore, ...result.refused, ...left]);
      if (taken.length > 0) onFiles(taken);
    } catch {
      setRefused([[UNREADABLE_TEXT]]);
    }
  }

  async function takeDrop(list: FileList) {
    if (disabled) return;
    if (list.length > 0) return take([...list]);
    try {
      const { files, refused: unread } = givenFiles(await shell.droppedFiles());
      if (files.length + unread.length === 0) setRefused([[UNREADABLE_TEXT]]);
      else await take(files, unread);
    } catch {
      setRefused([[UNREADABLE_TEXT]]);
    }
  }

  const drag = (e: DragEvent, inside: boolean) => {
    e.preventDefault();
    setOver(inside && !disabled);
  };

  return (
    <div className="space-y-1">
      <button
        type="button"
        {...DROP_ZONE}
        disabled={disabled}
        aria-disabled={busy || undefined}
        aria-describedby={refused.length ? errorId : undefined}
        onClick={() => {
          if (!busy) input.current?.click();
        }}
        onDragOver={(e) => drag(e, true)}
        onDragEnter={(e) => drag(e, true)}
        onDragLeave={(e) => drag(e, false)}
        onDrop={(e) => {
          drag(e, false);
          takeDrop(e.dataTransfer.files);
        }}
        className={`flex w-full items-center rounded-xl border-2 border-dashed text-sm transition ${compact ? 'flex-row flex-wrap justify-center gap-x-2 px-3 py-1.5' : 'flex-col gap-1 p-5'} focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600 disabled:cursor-not-allowed disabled:opacity-60 aria-disabled:cursor-wait aria-disabled:opacity-60 ${
          over ? 'border-brand bg-blue-50' : 'border-slate-300 bg-slate-50 hover:border-slate-400'
        }`}
      >
        <Upload aria-hidden className={compact ? 'h-4 w-4 text-slate-400' : 'h-5 w-5 text-slate-400'} />
        <span className="font-medium text-slate-700">{busy ? busyLabel : label}</span>
        <span className="text-xs text-slate-500">{hint}</span>
      </button>
      <input
        ref={input}
        type="file"
        hidden
        multiple={multiple}
        accept={ACCEPTED_FILES}
        onChange={(e) => {
          take([...(e.target.files ?? [])]);
          e.target.value = '';
        }}
      />
      {refused.length > 0 && (
        <div id={errorId} role="alert" className="text-xs font-medium text-red-700">
          {refused.map((line, i) => (
            <p key={i}>
              <IsolatedText parts={line} />
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
