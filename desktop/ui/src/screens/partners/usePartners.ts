// The partner list with each practice's request limit, loaded together when
// the screen opens and again after a partner or a contact was saved.
import { partnersApi, requestLimitsApi } from '../../api';
import { useResource } from '../../lib/useResource';

export const PARTNERS_FAILED = 'Partner konnten nicht geladen werden.';

// The screen's first calls; the route table starts them with the page.
export async function loadPartnerList() {
  const [partners, limits] = await Promise.all([partnersApi.list(), requestLimitsApi.list()]);
  return { partners, limits };
}

export function usePartners() {
  const data = useResource(
    loadPartnerList,
    [],
    { fallback: PARTNERS_FAILED, fixedError: true },
  );
  return { data: data.data, loading: data.loading, error: data.error, reload: data.refresh };
}
