// First run: sets up the organisation with its administrator, shows the
// recovery code once, adds the team and takes the notification choice.
import { ConfirmationsStep } from './ConfirmationsStep';
import { DoneStep } from './DoneStep';
import { NotificationsStep } from './NotificationsStep';
import { OrganisationStep } from './OrganisationStep';
import { RecoveryStep } from './RecoveryStep';
import { SetupStepFrame } from './SetupStepFrame';
import { TeamStep } from './TeamStep';
import { useSetupWizard } from './useSetupWizard';
import { WelcomeStep } from './WelcomeStep';

export function SetupWizard({ onReady, onLogin }: { onReady: () => void; onLogin: () => void }) {
  const w = useSetupWizard();
  return (
    <SetupStepFrame step={w.step} onBack={w.back} onSkip={w.skip}>
      {w.step === 'willkommen' && <WelcomeStep onStart={w.next} />}
      {w.step === 'praxis' && <OrganisationStep {...w.organisation} busy={w.busy} error={w.error} onLogin={onLogin} />}
      {w.step === 'recovery' && <RecoveryStep {...w.recovery} />}
      {w.step === 'team' && <TeamStep {...w.team} busy={w.busy} error={w.error} />}
      {w.step === 'benachrichtigungen' && <NotificationsStep {...w.notifications} />}
      {w.step === 'datenschutz' && <ConfirmationsStep {...w.confirmations} />}
      {w.step === 'fertig' && <DoneStep onReady={onReady} />}
    </SetupStepFrame>
  );
}
