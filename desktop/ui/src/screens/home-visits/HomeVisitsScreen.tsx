// The home visits screen: the counters, filters and list of visits, the
// dialog of one visit, and the dialog that asks a practice for a new one,
// which stays open while the screen is left.
import { useState } from 'react';
import { Plus } from 'lucide-react';
import { Button, Loaded, LoadingText, PageHeader } from '../../components';
import { NO_TYPED_WORK, useKeptState } from '../../hooks/useKeptState';
import { HomeVisitDetailDialog } from './HomeVisitDetailDialog';
import { NewHomeVisitDialog } from './NewHomeVisitDialog';
import { NEW_VISIT_KEY } from './useNewHomeVisit';
import { useHomeVisits } from './useHomeVisits';
import { VisitCounterTiles } from './VisitCounterTiles';
import { VisitFilterBar } from './VisitFilterBar';
import { VisitList } from './VisitList';

export function HomeVisitsScreen() {
  const s = useHomeVisits();
  // An open new visit is open again when the screen is shown again.
  const [creating, setCreating] = useKeptState(`${NEW_VISIT_KEY}.offen`, false, NO_TYPED_WORK);
  const [openId, setOpenId] = useState<string | null>(null);
  if (!s.loaded) return <LoadingText />;
  return (
    <div>
      <PageHeader
        title="Besuche"
        subtitle="Hausbesuche mit Ihren Partnerpraxen anfragen, verhandeln und nachverfolgen"
        action={
          <Button onClick={() => setCreating(true)}>
            <Plus aria-hidden className="h-4 w-4" />
            Hausbesuch anfragen
          </Button>
        }
      />
      <Loaded of={s.list} className="mb-4">
        <VisitCounterTiles counters={s.counters} />
        <VisitFilterBar filter={s.filter} onChange={s.setFilter} practices={s.practices} />
        <VisitList visits={s.shown} practiceName={s.nameOf} onOpen={setOpenId} pageKey={JSON.stringify(s.filter)} />
      </Loaded>
      {creating && <NewHomeVisitDialog practices={s.practices} onClose={() => setCreating(false)} onSent={s.refresh} />}
      {openId && (
        <HomeVisitDetailDialog
          id={openId}
          listed={s.visits.find((v) => v.id === openId)}
          practiceName={s.nameOf}
          onClose={() => setOpenId(null)}
          onChanged={s.refresh}
        />
      )}
    </div>
  );
}
