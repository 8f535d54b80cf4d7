import { PageHeader } from '../../components';

export function PartnerDetailScreen() {
  return <PageHeader title="Partner" />;
}
