// The offer of a newer version from the desktop program's update feed, with
// what is new in it, and its installation (useUpdateOffer).
import { Download, X } from 'lucide-react';
import { Button, Modal } from '../../components';
import { releaseNotes } from '../../lib/shell';
import { useUpdateOffer } from './useUpdateOffer';

export function UpdateDialog({ appName }: { appName: string }) {
  const { view: state, installing, install, hide } = useUpdateOffer();
  if (state.kind === 'versteckt') return null;

  const notes = state.kind === 'verfuegbar' ? releaseNotes(state.body) : [];
  return (
    <Modal labelledBy="update-title" onClose={installing || state.kind === 'installiert' ? undefined : hide}>
      <div className="flex items-start gap-3 bg-brand p-5 text-white">
        <Download aria-hidden className="h-6 w-6 shrink-0" />
        <div className="flex-1">
          <h2 id="update-title" className="font-semibold">
            {state.kind === 'fehler' ? 'Update fehlgeschlagen' : `Neue Version für ${appName}`}
          </h2>
          {state.kind === 'verfuegbar' && (
            <p className="mt-1 text-sm text-blue-50">
              Version {state.version} ist verfügbar — Sie nutzen aktuell {state.current}.
            </p>
          )}
        </div>
        {state.kind === 'verfuegbar' && (
          <button
            type="button"
            aria-label="Später erinnern"
            disabled={installing}
            onClick={hide}
            className="rounded p-1 hover:bg-white/20 focus-visible:outline focus-visible:outline-2 focus-visible:outline-white"
          >
            <X aria-hidden className="h-4 w-4" />
          </button>
        )}
      </div>
      <div className="space-y-4 p-5">
        {state.kind === 'verfuegbar' && (
          <>
            {notes.length > 0 && (
              <div>
                <h3 className="text-sm font-semibold">Was ist neu</h3>
                <ul className="mt-1 list-disc pl-5 text-sm text-slate-700">
                  {notes.map((note, i) => (
                    <li key={i}>{note}</li>
                  ))}
                </ul>
              </div>
            )}
            <p className="text-xs text-slate-500">Die App startet nach der Installation automatisch neu.</p>
            <div className="flex justify-end gap-2">
              <Button variant="secondary" disabled={installing} onClick={hide}>
                Später erinnern
              </Button>
              <Button disabled={installing} onClick={install}>
                {installing ? 'Wird installiert…' : 'Jetzt installieren'}
              </Button>
            </div>
          </>
        )}
        {state.kind === 'installiert' && <p className="text-sm">Installation abgeschlossen — die App startet gleich neu…</p>}
        {state.kind === 'fehler' && (
          <>
            <p role="alert" className="text-sm text-red-700">
              {state.message}
            </p>
            <div className="flex justify-end">
              <Button variant="secondary" onClick={hide}>
                Schließen
              </Button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
