// The partners screen: the relay's state, the own fingerprint, a card per
// connected practice, and the dialog that adds one.
import { useState } from 'react';
import { Building2, Plus } from 'lucide-react';
import { Button, EmptyState, Loaded, LoadingText, PageHeader } from '../../components';
import { AddPartnerDialog } from './AddPartnerDialog';
import { OwnFingerprintCard } from './OwnFingerprintCard';
import { PartnerCard } from './PartnerCard';
import { RelayStatusBar } from './RelayStatusBar';
import { usePartners } from './usePartners';

export function PartnersScreen() {
  const s = usePartners();
  const [adding, setAdding] = useState(false);
  if (!s.data && !s.list.error) return <LoadingText />;
  return (
    <div className="space-y-4">
      <PageHeader
        title="Partner"
        subtitle="Verbundene Arztpraxen"
        action={
          <Button onClick={() => setAdding(true)}>
            <Plus aria-hidden className="h-4 w-4" /> Partner hinzufügen
          </Button>
        }
      />
      <RelayStatusBar />
      <OwnFingerprintCard />
      <Loaded of={s.list}>
        {() =>
          s.data!.partners.length === 0 ? (
            <EmptyState
              icon={<Building2 className="h-8 w-8" />}
              title="Noch keine Partner"
              hint="Fügen Sie eine Arztpraxis über deren Fingerprint hinzu."
            />
          ) : (
            <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3" data-testid="partner-cards">
              {s.data!.partners.map((p) => (
                <PartnerCard key={p.id} partner={p} limits={s.data!.limits} onSaved={s.contactSaved} />
              ))}
            </div>
          )
        }
      </Loaded>
      {adding && (
        <AddPartnerDialog
          onClose={() => setAdding(false)}
          onSaved={() => {
            setAdding(false);
            void s.reload();
          }}
        />
      )}
    </div>
  );
}
