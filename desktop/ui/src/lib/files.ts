// Saving files the user asked for, through the save and folder dialogs of the
// desktop program (or as downloads in a browser).
import { safeFileName, uniqueFileNames } from './fileNames';
import { shell } from './shell';

// The suggested name is made safe: it may come from a partner.
export async function saveBlob(name: string, bytes: Uint8Array): Promise<boolean> {
  const path = await shell.dialogSave({ default_name: safeFileName(name) });
  if (!path) return false;
  await shell.writeFile(path, bytes);
  return true;
}

export interface NamedFile {
  name: string;
  bytes: Uint8Array;
}

// Returns how many files were written; 0 when there was nothing to save or the
// user cancelled the folder choice. Nothing in the folder is replaced: each
// file gets a name free in the folder and in the batch (the program refuses
// to write over a file there).
export async function saveFilesToFolder(files: NamedFile[]): Promise<number> {
  if (files.length === 0) return 0;
  const folder = await shell.dialogFolder({ title: 'Ordner wählen' });
  if (!folder) return 0;
  const names = uniqueFileNames(
    files.map((file) => file.name),
    await shell.folderNames(folder),
  );
  for (const [i, file] of files.entries()) {
    await shell.writeFile(await shell.joinPath(folder, names[i]), file.bytes);
  }
  return files.length;
}
