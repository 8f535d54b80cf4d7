// Small rules of the settings cards, apart so a table can check them.
import type { UserEntry, WgJson } from '../../api/types';
import { roleLabel } from '../../lib/roles';
import { joinIsolated, plainText, type TextPart } from '../../lib/textParts';

// A two-factor secret as it is typed into an app by hand: groups of four.
export function groupSecret(secret: string): string {
  return (secret.match(/.{1,4}/g) ?? []).join(' ');
}

// What the code field keeps of a keystroke: digits only, at most six.
export function codeDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 6);
}

// The address line under a group's name, each part as its author typed it;
// none when neither street nor town is known.
export function wgAddressParts(wg: Pick<WgJson, 'strasse' | 'plz' | 'ort'>): TextPart[] {
  if (!wg.strasse && !wg.ort) return [];
  return joinIsolated([wg.strasse, wg.plz, wg.ort], ', ');
}

export function wgAddress(wg: Pick<WgJson, 'strasse' | 'plz' | 'ort'>): string | null {
  const parts = wgAddressParts(wg);
  return parts.length > 0 ? plainText(parts) : null;
}

export const RELAY_ADDRESS_TEXT = 'Bitte geben Sie eine Adresse ein, die mit http:// oder https:// beginnt, z. B. https://relay.example.de.';

// The relay override must be an address the server can call; anything else
// would be stored and quietly end the exchange with partners. Blank is
// allowed: it means "find the relay automatically".
export function relayAddressCheck(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  if (!/^https?:\/\//i.test(trimmed)) return RELAY_ADDRESS_TEXT;
  try {
    const url = new URL(trimmed);
    return url.hostname ? null : RELAY_ADDRESS_TEXT;
  } catch {
    return RELAY_ADDRESS_TEXT;
  }
}

export const patientGroupKey = (p: { first_name: string; last_name: string; dob: string }) =>
  `${p.first_name}|${p.last_name}|${p.dob}`;

export const WG_DELETE_COUNTDOWN = 5;

// The accounts a recovery may give back, as the choice names each: name,
// e-mail, role, and whether it has codes on or is switched off.
export function accountLabel(u: Pick<UserEntry, 'display_name' | 'email' | 'role' | 'totp_enabled' | 'is_active'>): string {
  return [`${u.display_name} (${u.email})`, roleLabel(u.role), ...(u.totp_enabled ? ['Zwei-Faktor aktiv'] : []), ...(u.is_active ? [] : ['deaktiviert'])].join(' · ');
}

// The account a recovery is most likely for: the first active administrator.
export function likelyAccount<U extends Pick<UserEntry, 'role' | 'is_active'>>(users: readonly U[]): U | undefined {
  return users.find((u) => u.is_active && u.role === 'admin') ?? users[0];
}
