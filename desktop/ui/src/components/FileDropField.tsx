// A field that takes files by drag and drop or from the file chooser.
//
// Contract:
// - Each file is checked by the server's file rule (lib/fileType.ts) before
//   anything is read in full: larger than the upload limit → "Datei ist
//   größer als 15 MB"; first bytes not those of a PDF, JPEG or PNG (whatever
//   the name says) → "nur PDF, JPG oder PNG sind erlaubt". Read in full, a
//   file without its end is still being written or cut short → „<Name>“ wird
//   noch geschrieben oder ist unvollständig. …; one that cannot be read →
//   "Datei konnte nicht gelesen werden". Refused files are named with their
//   reason below the field, one line each, and are not handed on.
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
// - Its name is its words, after what it is for where a form has several
//   (`of`: "Arztbrief: Datei hierher ziehen oder wählen PDF, JPG oder PNG ·
//   max. 15 MB"), in words a screen reader alone reads, so that the name
//   still holds every word shown; a refusal describes it.
import { useId, useRef, useState, type DragEvent } from 'react';
import { Upload } from 'lucide-react';
import { base64ToBytes } from '../lib/bytes';
import {
  ACCEPTED_FILES,
  HEAD_BYTES,
  INCOMPLETE_AFTER_NAME,
  MAX_FILE_BYTES,
  MAX_FILE_MB,
  TOO_LARGE_TEXT,
  UNREADABLE_TEXT,
  incompleteText,
  lacksEnd,
  refusalOf,
  sniffFileKind,
  type FileKind,
} from '../lib/fileType';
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

// A file's refusal as its line: after the file's name, or, for one still
// being written, the sentence that names it.
function refusalLine(name: string, reason: string): TextPart[] {
  return reason === incompleteText(name) ? ['„', isolated(name), `“${INCOMPLETE_AFTER_NAME}`] : [isolated(name), `: ${reason}`];
}

// The file's bytes and kind, or why it is refused.
async function checkFile(file: File): Promise<PickedFile | string> {
  let bytes: Uint8Array;
  try {
    const refusal = refusalOf(file.size, await readBytes(file.slice(0, HEAD_BYTES)));
    if (refusal) return refusal;
    bytes = await readBytes(file);
  } catch {
    return UNREADABLE_TEXT;
  }
  // Read, its first bytes may have changed meanwhile.
  const kind = sniffFileKind(bytes);
  if (!kind) return refusalOf(bytes.length, bytes)!;
  return lacksEnd(bytes, kind) ? incompleteText(file.name) : { name: file.name, bytes, kind };
}

// Accepted files with their bytes, and a German line for each refused one
// (the file's name isolated in it).
async function checkFiles(files: File[]): Promise<{ accepted: PickedFile[]; refused: TextPart[][] }> {
  const accepted: PickedFile[] = [];
  const refused: TextPart[][] = [];
  for (const file of files) {
    const checked = await checkFile(file);
    if (typeof checked === 'string') refused.push(refusalLine(file.name, checked));
    else accepted.push(checked);
  }
  return { accepted, refused };
}

const ONE_AT_A_TIME = 'nur eine Datei auf einmal möglich';

// The dropped files the desktop program read, as files for the checks above,
// and a German line for each one it could not hand over: too large, or a
// reason of its own (a pipe or a folder it does not read, a file still being
// written, which its sentence names).
function givenFiles(dropped: DroppedFile[]): { files: File[]; refused: TextPart[][] } {
  const files: File[] = [];
  const refused: TextPart[][] = [];
  for (const file of dropped) {
    const bytes = file.data_base64;
    const reason = file.error ?? (typeof bytes === 'string' ? null : (file.size ?? 0) > MAX_FILE_BYTES ? TOO_LARGE_TEXT : UNREADABLE_TEXT);
    if (reason) refused.push(file.error?.startsWith('„') && reason !== incompleteText(file.name) ? [reason] : refusalLine(file.name, reason));
    else files.push(new File([base64ToBytes(bytes!)], file.name));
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
  of,
  onFiles,
}: {
  label?: string;
  hint?: string;
  busyLabel?: string;
  multiple?: boolean;
  busy?: boolean;
  disabled?: boolean;
  compact?: boolean;
  // What the field takes, where a form has several ("Arztbrief").
  of?: string;
  onFiles: (files: PickedFile[]) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const errorId = useId();
  const shown = busy ? busyLabel : label;
  const [over, setOver] = useState(false);
  const [refused, setRefused] = useState<TextPart[][]>([]);

  async function take(list: File[], refusedBefore: TextPart[][] = []) {
    if (disabled || list.length + refusedBefore.length === 0) return;
    const result = await checkFiles(list);
    const taken = multiple ? result.accepted : result.accepted.slice(0, 1);
    const left = result.accepted.slice(taken.length).map((file): TextPart[] => [isolated(file.name), `: ${ONE_AT_A_TIME}`]);
    setRefused([...refusedBefore, ...result.refused, ...left]);
    if (taken.length > 0) onFiles(taken);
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
        {of && <span className="sr-only">{of}: </span>}
        <span className="font-medium text-slate-700">{shown}</span>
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
