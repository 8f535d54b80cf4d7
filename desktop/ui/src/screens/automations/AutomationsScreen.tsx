import { PageHeader } from '../../components';

export function AutomationsScreen() {
  return <PageHeader title="Automationen" />;
}
