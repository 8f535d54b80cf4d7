import { PageHeader } from '../../components';

export function DashboardScreen() {
  return <PageHeader title="Heute" />;
}
