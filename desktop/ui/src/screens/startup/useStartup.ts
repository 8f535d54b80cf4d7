// What the window shows, decided by the start-up probe: it asks the server
// until it answers (nine attempts with 8.8 s of waiting between them), then
// opens the set-up, the login or the frame, or gives up with the offline
// screen. Set-up, login and recovery open the frame; the organisation's name
// may have been unknown at the probe (before set-up) and is asked again.
import { useEffect, useState } from 'react';
import { statusApi } from '../../api/status';
import { clearToken, getToken } from '../../lib/session';

export type StartupState = 'loading' | 'setup' | 'login' | 'recover' | 'app' | 'offline';

export const PROBE_ATTEMPTS = 9;
export const probeDelay = (attempt: number) => 400 + 200 * attempt;

export function useStartup() {
  const [state, setState] = useState<StartupState>('loading');
  const [orgName, setOrgName] = useState<string | null>(null);
  const [probeRun, setProbeRun] = useState(0);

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

  return { state, setState, orgName, enterApp, retry };
}
