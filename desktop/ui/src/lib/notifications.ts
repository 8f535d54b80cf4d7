// Desktop notifications about requests that arrived between two polls of the
// frame, as the user chose them in the set-up wizard.
import { labelOf, REQUEST_TYPE_LABELS } from './labels';
import { isOpenRequest, priorityBucket } from './requestRules';
import { shell } from './shell';

export interface NotificationPrefs {
  desktop: boolean;
  nurDringend: boolean;
}

const PREFS_KEY = 'veltrano_notif_prefs';
const DEFAULT_PREFS: NotificationPrefs = { desktop: false, nurDringend: true };

export function loadNotifPrefs(): NotificationPrefs {
  const text = localStorage.getItem(PREFS_KEY);
  if (text === null) return { ...DEFAULT_PREFS };
  try {
    const stored = JSON.parse(text);
    return stored && typeof stored === 'object' ? { ...DEFAULT_PREFS, ...stored } : { ...DEFAULT_PREFS };
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

export function saveNotifPrefs(prefs: NotificationPrefs): void {
  localStorage.setItem(PREFS_KEY, JSON.stringify(prefs));
}

interface NotifiedRequest {
  id: string;
  partner_id: string;
  request_type: string;
  status: string;
  urgency?: string | null;
  updated_at: string;
}

// Returns the ids of this poll, which the caller hands back at the next one.
export async function notifyNewRequests(
  requests: NotifiedRequest[],
  previous: Set<string> | null,
  partnerName: (id: string) => string | undefined,
): Promise<Set<string>> {
  const ids = new Set(requests.map((r) => r.id));
  if (!previous) return ids;
  const prefs = loadNotifPrefs();
  if (!prefs.desktop) return ids;
  try {
    if (!(await shell.notificationPermitted())) return ids;
  } catch {
    return ids;
  }
  for (const request of requests) {
    if (previous.has(request.id) || !isOpenRequest(request)) continue;
    const urgent = priorityBucket(request) === 'dringend';
    if (prefs.nurDringend && !urgent) continue;
    const title = urgent ? 'Neue dringende Bestellung' : 'Neue Bestellung';
    const body = `${partnerName(request.partner_id) ?? 'Unbekannter Partner'} · ${labelOf(REQUEST_TYPE_LABELS, request.request_type)}`;
    await shell.notificationSend(title, body).catch(() => undefined);
  }
  return ids;
}
