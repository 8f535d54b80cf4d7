// What the window shows (see useStartup.ts): the set-up, the login, the
// frame or the offline screen, and the update notice over any of them.
import { lazy, Suspense } from 'react';
import { LoadingText } from '../../components';
import { LoginScreen } from '../auth/LoginScreen';
import { RecoverScreen } from '../auth/RecoverScreen';
import { AppShell } from '../frame/AppShell';
import { UpdateDialog } from '../update/UpdateDialog';
import { OfflineScreen } from './OfflineScreen';
import { useStartup } from './useStartup';

const APP_NAME = 'Veltrano Pflegedienst';

// The set-up runs once in an organisation's life, so its steps are fetched
// only when the server asks for it and stay out of the start file.
const SetupWizard = lazy(() => import('../setup/SetupWizard').then((m) => ({ default: m.SetupWizard })));

export function AppRoot() {
  const { state, setState, orgName, enterApp, retry } = useStartup();

  const loading = (
    <div className="flex min-h-full items-center justify-center">
      <LoadingText />
    </div>
  );
  let screen;
  switch (state) {
    case 'loading':
      screen = loading;
      break;
    case 'setup':
      screen = (
        <Suspense fallback={loading}>
          <SetupWizard onReady={enterApp} onLogin={() => setState('login')} />
        </Suspense>
      );
      break;
    case 'login':
      screen = <LoginScreen onSuccess={enterApp} onRecover={() => setState('recover')} />;
      break;
    case 'recover':
      screen = <RecoverScreen onSuccess={enterApp} onBack={() => setState('login')} />;
      break;
    case 'offline':
      screen = <OfflineScreen onRetry={retry} />;
      break;
    case 'app':
      screen = <AppShell orgName={orgName} onLogout={() => setState('login')} />;
      break;
  }

  return (
    <>
      {screen}
      <UpdateDialog appName={APP_NAME} />
    </>
  );
}
