// One or more non-blank characters, "@", again, a point, again, anywhere in the text.
const EMAIL = /\S+@\S+\.\S+/;

export function isValidEmail(text: string): boolean {
  return EMAIL.test(text);
}

// A start password a person is told once: 9 random bytes as base64 without the
// characters that are awkward to dictate or type.
export function generateStartPassword(): string {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return btoa(String.fromCharCode(...bytes))
    .replace(/[+/=]/g, '')
    .slice(0, 12);
}

// The code field of the login's second step: digits only, six at most.
export function onlyCodeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

// The shortest password a form sends for an account.
export const MIN_PASSWORD = 8;

export const PASSWORD_TEXT = 'Das Passwort muss mindestens 8 Zeichen haben.';

// The form check of a new password: blank is left to `required`.
export function passwordCheck(text: string): string | null {
  return text && text.length < MIN_PASSWORD ? PASSWORD_TEXT : null;
}

export const EMAIL_TEXT = 'Bitte geben Sie eine gültige E-Mail-Adresse ein.';

// The form check of an e-mail field: blank is left to `required`.
export function emailCheck(text: string): string | null {
  return text.trim() && !isValidEmail(text) ? EMAIL_TEXT : null;
}
