// The desktop program's update feed, asked once per page load: a newer
// version with its notes, its installation and the restart into it. What the
// dialog shows is `view`; a failed installation shows its refusal until the
// dialog is closed.
import { useEffect, useState } from 'react';
import { useAction } from '../../hooks/useAction';
import { refusalText, shell } from '../../lib/shell';

type Offer =
  | { kind: 'versteckt' }
  | { kind: 'verfuegbar'; current: string; version: string; body: string }
  | { kind: 'installiert' };

export type UpdateView = Offer | { kind: 'fehler'; message: string };

export function useUpdateOffer() {
  const [offer, setOffer] = useState<Offer>({ kind: 'versteckt' });
  const installation = useAction();

  useEffect(() => {
    let cancelled = false;
    Promise.all([shell.updateCheck(), shell.appVersion()]).then(
      ([update, current]) => {
        if (cancelled || !update.available) return;
        setOffer({ kind: 'verfuegbar', current, version: update.version, body: update.body ?? '' });
      },
      () => undefined,
    );
    return () => {
      cancelled = true;
    };
  }, []);

  const view: UpdateView = installation.error !== null ? { kind: 'fehler', message: installation.error } : offer;
  return {
    view,
    installing: installation.busy,
    install: () =>
      installation.run(
        async () => {
          await shell.updateInstall();
          setOffer({ kind: 'installiert' });
          await shell.relaunch();
        },
        (e) => refusalText(e, 'Die Installation ist fehlgeschlagen.'),
      ),
    hide: () => {
      installation.setError(null);
      setOffer({ kind: 'versteckt' });
    },
  };
}
