// The partners screen: the relay's state, the own fingerprint, a card per
// connected practice, and the dialog that adds one.
import { useState } from 'react';
import { Building2, Plus } from 'lucide-react';
import { Button, EmptyState, ErrorBox, LoadingText, PageHeader } from '../../components';
import { AddPartnerDialog } from './AddPartnerDialog';
import { OwnFingerprintCard } from './OwnFingerprintCard';
import { PartnerCard } from './PartnerCard';
import { RelayStatusBar } from './RelayStatusBar';
import { usePartners } from './usePartners';

export function PartnersScreen() {
  const s = usePartners();
  const [adding, setAdding] = useState(false);
  if (s.error && !s.data) return <ErrorBox message={s.error} />;
  if (!s.data) return <LoadingText />;
  const { partners, limits } = s.data;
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
      {s.error && <ErrorBox message={s.error} />}
      <RelayStatusBar />
      <OwnFingerprintCard />
      {partners.length === 0 ? (
        <EmptyState
          icon={<Building2 className="h-8 w-8" />}
          title="Noch keine Partner"
          hint="Fügen Sie eine Arztpraxis über deren Fingerprint hinzu."
        />
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3" data-testid="partner-cards">
          {partners.map((p) => (
            <PartnerCard key={p.id} partner={p} limits={limits} onSaved={s.contactSaved} />
          ))}
        </div>
      )}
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
