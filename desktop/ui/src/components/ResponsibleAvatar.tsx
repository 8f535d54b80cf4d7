// The initials of the person responsible for a patient, with the full name as
// its tooltip.
import { initialsOf } from '../lib/people';

export function ResponsibleAvatar({ name }: { name: string | null | undefined }) {
  if (!name) return null;
  return (
    <span
      title={`Zuständig: ${name}`}
      aria-label={`Zuständig: ${name}`}
      className="inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-teal-100 text-xs font-semibold text-teal-800"
    >
      {initialsOf(name)}
    </span>
  );
}
