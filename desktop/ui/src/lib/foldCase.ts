// Full case folding, as the server's text searches fold (ICU): "MÜLLER",
// "Müller" and "müller" fold alike, "Straße" and "STRASSE" both to
// "strasse", every sigma to σ. Not a transliteration: "ü" stays apart from
// "ue". Letter by letter, so that no neighbour decides a letter's case (as it
// does for a final sigma); the dotless ı has no other case to fold to.
export function foldCase(text: string): string {
  let out = '';
  for (const letter of text) out += letter === 'ı' ? letter : letter.toLowerCase().toUpperCase().toLowerCase();
  return out;
}
