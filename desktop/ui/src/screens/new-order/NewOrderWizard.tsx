import { PageHeader } from '../../components';

export function NewOrderWizard() {
  return <PageHeader title="Neue Sammelbestellung" />;
}
