// What the window shows (see useStartup.ts): the set-up, the login, the
// frame or the offline screen, and the update notice over any of them; over
// the frame, the login when its session ended.
import { lazy, Suspense, useEffect } from 'react';
import { Announcer, LoadingText } from '../../components';
import { APP_NAME, documentTitle } from '../../lib/documentTitle';
import { LoginScreen } from '../auth/LoginScreen';
import { RecoverScreen } from '../auth/RecoverScreen';
import { AppShell } from '../frame/AppShell';
import { UpdateDialog } from '../update/UpdateDialog';
import { OfflineScreen } from './OfflineScreen';
import { SessionLogin } from './SessionLogin';
import { useStartup } from './useStartup';

// The window's title outside the frame, which names its screens itself.
const TITLES: Record<string, string | null> = {
  loading: null,
  setup: 'Einrichtung',
  login: 'Anmelden',
  recover: 'Zugang wiederherstellen',
  offline: 'Server nicht erreichbar',
};

// The set-up runs once in an organisation's life, so its steps are fetched
// only when the server asks for it and stay out of the start file.
const SetupWizard = lazy(() => import('../setup/SetupWizard').then((m) => ({ default: m.SetupWizard })));

export function AppRoot() {
  const { state, setState, orgName, enterApp, retry, logout, session } = useStartup();
  useEffect(() => {
    if (state !== 'app') document.title = documentTitle(TITLES[state]);
  }, [state]);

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
      screen = (
        <>
          <AppShell key={session.frameRound} orgName={orgName} onLogout={logout} covered={session.over} />
          {session.over && <SessionLogin onResumed={session.resumed} onOtherUser={session.otherUser} />}
        </>
      );
      break;
  }

  return (
    <>
      {screen}
      <UpdateDialog appName={APP_NAME} />
      <Announcer />
    </>
  );
}
