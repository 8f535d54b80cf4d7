// "+ Datei hinzufügen": one file per choice, checked by its first bytes
// (PDF, JPG or PNG up to 15 MB) before it is handed on.
import { useRef, useState } from 'react';
import { IsolatedText } from '../../components/IsolatedText';
import { checkFiles, type PickedFile } from '../../components/FileDropField';
import { ACCEPTED_FILES, UNREADABLE_TEXT } from '../../lib/fileType';
import type { TextPart } from '../../lib/textParts';

export function AttachmentPicker({ onFile, disabled }: { onFile: (file: PickedFile) => void; disabled?: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  const [refused, setRefused] = useState<TextPart[]>([]);
  return (
    <div>
      <button
        type="button"
        disabled={disabled}
        onClick={() => input.current?.click()}
        className="text-sm font-medium text-blue-700 hover:underline disabled:opacity-50"
      >
        + Datei hinzufügen
      </button>
      <input
        ref={input}
        type="file"
        hidden
        data-testid="attachment-input"
        accept={ACCEPTED_FILES}
        onChange={async (e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (!file) return;
          const { accepted, refused: why } = await checkFiles([file]).catch(() => ({
            accepted: [],
            refused: [[UNREADABLE_TEXT]],
          }));
          setRefused(why.flatMap((line, i) => (i > 0 ? [' ', ...line] : line)));
          if (accepted[0]) onFile(accepted[0]);
        }}
      />
      {refused.length > 0 && (
        <p role="alert" className="text-xs font-medium text-red-700">
          <IsolatedText parts={refused} />
        </p>
      )}
    </div>
  );
}
