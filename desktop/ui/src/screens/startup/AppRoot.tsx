// Decides what the window shows: it probes the server until it answers (nine
// attempts with 8.8 s of waiting between them), then opens the set-up, the
// login or the frame, or gives up with the offline screen. A session that
// ends while the frame is open brings the login over the frame
// (SessionLogin) rather than in its place; logging out drops what was kept
// of the session's typed work (lib/keptWork).
import { lazy, Suspense, useEffect, useState } from 'react';
import { authApi } from '../../api/auth';
import { statusApi } from '../../api/status';
import { LoadingText } from '../../components';
import { dropAllKeptWork } from '../../lib/keptWork';
import { replaceRoute } from '../../lib/router';
import { clearToken, getToken, onSessionEnd, sessionUser, setSessionUser } from '../../lib/session';
import { LoginScreen } from '../auth/LoginScreen';
import { RecoverScreen } from '../auth/RecoverScreen';
import { AppShell } from '../frame/AppShell';
import { UpdateDialog } from '../update/UpdateDialog';
import { OfflineScreen } from './OfflineScreen';
import { SessionLogin } from './SessionLogin';

export type StartupState = 'loading' | 'setup' | 'login' | 'recover' | 'app' | 'offline';

export const PROBE_ATTEMPTS = 9;
export const probeDelay = (attempt: number) => 400 + 200 * attempt;

const APP_NAME = 'Veltrano Pflegedienst';

// The set-up runs once in an organisation's life, so its steps are fetched
// only when the server asks for it and stay out of the start file.
const SetupWizard = lazy(() => import('../setup/SetupWizard').then((m) => ({ default: m.SetupWizard })));

export function AppRoot() {
  const [state, setState] = useState<StartupState>('loading');
  const [orgName, setOrgName] = useState<string | null>(null);
  const [probeRun, setProbeRun] = useState(0);
  const [sessionOver, setSessionOver] = useState(false);
  // A new frame for another user, so nothing of the previous one's screens stays.
  const [frameRound, setFrameRound] = useState(0);

  useEffect(() => {
    const stop = onSessionEnd(() => setSessionOver(true));
    return stop;
  }, []);

  // Whose session the frame shows, for the login over the page to tell the
  // same user from another; set at once by the login screen, asked for
  // otherwise (a stored session, set-up, recovery).
  useEffect(() => {
    if (state !== 'app' || sessionUser() !== null) return;
    authApi.me().then(
      (me) => {
        if (sessionUser() === null) setSessionUser(me.email);
      },
      () => undefined,
    );
  }, [state, frameRound]);

  useEffect(() => {
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (n: number) => {
      try {
        const status = await statusApi.status();
        if (cancelled) return;
        setOrgName(status.org_name ?? null);
        if (status.setup_required) {
          setState('setup');
        } else if (status.unlocked && getToken()) {
          setState('app');
        } else {
          if (getToken()) clearToken();
          setState('login');
        }
      } catch {
        if (cancelled) return;
        if (n < PROBE_ATTEMPTS - 1) timer = setTimeout(() => attempt(n + 1), probeDelay(n));
        else setState('offline');
      }
    };
    attempt(0);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [probeRun]);

  // Set-up, login and recovery open the frame; the organisation's name may
  // have been unknown at the probe (before set-up).
  const enterApp = () => {
    setState('app');
    statusApi.status().then(
      (status) => setOrgName(status.org_name ?? null),
      () => undefined,
    );
  };

  const retry = () => {
    setState('loading');
    setProbeRun((n) => n + 1);
  };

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
          <AppShell
            key={frameRound}
            orgName={orgName}
            onLogout={() => {
              dropAllKeptWork();
              setSessionUser(null);
              setState('login');
            }}
          />
          {sessionOver && (
            <SessionLogin
              onResumed={() => setSessionOver(false)}
              onOtherUser={() => {
                dropAllKeptWork();
                replaceRoute('/');
                setFrameRound((n) => n + 1);
                setSessionOver(false);
              }}
            />
          )}
        </>
      );
      break;
  }

  return (
    <>
      {screen}
      <UpdateDialog appName={APP_NAME} />
    </>
  );
}
