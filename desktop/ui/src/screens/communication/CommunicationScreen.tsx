import { PageHeader } from '../../components';

export function CommunicationScreen() {
  return <PageHeader title="Kommunikation" />;
}
