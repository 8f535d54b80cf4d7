// The archive of finished requests: its filters, the table of what they find
// and the next page on request.
import { ActionError, Button, Loaded, LoadingText, PageHeader } from '../../components';
import { quarterOptions } from '../../lib/periods';
import type { ScreenProps } from '../../lib/router';
import { ArchiveFilterBar } from './ArchiveFilterBar';
import { ArchiveTable } from './ArchiveTable';
import { ALL, useArchive } from './useArchive';

// The chosen quarter stays offered even when its search found nothing.
const withChosen = (quarters: string[], chosen: string) => (chosen === ALL || quarters.includes(chosen) ? quarters : [chosen, ...quarters]);

export function ArchiveScreen({ query }: ScreenProps) {
  const archive = useArchive(query);
  const partnerName = (id: string) => archive.partners.find((p) => p.id === id)?.name ?? 'Unbekannt';
  return (
    <div className="space-y-4">
      <PageHeader title="Archiv" subtitle="Abgeschlossene Anfragen — durchsuchbar, nicht Teil der Inbox" />
      <ArchiveFilterBar
        filter={archive.filter}
        onChange={archive.change}
        partners={archive.partners}
        users={archive.users}
        quarters={withChosen(quarterOptions(archive.rows), archive.filter.quarter)}
      />
      {archive.first.loading ? (
        <LoadingText />
      ) : (
        // What an earlier search found is no answer to the one that failed.
        <Loaded of={archive.first} later="instead">
          <ArchiveTable rows={archive.rows} partnerName={partnerName} bearbeiterOf={archive.bearbeiterOf} />
          {archive.cursor && (
            <div className="flex justify-center">
              <Button variant="secondary" disabled={archive.moreLoading} onClick={archive.loadMore}>
                {archive.moreLoading ? 'Lädt…' : 'Weitere laden'}
              </Button>
            </div>
          )}
          <ActionError message={archive.moreError} />
        </Loaded>
      )}
    </div>
  );
}
