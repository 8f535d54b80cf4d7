// The window's (and the tab's) title: the screen, the record it shows where
// it shows one, then the program's name, so that the list of windows and a
// screen reader name where the person is.
export const APP_NAME = 'Veltrano Pflegedienst';

const oneLine = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

export function documentTitle(screen?: string | null, record?: string | null): string {
  const name = oneLine(screen);
  const shown = oneLine(record);
  if (!name) return APP_NAME;
  return `${shown && shown !== name ? `${name}: ${shown}` : name} – ${APP_NAME}`;
}
