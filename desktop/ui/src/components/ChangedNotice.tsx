// Says that the record on screen changed or went under the person, or that a
// save was refused for that reason, with what the screen knows of it (who,
// when, what). Where there is a current state, the button offers to load it;
// what was typed stays until then, and the caller decides what loading keeps.
//
// Like ActionError it stays in the page while empty (announced the moment a
// text appears) and scrolls into view when its text appears or changes.
import { AnnouncedRegion } from './ActionError';
import { Button } from './Button';

export const LOAD_CURRENT = 'Aktuellen Stand laden';

export function ChangedNotice({
  text,
  onLoad,
  loading = false,
  className = '',
}: {
  text: string | null | undefined;
  onLoad?: () => void;
  loading?: boolean;
  className?: string;
}) {
  return (
    <AnnouncedRegion message={text} className={className}>
      <div
        data-testid="changed-notice"
        className="flex flex-wrap items-center justify-between gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900"
      >
        {/* Beside its button where there is room, else above it: never squeezed to a few letters a line. */}
        <p className="min-w-0 grow basis-48 wrap-anywhere">{text}</p>
        {onLoad && (
          <Button variant="secondary" className="!px-3 !py-1" disabled={loading} onClick={onLoad}>
            {loading ? 'Wird geladen…' : LOAD_CURRENT}
          </Button>
        )}
      </div>
    </AnnouncedRegion>
  );
}
