// A line of text in parts (lib/textParts.ts): our own words as they are, each
// text of a user or partner in its own <bdi>, so a bidirectional control in
// one reorders nothing beside it. Its text content is `plainText(parts)`.
import { Fragment } from 'react';
import type { TextPart } from '../lib/textParts';

export function IsolatedText({ parts, className }: { parts: readonly TextPart[]; className?: string }) {
  const shown = parts.map((p, i) => (typeof p === 'string' ? <Fragment key={i}>{p}</Fragment> : <bdi key={i}>{p.isolated}</bdi>));
  return className ? <span className={className}>{shown}</span> : <>{shown}</>;
}
