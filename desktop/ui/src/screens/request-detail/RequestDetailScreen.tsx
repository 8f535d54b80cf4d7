import { PageHeader } from '../../components';
import type { ScreenProps } from '../routes';

export function RequestDetailScreen({ params }: ScreenProps) {
  return <PageHeader title="Anfrage" subtitle={params.id} />;
}
