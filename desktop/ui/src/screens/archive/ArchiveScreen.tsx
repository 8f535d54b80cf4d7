import { PageHeader } from '../../components';

export function ArchiveScreen() {
  return <PageHeader title="Archiv" />;
}
