import { PageHeader } from '../../components';

export function OrganisationScreen() {
  return <PageHeader title="Organisation" />;
}
