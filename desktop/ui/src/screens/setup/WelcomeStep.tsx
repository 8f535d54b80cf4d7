// The set-up's welcome: what the program is for and how long the set-up
// takes.
import { Sparkles } from 'lucide-react';
import { Button } from '../../components';
import { SETUP_STEPS } from './setupRules';

export function WelcomeStep({ onStart }: { onStart: () => void }) {
  return (
    <div className="space-y-4 text-center">
      <Sparkles aria-hidden className="mx-auto h-10 w-10 text-brand" />
      <h1 className="text-2xl font-semibold">Willkommen bei Veltrano</h1>
      <p className="text-slate-600">
        Sichere, Ende-zu-Ende-verschlüsselte Kommunikation zwischen Ihrem Pflegedienst und Praxis-Partnern.
        Richten wir es gemeinsam ein.
      </p>
      <p className="text-sm text-slate-500">⏱ ca. 3 Minuten · {SETUP_STEPS.length} Schritte</p>
      <Button autoFocus onClick={onStart}>
        Los geht's
      </Button>
    </div>
  );
}
