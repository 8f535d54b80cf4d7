// The new collective order ("/anfragen/neu"): breadcrumb, step bar and the
// step shown, each a part of its own; the state and calls are useNewOrder's.
import { useRef } from 'react';
import { ErrorBox, LoadingText, RouteLink } from '../../components';
import { useFocusOnChange } from '../../hooks/useFocusOnChange';
import type { ScreenProps } from '../../lib/router';
import { CartStep } from './CartStep';
import { InsuranceLockDialog } from './InsuranceLockDialog';
import { PartnerStep } from './PartnerStep';
import { PatientStep } from './PatientStep';
import { StepBar } from './StepBar';
import { TakeOverStep } from './TakeOverStep';
import { useNewOrder } from './useNewOrder';

function draftIdOf(state: unknown): string | undefined {
  const id = state && typeof state === 'object' ? (state as { entwurfId?: unknown }).entwurfId : undefined;
  return typeof id === 'string' ? id : undefined;
}

// Each draft, and a new order, is a wizard of its own, kept apart.
export function NewOrderWizard({ state }: ScreenProps) {
  return <Wizard key={draftIdOf(state) ?? ''} state={state} />;
}

function Wizard({ state }: { state: unknown }) {
  const order = useNewOrder(state);
  // Each step's heading takes the focus as the step comes; the screen's
  // own heading had it when the wizard opened.
  const steps = useRef<HTMLDivElement>(null);
  useFocusOnChange(steps, order.step, 'h2', false);

  return (
    <div className="space-y-4">
      <nav aria-label="Brotkrumen" className="text-sm text-slate-500">
        <RouteLink to="/anfragen" className="text-blue-700 underline">
          Bestellungen
        </RouteLink>
        {' / '}
        <span aria-current="page" className="text-slate-800">
          Neue Bestellung
        </span>
      </nav>
      <h1 className="text-2xl font-semibold text-slate-900">Neue Bestellung</h1>
      <StepBar step={order.step} />
      <div ref={steps}>
        {order.opening.loading || (!order.opening.data && !order.opening.error) ? (
          <LoadingText />
        ) : !order.opening.data ? (
          <ErrorBox message={order.opening.error!} onRetry={() => void order.opening.reload()} />
        ) : order.step === 'praxis' ? (
          <PartnerStep partners={order.partners} onChoose={order.choosePartner} error={order.error} />
        ) : order.step === 'patienten' ? (
          <PatientStep order={order} onCancel={order.cancel} />
        ) : order.step === 'uebernehmen' ? (
          <TakeOverStep
            partnerName={order.partner?.name ?? ''}
            patients={order.selectedPatients}
            onBack={() => order.setStep('patienten')}
            onTakeOver={order.takeOverSelected}
          />
        ) : (
          <CartStep order={order} />
        )}
      </div>
      {order.locked && (
        <InsuranceLockDialog lastName={order.locked.last_name} firstName={order.locked.first_name} onClose={order.closeLock} />
      )}
      {order.question}
    </div>
  );
}
