// The order wizard's state and data: the practices and their acceptance
// notes, a reopened draft, the chosen practice's patients, the selection, the
// cart with its note, and saving and sending.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { annahmezeitenApi, draftsApi, errorText, partnerList, patientHistoryApi, patientsApi } from '../../api';
import type { DraftJson, PartnerAnnahmezeitenView, PartnerListRow, PatientListJson } from '../../api/types';
import { useConfirm } from '../../components';
import { LOAD_FALLBACK, useResource } from '../../hooks/useResource';
import { sortedByName } from '../../lib/collate';
import { draftItemCount, readDraftContent, writeDraftContent, type DraftItem, type DraftPatient } from '../../lib/draft';
import { isInsuranceLocked } from '../../lib/requestRules';
import { isPractice } from '../../lib/people';
import { navigate } from '../../lib/router';
import { cartPatientOf, itemFromRequest, lastOrderOf, moveCard, takeOver, type OrderStep } from './orderItems';
import { NO_ITEMS, SEND_FAILED, sendCollectiveOrder, startBatch, withoutItem, type BatchProgress } from './sendOrder';

export const DRAFT_GONE = 'Dieser Warenkorb existiert nicht mehr.';
export const PATIENTS_FAILED = 'Patienten konnten nicht geladen werden.';
export const FAVORITE_FAILED = 'Favorit konnte nicht gespeichert werden.';
export const NO_EARLIER_ORDER = 'Keine frühere Bestellung für diesen Patienten gefunden.';
export const REPEAT_FAILED = 'Letzte Bestellung konnte nicht geladen werden.';
export const SAVE_FAILED = 'Entwurf konnte nicht gespeichert werden.';

interface Opening {
  partners: PartnerListRow[];
  notes: PartnerAnnahmezeitenView[];
  // undefined: the wizard was opened without a draft; null: it is gone.
  draft: DraftJson | null | undefined;
}

