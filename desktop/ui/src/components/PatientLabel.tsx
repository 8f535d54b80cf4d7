// A patient as the screens name one: "Nachname, Vorname", with the date of
// birth after it when asked for ("· geb. 13.12.1950"). Each name is isolated,
// so a bidirectional control in one cannot reorder the other or the date.
import { formatDate } from '../lib/format';
import { patientNameParts } from '../lib/textParts';
import { IsolatedText } from './IsolatedText';

export function PatientLabel({
  lastName,
  firstName,
  dob,
  className,
}: {
  lastName: string | null | undefined;
  firstName: string | null | undefined;
  dob?: string | null;
  className?: string;
}) {
  return (
    <span className={className}>
      <IsolatedText parts={patientNameParts(lastName, firstName)} />
      {dob && <span className="text-slate-500"> · geb. {formatDate(dob)}</span>}
    </span>
  );
}
