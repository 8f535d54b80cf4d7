// The organisation screen: the team by role with their partners and patients,
// and for administrators the second device, new users and switching accounts.
import { Loaded, PageHeader } from '../../components';
import { AddUserCard } from './AddUserCard';
import { ManageUsersCard } from './ManageUsersCard';
import { SecondDeviceCard } from './SecondDeviceCard';
import { StaffOverview } from './StaffOverview';
import { useOrganisation } from './useOrganisation';

export function OrganisationScreen() {
  const s = useOrganisation();
  return (
    <div className="space-y-6">
      <PageHeader title="Organisation" subtitle="Team, Rollen und Zuständigkeiten auf einen Blick" />
      <Loaded of={s.list}>{() => <StaffOverview {...s.data!} />}</Loaded>
      {s.isAdmin && (
        <>
          <SecondDeviceCard />
          <AddUserCard onAdded={s.reload} />
          <ManageUsersCard users={s.data?.users} onChanged={s.reload} />
        </>
      )}
    </div>
  );
}
