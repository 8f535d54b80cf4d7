// "Normal" or "Dringend" for the items a form adds.
import { useId } from 'react';

export function UrgencyChoice({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const name = useId();
  return (
    <fieldset className="flex items-center gap-4 text-sm">
      <legend className="sr-only">Dringlichkeit</legend>
      {[
        ['normal', 'Normal'],
        ['urgent', 'Dringend'],
      ].map(([v, label]) => (
        <label key={v} className="flex items-center gap-1.5">
          <input type="radio" name={name} checked={value === v} onChange={() => onChange(v)} />
          {label}
        </label>
      ))}
    </fieldset>
  );
}
