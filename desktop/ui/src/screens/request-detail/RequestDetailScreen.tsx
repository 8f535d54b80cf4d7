import { PageHeader } from '../../components';

export function RequestDetailScreen() {
  return <PageHeader title="Anfrage" />;
}
