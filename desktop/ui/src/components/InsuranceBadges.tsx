// What a patient row says about the insurance proof: "gesperrt" while no
// ordering is possible, "Notfall-Freischaltung" when the practice released
// the patient in an emergency.
import { isInsuranceLocked } from '../lib/requestRules';
import { Badge } from './Badge';

export function InsuranceBadges({
  patient,
}: {
  patient: { versicherung_status?: string | null; versicherung_override_grund?: string | null };
}) {
  return (
    <>
      {isInsuranceLocked(patient) && <Badge tone="red">gesperrt</Badge>}
      {patient.versicherung_override_grund && <Badge tone="amber">Notfall-Freischaltung</Badge>}
    </>
  );
}
