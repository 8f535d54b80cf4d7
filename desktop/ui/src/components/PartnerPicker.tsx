// A choice of one partner organisation, by name. With `allLabel` the first
// entry stands for every partner; its value is `allValue` (SelectField's
// `emptyValue`). `onlyPractices` keeps the partners of type
// "praxis", as screens that address practices do.
import { nameOptions } from '../lib/collate';
import { isPractice } from '../lib/people';
import { SelectField } from './Fields';

interface Partner {
  id: string;
  name: string;
  org_type?: string;
}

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
  // A preset partner that is not (yet) in the list still shows as chosen.
  const options = nameOptions(shown);
  if (value && value !== allValue && !options.some((o) => o.value === value)) options.push({ value, label: value });
  return (
    <SelectField
      label={hideLabel ? <span className="sr-only">{label}</span> : label}
      value={value}
      onChange={onChange}
      options={options}
      empty={allLabel}
      emptyValue={allValue}
    />
  );
}
