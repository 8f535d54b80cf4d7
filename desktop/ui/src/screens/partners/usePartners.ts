// The partner list with each practice's request limit, loaded together when
// the screen opens and again after a partner was added; a contact saved on a
// card changes its row in place, with the version the server answered.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, errorText, identityApi, partnersApi, relayApi } from '../../api';
import { conflictOf } from '../../api/client';
import type {
  PartnerFoundReply,
  PartnerListRow,
  RelayBacklogJson,
  RelaySyncResult,
} from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { NO_RELAY, useRelayState } from '../../hooks/useRelayState';
import { useResource } from '../../hooks/useResource';
import { useVersionedForm } from '../../hooks/useVersionedForm';
import { isNewer } from '../../lib/versions';
import { loadPartnerList } from './partnerLists';
import { backlogLines, isHexKey } from './partnerRules';

export const SAVED_AFTER_FOUND_MS = 700;

export const NOT_PUBLISHED =
  'Fingerprint nicht gefunden. Hat sich der Partner schon veröffentlicht (Relay-Leiste → „Jetzt synchronisieren“)?';

export const PARTNERS_FAILED = 'Partner konnten nicht geladen werden.';

export function usePartners() {
  const data = useResource(
    loadPartnerList,
    [],
    { fallback: PARTNERS_FAILED, fixedError: true },
  );
  const { setData } = data;
  const contactSaved = useCallback(
    (id: string, saved: ContactSaved) =>
      setData((d) => d && { ...d, partners: d.partners.map((p) => (p.id === id ? { ...p, ...saved } : p)) }),
    [setData],
  );
  return { data: data.data, list: data, reload: data.refresh, contactSaved };
}

// What a contact's save changed of the partner's row.
export type ContactSaved = Pick<PartnerListRow, 'contact_name' | 'contact_info' | 'updated_at'>;

// Adding a partner by its fingerprint: the server looks it up on the relay
// and stores it at once; the list reloads a moment after the user has seen
// whom it found.
export function useFingerprintLookup(onSaved: () => void) {
  const [fingerprint, setFingerprint] = useState('');
  const [found, setFound] = useState<PartnerFoundReply | null>(null);
  const action = useAction();
  const saved = useRef(onSaved);
  saved.current = onSaved;
  useEffect(() => {
    if (!found) return;
    const t = setTimeout(() => saved.current(), SAVED_AFTER_FOUND_MS);
    return () => clearTimeout(t);
  }, [found]);
  const submit = () => {
    setFound(null);
    return action.run(
      async (write) => setFound(await partnersApi.lookupByFingerprint(fingerprint.trim(), write())),
      (e) => (e instanceof ApiError && e.status === 404 ? NOT_PUBLISHED : errorText(e, 'Suche fehlgeschlagen.')),
    );
  };
  return { fingerprint, setFingerprint, busy: action.busy, found, error: action.error, submit };
}

// Adding a practice by its two public keys, checked before anything is sent.
export function useManualPartner(onSaved: () => void) {
  const [name, setName] = useState('');
  const [x25519, setX25519] = useState('');
  const [ed25519, setEd25519] = useState('');
  const action = useAction('Partner hinzugefügt.');
  const submit = async () => {
    action.setError(null);
    if (!isHexKey(x25519) || !isHexKey(ed25519)) {
      action.setError('Beide Schlüssel müssen exakt 64 Hex-Zeichen lang sein.');
      return;
    }
    await action.run(async (write) => {
      await partnersApi.add({ name: name.trim(), org_type: 'praxis', x25519_hex: x25519.trim(), ed25519_hex: ed25519.trim() }, write());
      onSaved();
    }, 'Speichern fehlgeschlagen.');
  };
  return { name, setName, x25519, setX25519, ed25519, setEd25519, busy: action.busy, error: action.error, submit };
}

// A partner's contact person and how to reach them, as edited on its card
// (hooks/useVersionedForm): the save names the version the form was made
// from, so a colleague's change made meanwhile is refused with the server's
// words instead of overwritten. The card then takes the contact as stored
// now (`onCurrent`), and "Aktuellen Stand laden" puts the form on it with
// what was typed kept, from where the save goes through. A save hands on
// what it stored with the version it made.
export interface ContactForm {
  name: string;
  info: string;
}

const contactForm = (p: PartnerListRow): ContactForm => ({ name: p.contact_name ?? '', info: p.contact_info ?? '' });
const contactOf = (p: PartnerListRow): ContactSaved => ({ contact_name: p.contact_name, contact_info: p.contact_info, updated_at: p.updated_at });

export function usePartnerContact(partner: PartnerListRow, onSaved: (saved: ContactSaved) => void, onCurrent: (current: ContactSaved) => void) {
  // The version the form was opened at: a later one in the list is someone
  // else's, which the card shows beside what is typed.
  const [opened] = useState(partner.updated_at);
  const fetchCurrent = async () => {
    const current = (await partnersApi.list()).find((p) => p.id === partner.id) ?? null;
    if (current) onCurrent(contactOf(current));
    return current;
  };
  const v = useVersionedForm<PartnerListRow, ContactForm>({
    stored: partner,
    latest: partner,
    formOf: contactForm,
    labels: { name: 'Ansprechpartner', info: 'Telefon / E-Mail' },
    initial: () => contactForm(partner),
    fetchCurrent,
  });
  const save = () =>
    v.save(async (write) => {
      const contact = { contact_name: v.form.name.trim(), contact_info: v.form.info.trim() };
      let saved;
      try {
        saved = await partnersApi.setContact(partner.id, contact, write);
      } catch (e) {
        if (conflictOf(e)?.kind === 'changed') await fetchCurrent().catch(() => null);
        throw e;
      }
      onSaved({ ...contact, updated_at: saved.updated_at ?? write.version ?? partner.updated_at });
    }, 'Speichern fehlgeschlagen.');
  return {
    form: v.form,
    set: v.set,
    // The contact as stored now, once someone else changed it since the form opened.
    current: isNewer(partner.updated_at, opened) ? contactForm(partner) : null,
    changed: v.changed,
    saving: v.busy,
    error: v.error,
    canSave: !v.busy && !v.deleted,
    save,
  };
}

// The relay's state with what waits in the exchange, and a sync started by
// hand with what it did; its reply brings all of that up to date.
export function useRelayStatus() {
  const { status, configured, reach } = useRelayState();
  const [result, setResult] = useState<RelaySyncResult | null>(null);
  const action = useAction();
  const sync = () => {
    setResult(null);
    return action.run(async (write) => {
      const done = await relayApi.syncNow(write());
      setResult(done);
      status.setData((shown) => ({ ...(shown ?? NO_RELAY), ...backlogOf(done) }));
    }, 'Synchronisieren fehlgeschlagen.');
  };
  const backlog = status.data ? backlogLines(status.data) : [];
  return { configured, reach, backlog, running: action.busy, result, error: action.error, sync };
}

function backlogOf(b: RelayBacklogJson): RelayBacklogJson {
  const { waiting, oldest_waiting_since, given_up, held_back, oldest_held_back_since, held_back_reason, held_back_waits_for, reached_at, unreachable_since } = b;
  return { waiting, oldest_waiting_since, given_up, held_back, oldest_held_back_since, held_back_reason, held_back_waits_for, reached_at, unreachable_since };
}

// The organisation's own fingerprint, once it is known.
export function useOwnFingerprint() {
  return useResource(() => identityApi.get(), []).data?.fingerprint;
}
