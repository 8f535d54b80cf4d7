// The partner list with each practice's request limit, loaded together when
// the screen opens and again after a partner or a contact was saved.
import { useResource } from '../../hooks/useResource';
import { loadPartnerList } from './partnerLists';

export const PARTNERS_FAILED = 'Partner konnten nicht geladen werden.';

export function usePartners() {
  const data = useResource(
    loadPartnerList,
    [],
    { fallback: PARTNERS_FAILED, fixedError: true },
  );
  return { data: data.data, loading: data.loading, error: data.error, reload: data.refresh };
}
