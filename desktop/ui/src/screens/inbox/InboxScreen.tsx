import { PageHeader } from '../../components';

export function InboxScreen() {
  return <PageHeader title="Inbox" />;
}
