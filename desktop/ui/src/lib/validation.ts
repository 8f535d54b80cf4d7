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
