// The last catch of the page: a fault while drawing shows a German page that
// offers a reload instead of a blank window, and the fault goes to the console.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Button } from '../../components';

export class UiErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Unerwarteter Fehler in der Oberfläche:', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex min-h-full items-center justify-center p-6">
        <div className="w-full max-w-md rounded-2xl border border-slate-200 bg-white p-8 text-center shadow-sm">
          <AlertTriangle aria-hidden className="mx-auto h-10 w-10 text-red-600" />
          <h1 className="mt-4 text-lg font-semibold">Etwas ist schiefgelaufen</h1>
          <p className="mt-2 text-sm text-slate-600">
            Es ist ein unerwarteter Fehler in der Oberfläche aufgetreten. Deine Daten sind davon nicht betroffen — sie
            liegen sicher auf dem Server. Ein Neuladen behebt das üblicherweise.
          </p>
          <Button className="mt-6" onClick={() => window.location.reload()}>
            Seite neu laden
          </Button>
        </div>
      </div>
    );
  }
}
