// Why a patient cannot be ordered for: the practice has not confirmed the
// insurance proof yet; only the practice's emergency release opens it.
import { useId } from 'react';
import { Lock } from 'lucide-react';
import { Button, Modal, PatientLabel } from '../../components';

export function InsuranceLockDialog({ lastName, firstName, onClose }: { lastName: string; firstName: string; onClose: () => void }) {
  const titleId = useId();
  return (
    <Modal labelledBy={titleId} onClose={onClose} dismissOnBackdrop size="sm">
      <div className="space-y-3 p-5">
        <h2 id={titleId} className="flex items-center gap-2 font-semibold text-slate-900">
          <Lock aria-hidden className="h-4 w-4 text-red-600" />
          Bestellung gesperrt
        </h2>
        <p className="font-medium text-slate-800">
          <PatientLabel lastName={lastName} firstName={firstName} />
        </p>
        <p className="text-sm text-slate-600">
          Für diesen Patienten liegt noch kein von der Praxis bestätigter Versicherungsnachweis vor. Neue Bestellungen und Automationen sind
          erst möglich, sobald die Praxis den Nachweis bestätigt hat.
        </p>
        <p className="text-sm text-slate-600">
          Bei einem echten Notfall kann die Praxis eine Notfall-Freischaltung erteilen — bitte in diesem Fall die Praxis kontaktieren.
        </p>
        <div className="flex justify-end">
          <Button data-autofocus onClick={onClose}>
            Schließen
          </Button>
        </div>
      </div>
    </Modal>
  );
}
