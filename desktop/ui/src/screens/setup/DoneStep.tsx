// The end of the set-up, with the way to the dashboard.
import { CheckCircle2 } from 'lucide-react';
import { Button } from '../../components';

export function DoneStep({ onReady }: { onReady: () => void }) {
  return (
    <div className="space-y-4 text-center">
      <CheckCircle2 aria-hidden className="mx-auto h-12 w-12 animate-stepin text-emerald-500" />
      <h1 className="text-2xl font-semibold">Einrichtung abgeschlossen</h1>
      <p className="text-slate-600">Veltrano ist jetzt einsatzbereit.</p>
      <Button autoFocus onClick={onReady}>
        Dashboard öffnen
      </Button>
    </div>
  );
}
