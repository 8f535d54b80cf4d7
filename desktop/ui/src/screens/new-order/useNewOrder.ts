// The order wizard's state and data: the practices and their acceptance
// notes, a reopened draft, the chosen practice's patients, the selection, the
// cart with its note, and saving and sending.
//
// A cart under way stays for the login session (lib/keptWork, one per draft
// opened and one for a new order): leaving the wizard and coming back finds
// it at its step, until it is sent, saved as a draft, discarded or the user
// logs out. Each step is an entry of the browser's history, so Back and
// Forward move between the steps.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { annahmezeitenApi, draftsApi, errorText, partnerList, patientHistoryApi, patientsApi } from '../../api';
import type { DraftJson, PartnerAnnahmezeitenView, PartnerListRow, PatientListJson } from '../../api/types';
import { useConfirm } from '../../components';
import { LOAD_FALLBACK, useResource } from '../../hooks/useResource';
import { sortedByName } from '../../lib/collate';
import { draftItemCount, readDraftContent, writeDraftContent, type DraftItem, type DraftPatient } from '../../lib/draft';
import { isInsuranceLocked } from '../../lib/requestRules';
import { keepWork, keptWork } from '../../lib/keptWork';
import { isPractice } from '../../lib/people';
import { navigate, replaceRoute } from '../../lib/router';
import { cartPatientOf, itemFromRequest, lastOrderOf, moveCard, ORDER_STEPS, takeOver, type OrderStep } from './orderItems';
import { NO_ITEMS, SEND_FAILED, sendCollectiveOrder, startBatch, withoutItem, type BatchProgress } from './sendOrder';

export const DRAFT_GONE = 'Dieser Warenkorb existiert nicht mehr.';
export const PATIENTS_FAILED = 'Patienten konnten nicht geladen werden.';
export const FAVORITE_FAILED = 'Favorit konnte nicht gespeichert werden.';
export const NO_EARLIER_ORDER = 'Keine frühere Bestellung für diesen Patienten gefunden.';
export const REPEAT_FAILED = 'Letzte Bestellung konnte nicht geladen werden.';
export const SAVE_FAILED = 'Entwurf konnte nicht gespeichert werden.';

// What the history entry of a wizard step holds.
interface StepState {
  entwurfId?: string;
  schritt?: OrderStep;
}

function stepStateOf(state: unknown): StepState {
  const s = state && typeof state === 'object' ? (state as Record<string, unknown>) : {};
  return {
    entwurfId: typeof s.entwurfId === 'string' ? s.entwurfId : undefined,
    schritt: ORDER_STEPS.find((o) => o.key === s.schritt)?.key,
  };
}

interface KeptOrder {
  step: OrderStep;
  partnerId: string;
  chosen: string;
  selected: ReadonlySet<string>;
  cart: DraftPatient[];
  note: string;
  draftId: string | null;
  progress: BatchProgress | null;
}

interface Opening {
  partners: PartnerListRow[];
  notes: PartnerAnnahmezeitenView[];
  // undefined: the wizard was opened without a draft; null: it is gone.
  draft: DraftJson | null | undefined;
}

