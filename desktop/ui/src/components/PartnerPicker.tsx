// A choice of one partner organisation, by name. With `allLabel` the first
// entry stands for every partner; its value is `allValue`, "" unless a filter
// names "all" by a word of its own. `onlyPractices` keeps the partners of type
// "praxis", as screens that address practices do.
import { SelectField } from './Fields';

interface Partner {
  id: string;
  name: string;
  org_type?: string;
}

export const isPractice = (partner: { org_type?: string }) => partner.org_type === 'praxis';

export function PartnerPicker({
  partners,
  value,
  onChange,
  label = 'Partner',
  allLabel,
  allValue = '',
  onlyPractices = false,
  hideLabel = false,
}: {
  partners: readonly Partner[];
  value: string;
  onChange: (id: string) => void;
  label?: string;
  allLabel?: string;
  allValue?: string;
  onlyPractices?: boolean;
  hideLabel?: boolean;
}) {
  const shown = onlyPractices ? partners.filter(isPractice) : partners;
  const chosen = value === allValue ? '' : value;
  // A preset partner that is not (yet) in the list still shows as chosen.
  const options = shown.map((p) => ({ value: p.id, label: p.name }));
  if (chosen && !options.some((o) => o.value === chosen)) options.push({ value: chosen, label: chosen });
  return (
    <SelectField
      label={hideLabel ? <span className="sr-only">{label}</span> : label}
      value={chosen}
      onChange={(id) => onChange(id || allValue)}
      options={options}
      empty={allLabel}
    />
  );
}
