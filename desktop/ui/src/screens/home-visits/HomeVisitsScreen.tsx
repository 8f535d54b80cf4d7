import { PageHeader } from '../../components';

export function HomeVisitsScreen() {
  return <PageHeader title="Besuche" />;
}