export function useNewOrder(entwurfId: string | undefined) {
  const opening = useResource<Opening>(
    async () => {
      const [partners, notes, drafts] = await Promise.all([
        partnerList.all(),
        annahmezeitenApi.list().catch(() => []),
        entwurfId ? draftsApi.list() : Promise.resolve(null),
      ]);
      // Orders go to practices only.
      return { partners: sortedByName(partners.filter(isPractice)), notes, draft: drafts ? (drafts.find((d) => d.id === entwurfId) ?? null) : undefined };
    },
    [entwurfId],
    { fallback: LOAD_FALLBACK, fixedError: true },
  );

  const [step, setStep] = useState<OrderStep>('praxis');
  const [partnerId, setPartnerId] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [cart, setCart] = useState<DraftPatient[]>([]);
  const [note, setNote] = useState('');
  const [draftId, setDraftId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [locked, setLocked] = useState<PatientListJson | null>(null);
  const [busy, setBusy] = useState<'save' | 'send' | 'repeat' | null>(null);
  const progress = useRef<BatchProgress | null>(null);
  const { confirm, dialog: question } = useConfirm();

  const patients = useResource<PatientListJson[]>(() => patientsApi.listAll(partnerId), [partnerId], {
    enabled: partnerId !== '',
    fallback: PATIENTS_FAILED,
    fixedError: true,
  });

  const chosen = useRef('');
  const choosePartner = useCallback((id: string) => {
    if (chosen.current !== id) {
      // Another practice: its own patients, and a new batch.
      chosen.current = id;
      setSelected(new Set());
      progress.current = null;
    }
    setPartnerId(id);
    setError(null);
    setStep('patienten');
  }, []);

  const applied = useRef(false);
  useEffect(() => {
    const data = opening.data;
    if (!data || applied.current) return;
    applied.current = true;
    if (data.draft) {
      const content = readDraftContent(data.draft.content_json);
      chosen.current = data.draft.partner_id;
      setPartnerId(data.draft.partner_id);
      setCart(content.patienten);
      setSelected(new Set(content.patienten.map((p) => p.patientId)));
      setNote(content.allgemeineNotiz ?? '');
      setDraftId(data.draft.id);
      setStep('bearbeiten');
    } else if (data.draft === null) {
      setError(DRAFT_GONE);
    } else if (data.partners.length === 1) {
      choosePartner(data.partners[0].id);
    }
  }, [opening.data, choosePartner]);

  const partner = opening.data?.partners.find((p) => p.id === partnerId);
  const acceptanceNotes = useMemo(() => {
    const entry = opening.data?.notes.find((n) => n.partner_id === partnerId);
    const map = entry?.hinweise;
    return map && typeof map === 'object' && !Array.isArray(map) ? (map as Record<string, unknown>) : {};
  }, [opening.data, partnerId]);

  function togglePatient(p: PatientListJson) {
    if (selected.has(p.id)) {
      setSelected((s) => new Set([...s].filter((id) => id !== p.id)));
    } else if (isInsuranceLocked(p)) {
      setLocked(p);
    } else {
      setSelected((s) => new Set([...s, p.id]));
    }
  }

  async function toggleFavorite(p: PatientListJson) {
    try {
      await patientsApi.setFavorite(p.id, !p.is_favorite);
      patients.setData((list) => list?.map((x) => (x.id === p.id ? { ...x, is_favorite: !p.is_favorite } : x)));
    } catch {
      setError(FAVORITE_FAILED);
    }
  }

  async function repeatLastOrder(p: PatientListJson) {
    if (isInsuranceLocked(p)) {
      setLocked(p);
      return;
    }
    setBusy('repeat');
    setError(null);
    try {
      const last = lastOrderOf(await patientHistoryApi.get(p.first_name, p.last_name, p.dob));
      if (last.length === 0) {
        setError(NO_EARLIER_ORDER);
        return;
      }
      setCart((c) => [...c.filter((x) => x.patientId !== p.id), { ...cartPatientOf(p), posten: last.map(itemFromRequest) }]);
      setSelected((s) => new Set([...s, p.id]));
      setStep('bearbeiten');
    } catch {
      setError(REPEAT_FAILED);
    } finally {
      setBusy(null);
    }
  }

  // A cart belongs to its practice: choosing another one discards it, once
  // the user agreed. A draft it came from stays stored as it was.
  async function changePartner() {
    if (cart.length > 0 || note.trim()) {
      const items = draftItemCount({ patienten: cart });
      const yes = await confirm({
        title: 'Warenkorb verwerfen?',
        message:
          `Der Warenkorb (${cart.length} Patient(en), ${items} Posten) gilt nur für diese Praxis und wird beim Wechsel verworfen.` +
          (draftId ? ' Der gespeicherte Entwurf bleibt erhalten.' : ''),
        confirmLabel: 'Verwerfen',
        danger: true,
      });
      if (!yes) return;
      setCart([]);
      setNote('');
      setDraftId(null);
      // Whichever practice comes next starts afresh (see choosePartner).
      chosen.current = '';
    }
    setError(null);
    setStep('praxis');
  }

  function addPatients() {
    setSelected(new Set(cart.map((p) => p.patientId)));
    setError(null);
    setStep('patienten');
  }

  const selectedPatients = (patients.data ?? []).filter((p) => selected.has(p.id));

  function takeOverSelected() {
    setCart((c) => takeOver(c, selectedPatients));
    setStep('bearbeiten');
  }

  const cartOps = {
    removePatient: (patientId: string) => setCart((c) => c.filter((p) => p.patientId !== patientId)),
    addItems: (patientId: string, items: DraftItem[]) =>
      setCart((c) => c.map((p) => (p.patientId === patientId ? { ...p, posten: [...p.posten, ...items] } : p))),
    removeItem: (patientId: string, itemId: string) => setCart((c) => withoutItem(c, patientId, itemId)),
    move: (from: number, to: number) => setCart((c) => moveCard(c, from, to)),
  };

  const content = (list: DraftPatient[]) => writeDraftContent({ patienten: list, allgemeineNotiz: note });

  async function saveDraft() {
    setBusy('save');
    setError(null);
    try {
      const reply = await draftsApi.upsert({ ...(draftId ? { id: draftId } : {}), partner_id: partnerId, content_json: content(cart) });
      setDraftId(reply.id);
      navigate('/anfragen');
    } catch (e) {
      setError(errorText(e, SAVE_FAILED));
    } finally {
      setBusy(null);
    }
  }

  async function send() {
    if (draftItemCount({ patienten: cart }) === 0) {
      setError(NO_ITEMS);
      return;
    }
    setBusy('send');
    setError(null);
    const batch = (progress.current = startBatch(progress.current));
    let remaining = cart;
    let sent = 0;
    try {
      await sendCollectiveOrder(partnerId, cart, note, batch, (patientId, itemId) => {
        remaining = withoutItem(remaining, patientId, itemId);
        sent++;
        setCart(remaining);
      });
      progress.current = null;
      if (draftId) await draftsApi.remove(draftId).catch(() => undefined);
      navigate('/anfragen');
    } catch (e) {
      setError(errorText(e, SEND_FAILED));
      // The stored draft must not offer the items sent already a second time.
      if (draftId && sent > 0) {
        await draftsApi.upsert({ id: draftId, partner_id: partnerId, content_json: content(remaining) }).catch(() => undefined);
      }
    } finally {
      setBusy(null);
    }
  }

  return {
    opening,
    step,
    setStep: (s: OrderStep) => {
      setError(null);
      setStep(s);
    },
    partners: opening.data?.partners ?? [],
    partner,
    partnerId,
    choosePartner,
    changePartner,
    question,
    patients,
    selected,
    selectedPatients,
    togglePatient,
    toggleFavorite,
    repeatLastOrder,
    locked,
    closeLock: () => setLocked(null),
    takeOverSelected,
    addPatients,
    cart,
    cartOps,
    note,
    setNote,
    acceptanceNotes,
    error,
    busy,
    saveDraft,
    send,
  };
}

export type NewOrder = ReturnType<typeof useNewOrder>;
