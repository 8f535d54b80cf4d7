import { PageHeader } from '../../components';

export function PartnersScreen() {
  return <PageHeader title="Partner" />;
}
