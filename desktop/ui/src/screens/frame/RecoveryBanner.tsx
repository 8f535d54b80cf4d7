// Above every screen of a session opened with the recovery code: that this
// is a recovery access, with no account of its own, and the way to the step
// that leads back into an account (a new password, codes switched off).
import { KeyRound } from 'lucide-react';
import { RouteLink } from '../../components';

export function RecoveryBanner() {
  return (
    <div
      role="note"
      aria-label="Wiederherstellungszugang"
      className="mb-6 flex flex-wrap items-center justify-between gap-3 rounded-lg border border-amber-300 bg-amber-50 px-4 py-3 text-sm text-amber-900"
    >
      <p className="flex min-w-0 flex-1 items-start gap-2">
        <KeyRound aria-hidden className="mt-0.5 h-4 w-4 shrink-0" />
        <span>
          <span className="font-semibold">Wiederherstellungszugang:</span> Sie sind mit dem Wiederherstellungs-Code angemeldet, nicht mit
          einem Konto. Vergeben Sie jetzt ein neues Passwort und melden Sie sich danach mit dem Konto an.
        </span>
      </p>
      <RouteLink
        to="/einstellungen"
        className="shrink-0 rounded-lg bg-amber-600 px-3 py-1.5 font-medium text-white hover:bg-amber-700 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-amber-700"
      >
        Neues Passwort vergeben
      </RouteLink>
    </div>
  );
}
