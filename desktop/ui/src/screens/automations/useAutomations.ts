// The automations with the partner list (for the practice names), loaded
// when the screen opens and after a creation; pause, resume and delete
// change the loaded list in place and load it again quietly. Their reply
// names no version, so the next action waits for that load and is sent with
// the newest version any load has shown of its row: an action taken at once
// after another is not refused as a change meanwhile.
import { useCallback, useMemo, useRef, useState } from 'react';
import { automationsApi, errorText } from '../../api';
import type { AutomationJson, PartnerListRow } from '../../api/types';
import { useConfirm } from '../../components';
import { useResource } from '../../hooks/useResource';
import { isolated, patientNameParts } from '../../lib/textParts';
import { isNewer } from '../../lib/versions';
import { loadAutomationList } from './automationLists';

export const AUTOMATIONS_FAILED = 'Automationen konnten nicht geladen werden.';

const NO_AUTOMATIONS: AutomationJson[] = [];
const NO_PARTNERS: PartnerListRow[] = [];

export function useAutomations() {
  // The newest version each row has had in a load; an older answer that
  // arrives late does not take it back.
  const versions = useRef(new Map<string, string>());
  const load = useCallback(async () => {
    const list = await loadAutomationList();
    for (const a of list.automations) {
      const known = versions.current.get(a.id);
      if (known === undefined || isNewer(a.updated_at, known)) versions.current.set(a.id, a.updated_at);
    }
    return list;
  }, []);
  // The quiet load after the last action.
  const settled = useRef<Promise<void>>(Promise.resolve());
  const data = useResource(
    load,
    [],
    { fallback: AUTOMATIONS_FAILED, fixedError: true },
  );
  const [busy, setBusy] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const { confirm, dialog } = useConfirm();
  // The table is long: what it is handed keeps its identity from one render
  // to the next, so it is drawn again only when its rows or the busy row change.
  const partners = data.data?.partners ?? NO_PARTNERS;
  const names = useMemo(() => new Map(partners.map((p) => [p.id, p.name])), [partners]);
  const practiceName = useCallback((id: string) => names.get(id) ?? 'Unbekannte Praxis', [names]);
  const { setData, refresh } = data;

  const act = useCallback(
    async (
      a: AutomationJson,
      call: (version: string) => Promise<unknown>,
      fallback: string,
      apply: (list: AutomationJson[]) => AutomationJson[],
    ) => {
      setBusy(a.id);
      setActionError(null);
      try {
        await settled.current;
        await call(versions.current.get(a.id) ?? a.updated_at);
        setData((d) => d && { ...d, automations: apply(d.automations) });
      } catch (e) {
        // A refusal for a change meanwhile says so; the list shows it now.
        setActionError(errorText(e, fallback));
      } finally {
        setBusy(null);
        settled.current = refresh();
      }
    },
    [setData, refresh],
  );
  const setStatus = useCallback(
    (a: AutomationJson, status: 'aktiv' | 'pausiert') =>
      act(a, (version) => automationsApi.setStatus(a.id, status, version), 'Status konnte nicht geändert werden.', (list) =>
        list.map((x) => (x.id === a.id ? { ...x, status } : x)),
      ),
    [act],
  );
  const remove = useCallback(
    async (a: AutomationJson) => {
      const yes = await confirm({
        title: 'Automation löschen',
        message: ['Automation "', isolated(a.name), '" für ', ...patientNameParts(a.patient_last_name, a.patient_first_name), ' wirklich löschen?'],
        confirmLabel: 'Löschen',
        danger: true,
      });
      if (!yes) return;
      await act(a, (version) => automationsApi.remove(a.id, version), 'Automation konnte nicht gelöscht werden.', (list) =>
        list.filter((x) => x.id !== a.id),
      );
    },
    [confirm, act],
  );

  return {
    loaded: data.data !== undefined || data.error !== null,
    error: data.error,
    actionError,
    automations: data.data?.automations ?? NO_AUTOMATIONS,
    partners,
    practiceName,
    busy,
    setStatus,
    remove,
    confirmDialog: dialog,
    reload: data.refresh,
  };
}
