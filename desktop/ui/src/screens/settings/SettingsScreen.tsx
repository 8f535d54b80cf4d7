import { PageHeader } from '../../components';
import type { ScreenProps } from '../routes';

export function SettingsScreen({ orgName }: ScreenProps) {
  return <PageHeader title="Einstellungen" subtitle={orgName ?? undefined} />;
}
