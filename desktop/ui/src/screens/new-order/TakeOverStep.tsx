// The patients selected, before they are taken into the cart.
import type { PatientListJson } from '../../api/types';
import { Button, PatientLabel } from '../../components';

export function TakeOverStep({
  partnerName,
  patients,
  onBack,
  onTakeOver,
}: {
  partnerName: string;
  patients: PatientListJson[];
  onBack: () => void;
  onTakeOver: () => void;
}) {
  return (
    <section className="space-y-3">
      <div>
        <h2 className="text-lg font-semibold text-slate-900">Patienten in den Warenkorb übernehmen</h2>
        <p className="text-sm text-slate-500">{partnerName}</p>
      </div>
      <ul className="space-y-1 rounded-lg border border-slate-200 bg-white p-3">
        {patients.map((p) => (
          <li key={p.id} className="text-sm">
            <PatientLabel lastName={p.last_name} firstName={p.first_name} dob={p.dob} />
          </li>
        ))}
      </ul>
      <div className="flex justify-between gap-2">
        <Button variant="secondary" onClick={onBack}>
          Zurück
        </Button>
        <Button onClick={onTakeOver}>Übernehmen und Leistungen bearbeiten</Button>
      </div>
    </section>
  );
}
