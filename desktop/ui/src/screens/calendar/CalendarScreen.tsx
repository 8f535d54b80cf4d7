import { PageHeader } from '../../components';

export function CalendarScreen() {
  return <PageHeader title="Kalender" />;
}
