// The automations with the partner list (for the practice names), loaded
// when the screen opens and after a creation. Pause, resume and delete are
// sent with the version the row shows and change the loaded list in place;
// the row takes the version the server answered, so the next action on it
// names the version its last one made. A refused action (a colleague changed
// or deleted the automation meanwhile) says so and loads the list again, to
// show what is stored now.
import { useCallback, useMemo, useRef } from 'react';
import { automationsApi, type Write } from '../../api';
import type { AutomationJson, PartnerListRow } from '../../api/types';
import { useConfirm } from '../../components';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { isolated, patientNameParts } from '../../lib/textParts';
import { loadAutomationList } from './automationLists';

export const AUTOMATIONS_FAILED = 'Automationen konnten nicht geladen werden.';

const NO_AUTOMATIONS: AutomationJson[] = [];
const NO_PARTNERS: PartnerListRow[] = [];

export function useAutomations() {
  const data = useResource(loadAutomationList, [], { fallback: AUTOMATIONS_FAILED, fixedError: true });
  // Each row's action says what it did: a status changed or the row deleted.
  const doing = useRef(new Map<string, string>());
  const { run, running: busy, error: actionError } = useAction((id) => doing.current.get(id!) ?? null);
  const { confirm, dialog } = useConfirm();
  // The table is long: what it is handed keeps its identity from one render
  // to the next, so it is drawn again only when its rows or the busy row change.
  const partners = data.data?.partners ?? NO_PARTNERS;
  const names = useMemo(() => new Map(partners.map((p) => [p.id, p.name])), [partners]);
  const practiceName = useCallback((id: string) => names.get(id) ?? 'Unbekannte Praxis', [names]);
  const { setData, refresh } = data;

  const act = useCallback(
    async <R>(
      a: AutomationJson,
      call: (write: Write) => Promise<R>,
      fallback: string,
      apply: (list: AutomationJson[], reply: R) => AutomationJson[],
      said: string,
    ) => {
      doing.current.set(a.id, said);
      const done = await run(
        async (write) => {
          const reply = await call(write('', a.updated_at));
          setData((d) => d && { ...d, automations: apply(d.automations, reply) });
        },
        fallback,
        a.id,
      );
      if (!done) void refresh();
    },
    [run, setData, refresh],
  );
  const setStatus = useCallback(
    (a: AutomationJson, status: 'aktiv' | 'pausiert') =>
      act(
        a,
        (write) => automationsApi.setStatus(a.id, status, write),
        'Status konnte nicht geändert werden.',
        (list, saved) => list.map((x) => (x.id === a.id ? { ...x, status, updated_at: saved.updated_at ?? x.updated_at } : x)),
        status === 'aktiv' ? 'Automation fortgesetzt.' : 'Automation pausiert.',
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
      await act(a, (write) => automationsApi.remove(a.id, write), 'Automation konnte nicht gelöscht werden.', (list) =>
        list.filter((x) => x.id !== a.id),
        'Automation gelöscht.',
      );
    },
    [confirm, act],
  );

  return {
    loaded: data.data !== undefined || data.error !== null,
    error: data.error,
    // The list's load, for what the screen says of it.
    list: data,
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
