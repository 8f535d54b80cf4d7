// The wizard's opening and its drafts. The practices (orders go to practices
// only) with their acceptance notes and, for a wizard opened on a saved cart,
// that draft load together. The opening is applied once, to an order not
// kept yet: a draft's cart at the step "bearbeiten", the one practice chosen
// at once, or the word that the draft is gone. Saving stores the cart as a
// draft and leaves the wizard; after a send that stopped part-way the stored
// draft keeps only what is left, so it never offers a sent item again.
import { useEffect, useMemo } from 'react';
import { annahmezeitenApi, draftsApi, partnerList } from '../../api';
import type { DraftJson, PartnerAnnahmezeitenView, PartnerListRow } from '../../api/types';
import { LOAD_FALLBACK, useResource } from '../../hooks/useResource';
import { sortedByName } from '../../lib/collate';
import { readDraftContent, writeDraftContent, type DraftPatient } from '../../lib/draft';
import { isPractice } from '../../lib/people';
import { newWrite } from '../../lib/writeKeys';
import type { OrderStep } from './orderItems';
import type { OrderAction } from './orderAction';
import { NEW_ORDER, type KeptOrderState } from './useKeptOrder';

export const DRAFT_GONE = 'Dieser Warenkorb existiert nicht mehr.';
export const SAVE_FAILED = 'Entwurf konnte nicht gespeichert werden.';

interface Opening {
  partners: PartnerListRow[];
  notes: PartnerAnnahmezeitenView[];
  // undefined: the wizard was opened without a draft; null: it is gone.
  draft: DraftJson | null | undefined;
}

export function useOrderDrafts({
  entwurfId,
  kept,
  action,
  show,
  choosePartner,
}: {
  entwurfId: string | undefined;
  kept: KeptOrderState;
  action: OrderAction;
  show: (step: OrderStep, replace?: boolean) => void;
  choosePartner: (id: string, replace?: boolean) => void;
}) {
  const opening = useResource<Opening>(
    async () => {
      const [partners, notes, drafts] = await Promise.all([
        partnerList.all(),
        annahmezeitenApi.list().catch(() => []),
        entwurfId ? draftsApi.list() : Promise.resolve(null),
      ]);
      return { partners: sortedByName(partners.filter(isPractice)), notes, draft: drafts ? (drafts.find((d) => d.id === entwurfId) ?? null) : undefined };
    },
    [entwurfId],
    { fallback: LOAD_FALLBACK, fixedError: true },
  );

  const { applied, change, isFinished } = kept;
  const { setError } = action;
  useEffect(() => {
    const data = opening.data;
    if (!data || applied || isFinished()) return;
    const { draft } = data;
    if (draft) {
      const content = readDraftContent(draft.content_json);
      change(() => ({
        ...NEW_ORDER,
        partnerId: draft.partner_id,
        chosen: draft.partner_id,
        cart: content.patienten,
        selected: new Set(content.patienten.map((p) => p.patientId)),
        note: content.allgemeineNotiz ?? '',
        draftId: draft.id,
      }));
      show('bearbeiten', true);
    } else if (draft === undefined && data.partners.length === 1) {
      choosePartner(data.partners[0].id, true);
    } else {
      change((o) => o);
      if (draft === null) setError(DRAFT_GONE);
    }
  }, [opening.data, applied, change, isFinished, show, choosePartner, setError]);

  const { partnerId, cart, note, draftId } = kept.order;
  const partner = opening.data?.partners.find((p) => p.id === partnerId);
  const acceptanceNotes = useMemo(() => {
    const entry = opening.data?.notes.find((n) => n.partner_id === partnerId);
    const map = entry?.hinweise;
    return map && typeof map === 'object' && !Array.isArray(map) ? (map as Record<string, unknown>) : {};
  }, [opening.data, partnerId]);

  const contentOf = (list: readonly DraftPatient[]) => writeDraftContent({ patienten: [...list], allgemeineNotiz: note });

  const saveDraft = () =>
    action.run(
      async (write) => {
        await draftsApi.upsert({ ...(draftId ? { id: draftId } : {}), partner_id: partnerId, content_json: contentOf(cart) }, write());
        kept.finish('/anfragen');
      },
      SAVE_FAILED,
      'save',
    );

  // The stored draft, if the cart came from one, now holds only `rest`; a
  // failure leaves it as it was. Each rest is a write of its own: the next
  // one holds less.
  const storeRest = async (rest: readonly DraftPatient[]) => {
    if (draftId)
      await draftsApi.upsert({ id: draftId, partner_id: partnerId, content_json: contentOf(rest) }, newWrite()).catch(() => undefined);
  };

  return { opening, partners: opening.data?.partners ?? [], partner, acceptanceNotes, saveDraft, storeRest };
}
