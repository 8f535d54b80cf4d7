// A patient as the screens name one: "Nachname, Vorname", with the date of
// birth after it when asked for ("· geb. 13.12.1950"). Each name is isolated,
// so a bidirectional control in one cannot reorder the other or the date.
import { formatDate } from '../lib/format';

export function PatientLabel({
  lastName,
  firstName,
  dob,
  className,
}: {
  lastName: string;
  firstName: string;
  dob?: string | null;
  className?: string;
}) {
  return (
    <span className={className}>
      <bdi>{lastName}</bdi>, <bdi>{firstName}</bdi>
      {dob && <span className="text-slate-500"> · geb. {formatDate(dob)}</span>}
    </span>
  );
}
