// "Einstellungen": the organisation, the relay address, the shared flats,
// two-factor codes, data protection and the program's version; after a
// recovery, the recovery of an account first.
import { PageHeader } from '../../components';
import type { ScreenProps } from '../../lib/router';
import { AboutCard } from './AboutCard';
import { AccountRecoveryCard } from './AccountRecoveryCard';
import { DataProtectionCard } from './DataProtectionCard';
import { OrganisationInfoCard } from './OrganisationInfoCard';
import { RelayAddressCard } from './RelayAddressCard';
import { TwoFactorCard } from './TwoFactorCard';
import { useSettings } from './useSettings';
import { WgManagementCard } from './WgManagementCard';

export function SettingsScreen({ orgName }: ScreenProps) {
  const s = useSettings();
  return (
    <div className="space-y-4">
      <PageHeader title="Einstellungen" subtitle="Organisation, Sicherheit und Datenschutz" />
      {s.recovery && <AccountRecoveryCard />}
      <OrganisationInfoCard orgName={orgName} />
      <RelayAddressCard isAdmin={s.isAdmin} />
      <WgManagementCard isAdmin={s.isAdmin} />
      <TwoFactorCard recovery={s.recovery} />
      <DataProtectionCard />
      <AboutCard />
    </div>
  );
}
