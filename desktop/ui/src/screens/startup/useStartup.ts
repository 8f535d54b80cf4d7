// What the window shows, decided by the start-up probe: it asks the server
// until it answers (nine attempts with 8.8 s of waiting between them), then
// opens the set-up, the login or the frame, or gives up with the offline
// screen. Set-up, login and recovery open the frame; the organisation's name
// may have been unknown at the probe (before set-up) and is asked again.
//
// A session that ends while the frame is open brings the login over the
// frame (`sessionOver`) rather than in its place. Logging out, or another
// user logging in over the page, drops what was kept of the session's typed
// work (lib/keptWork); the other user gets a new frame (`frameRound`).
import { useEffect, useState } from 'react';
import { authApi } from '../../api/auth';
import { statusApi } from '../../api/status';
import { dropAllKeptWork } from '../../lib/keptWork';
import { replaceRoute } from '../../lib/router';
import { clearToken, getToken, onSessionEnd, sessionUser, setSessionUser } from '../../lib/session';

export type StartupState = 'loading' | 'setup' | 'login' | 'recover' | 'app' | 'offline';

export const PROBE_ATTEMPTS = 9;
export const probeDelay = (attempt: number) => 400 + 200 * attempt;

export function useStartup() {
  const [state, setState] = useState<StartupState>('loading');
  const [orgName, setOrgName] = useState<string | null>(null);
  const [probeRun, setProbeRun] = useState(0);
  const [sessionOver, setSessionOver] = useState(false);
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

  const logout = () => {
    dropAllKeptWork();
    setSessionUser(null);
    setState('login');
  };

  const session = {
    over: sessionOver,
    frameRound,
    resumed: () => setSessionOver(false),
    otherUser: () => {
      dropAllKeptWork();
      replaceRoute('/');
      setFrameRound((n) => n + 1);
      setSessionOver(false);
    },
  };

  return { state, setState, orgName, enterApp, retry, logout, session };
}
