// A patient as the screens name one: "Nachname, Vorname", with the date of
// birth after it when asked for ("· geb. 13.12.1950").
import { formatDate } from '../lib/format';

export function patientName(lastName: string, firstName: string): string {
  return `${lastName}, ${firstName}`;
}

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
      {patientName(lastName, firstName)}
      {dob && <span className="text-slate-500"> · geb. {formatDate(dob)}</span>}
    </span>
  );
}