export function useNewOrder(location: unknown) {
  const { entwurfId, schritt: wanted } = stepStateOf(location);
  const keptKey = `neueBestellung:${entwurfId ?? 'neu'}`;
  const [kept] = useState(() => keptWork<KeptOrder>(keptKey));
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

  const [partnerId, setPartnerId] = useState(kept?.partnerId ?? '');
  // A step needs its practice; without one the wizard shows the first.
  const reachable = (s: OrderStep, partner = partnerId) => (s === 'praxis' || partner ? s : 'praxis');
  const [step, setStep] = useState<OrderStep>(() => reachable(wanted ?? kept?.step ?? 'praxis'));
  const [selected, setSelected] = useState<ReadonlySet<string>>(kept?.selected ?? new Set());
  const [cart, setCart] = useState<DraftPatient[]>(kept?.cart ?? []);
  const [note, setNote] = useState(kept?.note ?? '');
  const [draftId, setDraftId] = useState<string | null>(kept?.draftId ?? null);
  const [error, setError] = useState<string | null>(null);
  const [locked, setLocked] = useState<PatientListJson | null>(null);
  const [busy, setBusy] = useState<'save' | 'send' | 'repeat' | null>(null);
  const progress = useRef<BatchProgress | null>(kept?.progress ?? null);
  // The practice whose patients the selection is of.
  const chosen = useRef(kept?.chosen ?? '');
  // Whether the opening (a draft, the one practice) has been applied.
  const applied = useRef(kept !== undefined);
  const { confirm, dialog: question } = useConfirm();

  // A step shown is an entry of the history (the first one replaces the
  // entry the wizard opened with); Back and Forward bring its step back.
  const show = useCallback(
    (s: OrderStep, replace = false) => {
      setStep(s);
      (replace ? replaceRoute : navigate)('/anfragen/neu', { ...(entwurfId ? { entwurfId } : {}), schritt: s });
    },
    [entwurfId],
  );
  const stepRef = useRef(step);
  stepRef.current = step;
  useEffect(() => {
    if (wanted === undefined) show(stepRef.current, true);
    else if (wanted !== stepRef.current) setStep(reachable(wanted));
    // Only a new history entry moves the step; `reachable` reads the practice now chosen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, show]);

  // Kept on every change once the opening is applied, until the order is
  // finished one way or another.
  const finished = useRef(false);
  useEffect(() => {
    if (finished.current || !applied.current) return;
    // A practice chosen alone is no typed work; patients, items and a note are.
    const typed = selected.size > 0 || cart.length > 0 || note.trim() !== '' || progress.current !== null;
    keepWork<KeptOrder>(keptKey, { step, partnerId, chosen: chosen.current, selected, cart, note, draftId, progress: progress.current }, typed);
  });
  const finish = (to: string) => {
    finished.current = true;
    keepWork(keptKey, undefined);
    navigate(to);
  };

  const patients = useResource<PatientListJson[]>(() => patientsApi.listAll(partnerId), [partnerId], {
    enabled: partnerId !== '',
    fallback: PATIENTS_FAILED,
    fixedError: true,
  });

  const choosePartner = useCallback(
    (id: string, replace = false) => {
      if (chosen.current !== id) {
        // Another practice: its own patients, and a new batch.
        chosen.current = id;
        setSelected(new Set());
        progress.current = null;
      }
      setPartnerId(id);
      setError(null);
      show('patienten', replace);
    },
    [show],
  );

  // A cart kept from earlier in the session is where the wizard goes on.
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
      show('bearbeiten', true);
    } else if (data.draft === null) {
      setError(DRAFT_GONE);
    } else if (data.partners.length === 1) {
      choosePartner(data.partners[0].id, true);
    }
  }, [opening.data, choosePartner, show]);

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
      show('bearbeiten');
    } catch {
      setError(REPEAT_FAILED);
    } finally {
      setBusy(null);
    }
  }

  // Asks before a cart with patients or a note is dropped; `why` says when.
  const dropAgreed = async (why: string) => {
    if (cart.length === 0 && !note.trim()) return true;
    const items = draftItemCount({ patienten: cart });
    return confirm({
      title: 'Warenkorb verwerfen?',
      message: `Der Warenkorb (${cart.length} Patient(en), ${items} Posten) ${why}` + (draftId ? ' Der gespeicherte Entwurf bleibt erhalten.' : ''),
      confirmLabel: 'Verwerfen',
      danger: true,
    });
  };

  // A cart belongs to its practice: choosing another one discards it, once
  // the user agreed. A draft it came from stays stored as it was.
  async function changePartner() {
    if (cart.length > 0 || note.trim()) {
      if (!(await dropAgreed('gilt nur für diese Praxis und wird beim Wechsel verworfen.'))) return;
      setCart([]);
      setNote('');
      setDraftId(null);
      // Whichever practice comes next starts afresh (see choosePartner).
      chosen.current = '';
    }
    setError(null);
    show('praxis');
  }

  // "Abbrechen": the order is given up, after asking when it holds anything.
  async function cancel() {
    if (await dropAgreed('wird verworfen.')) finish('/anfragen');
  }

  function addPatients() {
    setSelected(new Set(cart.map((p) => p.patientId)));
    setError(null);
    show('patienten');
  }

  const selectedPatients = (patients.data ?? []).filter((p) => selected.has(p.id));

  function takeOverSelected() {
    setCart((c) => takeOver(c, selectedPatients));
    show('bearbeiten');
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
      finish('/anfragen');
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
      finish('/anfragen');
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
      show(s);
    },
    cancel,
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
