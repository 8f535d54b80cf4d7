// The administrators' selection: how many of the shown requests are chosen,
// and their deletion.
import { Button } from '../../components';

export function SelectionBar({
  count,
  deleting,
  onClear,
  onDelete,
}: {
  count: number;
  deleting: boolean;
  onClear: () => void;
  onDelete: () => void;
}) {
  if (count === 0) return null;
  return (
    <div data-sticky="" className="sticky top-0 z-20 flex items-center gap-3 rounded-lg border border-blue-200 bg-blue-50 px-4 py-2">
      <span className="text-sm font-medium text-slate-800">{count} ausgewählt</span>
      <Button variant="ghost" className="px-3 py-1 text-sm" onClick={onClear}>
        Auswahl aufheben
      </Button>
      <Button variant="danger" className="ml-auto px-3 py-1 text-sm" disabled={deleting} onClick={onDelete}>
        {deleting ? 'Wird gelöscht…' : 'Löschen'}
      </Button>
    </div>
  );
}
