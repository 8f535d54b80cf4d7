// The set-up's notification step: desktop notifications on or off (the system
// asked for permission), only for urgent cases, and a sample of one.
import { Bell } from 'lucide-react';
import { Button, Form, ToggleRow } from '../../components';

export function NotificationsStep({
  desktop,
  onDesktop,
  nurDringend,
  onNurDringend,
  permissionDenied,
  onSave,
}: {
  desktop: boolean;
  onDesktop: (on: boolean) => void;
  nurDringend: boolean;
  onNurDringend: (on: boolean) => void;
  permissionDenied: boolean;
  onSave: () => void;
}) {
  return (
    <Form className="space-y-4" onSubmit={onSave}>
      <h1 className="text-xl font-semibold">Wie möchten Sie benachrichtigt werden?</h1>
      <p className="text-sm text-slate-600">Bei neuen Anfragen, dringenden Fällen oder Statusänderungen.</p>
      <ToggleRow
        label="Desktop-Benachrichtigungen"
        description="Erscheint als System-Hinweis, auch wenn Veltrano im Hintergrund läuft"
        checked={desktop}
        onChange={onDesktop}
      />
      {permissionDenied && (
        <p role="alert" className="text-sm text-red-700">
          Berechtigung wurde vom Betriebssystem verweigert — in den System-Einstellungen für Veltrano aktivierbar.
        </p>
      )}
      <ToggleRow label="Nur bei dringenden Fällen" description="Reduziert die Anzahl der Meldungen" checked={nurDringend} onChange={onNurDringend} />
      <div aria-label="So sieht das aus" role="group" className="rounded-xl bg-slate-100 p-4">
        <div className="mb-2 text-xs font-medium text-slate-500">So sieht das aus</div>
        <div className="flex gap-3 rounded-lg bg-white p-3 shadow-sm">
          <Bell aria-hidden className="h-5 w-5 text-brand" />
          <div>
            <div className="text-sm font-semibold">Neue dringende Bestellung</div>
            <div className="text-xs text-slate-600">Hausarztpraxis Dr. Weber · Wundverband · jetzt</div>
          </div>
        </div>
      </div>
      <Button type="submit" className="w-full">
        Weiter
      </Button>
    </Form>
  );
}
