// Text placed into markup that is built as a string: every character that
// could end an attribute or open a tag or an entity is written as an entity,
// so a name like "<b>" shows as typed and never becomes markup.
const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]);
}
