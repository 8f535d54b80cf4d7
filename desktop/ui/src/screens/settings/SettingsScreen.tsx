import { PageHeader } from '../../components';

export function SettingsScreen({ orgName }: { orgName: string | null }) {
  return <PageHeader title="Einstellungen" subtitle={orgName ?? undefined} />;
}
