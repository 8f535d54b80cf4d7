// The recovery code, shown once after the set-up, to be copied and noted
// before the wizard goes on.
import { Button, CheckBox, Form, useMissingHint } from '../../components';

export function RecoveryStep({
  code,
  noted,
  onNoted,
  copied,
  onCopy,
  onContinue,
}: {
  code: string | undefined;
  noted: boolean;
  onNoted: (noted: boolean) => void;
  copied: boolean;
  onCopy: () => void;
  onContinue: () => void;
}) {
  const why = useMissingHint(noted ? null : 'Bitte bestätigen Sie, dass Sie den Code sicher notiert haben.');
  return (
    <Form className="space-y-4" onSubmit={onContinue}>
      <h1 className="text-xl font-semibold">Ihr Wiederherstellungscode</h1>
      <p className="text-sm text-slate-600">
        Wird <strong>nur jetzt</strong> angezeigt — die einzige Möglichkeit, den Zugang wiederherzustellen, falls
        alle Passwörter verloren gehen.
      </p>
      <div className="rounded-xl border border-amber-300 bg-amber-50 p-4">
        <div id="recovery-code-label" className="text-xs font-medium uppercase tracking-wide text-amber-800">
          Wiederherstellungscode
        </div>
        <div aria-labelledby="recovery-code-label" data-testid="recovery-code" className="mt-2 select-all break-all font-mono text-lg">
          {code}
        </div>
        <Button variant="secondary" className="mt-3" onClick={onCopy}>
          {copied ? 'Kopiert ✓' : 'In Zwischenablage kopieren'}
        </Button>
      </div>
      <CheckBox checked={noted} onChange={onNoted} label="Ich habe den Code sicher notiert (z. B. Passwort-Manager, Tresor)." />
      <Button type="submit" className="w-full" disabled={why.off} aria-describedby={why.describedBy}>
        Weiter
      </Button>
      {why.hint}
    </Form>
  );
}
