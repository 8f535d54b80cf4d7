// Saving files the user asked for, through the save and folder dialogs of the
// desktop program (or as downloads in a browser).
import { shell } from './shell';

export async function saveBlob(name: string, bytes: Uint8Array): Promise<boolean> {
  const path = await shell.dialogSave({ default_name: name });
  if (!path) return false;
  await shell.writeFile(path, bytes);
  return true;
}

export interface NamedFile {
  name: string;
  bytes: Uint8Array;
}

// Returns how many files were written; 0 when there was nothing to save or the
// user cancelled the folder choice.
export async function saveFilesToFolder(files: NamedFile[]): Promise<number> {
  if (files.length === 0) return 0;
  const folder = await shell.dialogFolder({ title: 'Ordner wählen' });
  if (!folder) return 0;
  for (const file of files) {
    await shell.writeFile(await shell.joinPath(folder, file.name), file.bytes);
  }
  return files.length;
}
