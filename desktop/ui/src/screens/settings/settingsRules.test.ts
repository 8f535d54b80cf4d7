// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { accountLabel, codeDigits, groupSecret, likelyAccount, RELAY_ADDRESS_TEXT, relayAddressCheck, wgAddress } from './settingsRules';

it('shows a 32-character secret as 8 groups of 4', () => {
  const secret = 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP';
  const grouped = groupSecret(secret);
  expect(grouped.split(' ')).toHaveLength(8);
  expect(grouped.replaceAll(' ', '')).toBe(secret);
  expect(groupSecret('ABCDEF')).toBe('ABCD EF');
});

describe('code field', () => {
  it.each([
    ['123456', '123456'],
    ['12 34-5a6', '123456'],
    ['1234567', '123456'],
    ['abc', ''],
  ])('%j keeps %j', (typed, want) => expect(codeDigits(typed)).toBe(want));
});

describe('address of a living group', () => {
  it.each([
    [{ strasse: 'Lindenweg 1', plz: '12345', ort: 'Adorf' }, 'Lindenweg 1, 12345, Adorf'],
    [{ strasse: null, plz: '12345', ort: 'Adorf' }, '12345, Adorf'],
    [{ strasse: 'Lindenweg 1', plz: '', ort: null }, 'Lindenweg 1'],
    [{ strasse: null, plz: '12345', ort: null }, null],
  ])('%j → %j', (wg, want) => expect(wgAddress(wg)).toBe(want));
});

describe('relay address check', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['https://relay.example.de', null],
    ['  http://127.0.0.1:8443/relay  ', null],
    ['HTTPS://Relay.Example.de/api', null],
    ['kein-url', RELAY_ADDRESS_TEXT],
    ['relay.example.de', RELAY_ADDRESS_TEXT],
    ['ftp://relay.example.de', RELAY_ADDRESS_TEXT],
    ['http:relay.example.de', RELAY_ADDRESS_TEXT],
    ['https://', RELAY_ADDRESS_TEXT],
    ['https://relay example.de', RELAY_ADDRESS_TEXT],
  ])('%j → %j', (typed, want) => expect(relayAddressCheck(typed)).toBe(want));
});

describe('accounts a recovery gives back', () => {
  const user = (over: Partial<Parameters<typeof accountLabel>[0]>) => ({
    display_name: 'Chefin Nord',
    email: 'chef@pflege-nord.de',
    role: 'admin',
    totp_enabled: false,
    is_active: true,
    ...over,
  });
  it.each([
    [{}, 'Chefin Nord (chef@pflege-nord.de) · Administrator'],
    [{ totp_enabled: true }, 'Chefin Nord (chef@pflege-nord.de) · Administrator · Zwei-Faktor aktiv'],
    [{ role: 'user', is_active: false }, 'Chefin Nord (chef@pflege-nord.de) · Pflegefachkraft · deaktiviert'],
  ])('%j is named %j', (over, label) => expect(accountLabel(user(over))).toBe(label));

  it.each([
    ['the first active administrator', [user({ email: 'a', role: 'pdl' }), user({ email: 'b', is_active: false }), user({ email: 'c' }), user({ email: 'd' })], 'c'],
    ['without one, the first account', [user({ email: 'a', role: 'pdl' }), user({ email: 'b', is_active: false })], 'a'],
    ['none without accounts', [], undefined],
  ])('%s', (_, users, email) => expect(likelyAccount(users)?.email).toBe(email));
});
