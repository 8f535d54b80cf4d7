// The set-up's last question: the privacy statement read and the terms of use
// accepted, both before the office starts.
import { Button, CheckBox, Form, useMissingHint } from '../../components';

export function ConfirmationsStep({
  privacy,
  onPrivacy,
  terms,
  onTerms,
  onConfirm,
}: {
  privacy: boolean;
  onPrivacy: (on: boolean) => void;
  terms: boolean;
  onTerms: (on: boolean) => void;
  onConfirm: () => void;
}) {
  const why = useMissingHint(
    !privacy ? 'Bitte bestätigen Sie, dass Sie die Datenschutzerklärung gelesen haben.' : !terms ? 'Bitte akzeptieren Sie die Nutzungsbedingungen.' : null,
  );
  return (
    <Form className="space-y-4" onSubmit={onConfirm}>
      <h1 className="text-xl font-semibold">Fast geschafft</h1>
      <p className="text-sm text-slate-600">Zwei kurze Bestätigungen, dann sind Sie fertig.</p>
      <CheckBox checked={privacy} onChange={onPrivacy} label="Ich habe die Datenschutzerklärung gelesen." />
      <CheckBox checked={terms} onChange={onTerms} label="Ich akzeptiere die Nutzungsbedingungen." />
      <Button type="submit" className="w-full" disabled={why.off} aria-describedby={why.describedBy}>
        Einrichtung abschließen
      </Button>
      {why.hint}
    </Form>
  );
}
