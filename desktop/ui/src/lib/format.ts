// Date texts in the German form. Anything that is not a date is returned as
// it came, so a screen never shows "Invalid Date".

function parse(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE = new Intl.DateTimeFormat('de-DE', { day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit', hour12: false });

export function formatDate(text: string): string {
  const date = parse(text);
  return date ? DATE.format(date) : text;
}

export function formatDateTime(text: string): string {
  const date = parse(text);
  return date ? `${DATE.format(date)}, ${TIME.format(date)}` : text;
}

export function formatRelative(text: string, now: number = Date.now()): string {
  const date = parse(text);
  if (!date) return text;
  const minutes = Math.floor((now - date.getTime()) / 60_000);
  if (minutes < 1) return 'gerade eben';
  if (minutes < 60) return `vor ${minutes} Min.`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `vor ${hours} Std.`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `vor ${days} Tag${days > 1 ? 'en' : ''}`;
  return formatDate(text);
}

export function quarterLabel(date: Date): string {
  return `Q${Math.floor(date.getMonth() / 3) + 1}/${date.getFullYear()}`;
}
