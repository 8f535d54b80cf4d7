import { PageHeader } from '../../components';

export function PatientsScreen() {
  return <PageHeader title="Patienten" />;
}
