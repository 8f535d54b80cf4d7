// The last catch of the page: a fault while drawing shows a German page that
// offers a reload instead of a blank window, and the fault goes to the console.
// What was typed and kept (drafts, carts, forms kept for the session) lives
// in the page's memory only: the reload asks before it drops that, and so
// does closing the window meanwhile.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Button, LeaveGuard, useConfirm, type Question } from '../../components';
import { holdsTypedWork } from '../../lib/keptWork';

const RELOAD_QUESTION: Question = {
  title: 'Seite neu laden?',
  message: 'Was Sie eingegeben und noch nicht gespeichert oder gesendet haben, geht verloren.',
  confirmLabel: 'Neu laden',
  danger: true,
};

const reloadPage = () => window.location.reload();

export class UiErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Unerwarteter Fehler in der Oberfläche:', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return <FaultPage reload={this.props.reload ?? reloadPage} />;
  }
}

function FaultPage({ reload }: { reload: () => void }) {
  const { confirm, dialog } = useConfirm();
  const reloadAsked = async () => {
    if (!holdsTypedWork() || (await confirm(RELOAD_QUESTION))) reload();
  };
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <div className="w-full max-w-md rounded-2xl border border-slate-200 bg-white p-8 text-center shadow-sm">
        <AlertTriangle aria-hidden className="mx-auto h-10 w-10 text-red-600" />
        <h1 className="mt-4 text-lg font-semibold">Etwas ist schiefgelaufen</h1>
        <p className="mt-2 text-sm text-slate-600">
          Es ist ein unerwarteter Fehler in der Oberfläche aufgetreten. Ihre Daten sind davon nicht betroffen — sie
          liegen sicher auf dem Server. Ein Neuladen behebt das üblicherweise.
        </p>
        <Button className="mt-6" onClick={() => void reloadAsked()}>
          Seite neu laden
        </Button>
      </div>
      {dialog}
      <LeaveGuard />
    </div>
  );
}
