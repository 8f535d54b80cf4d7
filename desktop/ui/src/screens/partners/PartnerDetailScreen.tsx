import { PageHeader } from '../../components';
import type { ScreenProps } from '../routes';

export function PartnerDetailScreen({ params }: ScreenProps) {
  return <PageHeader title="Partner" subtitle={params.id} />;
}
