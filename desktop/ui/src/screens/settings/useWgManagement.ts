// The living groups an administrator may delete, and their deletion. A group
// that cannot be loaded shows as none.
import { useState } from 'react';
import { wgApi } from '../../api';
import type { WgJson } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';

export function useWgManagement() {
  const groups = useResource(() => wgApi.list().catch((): WgJson[] => []), []);
  const [deleting, setDeleting] = useState<WgJson | null>(null);
  const [deleted, setDeleted] = useState<string | null>(null);
  return {
    groups: groups.data,
    deleting,
    setDeleting,
    deleted,
    // The group is gone: out of the list, and said so above it.
    onDeleted: (wg: WgJson) => {
      groups.setData((list) => list?.filter((w) => w.id !== wg.id));
      setDeleted(wg.name);
      setDeleting(null);
    },
  };
}

export function useWgDelete(wg: WgJson, onDeleted: () => void) {
  const action = useAction('Gelöscht.');
  return {
    busy: action.busy,
    error: action.error,
    remove: () =>
      action.run(async (write) => {
        await wgApi.remove(wg.id, write('', wg.updated_at));
        onDeleted();
      }, 'Löschen fehlgeschlagen.'),
  };
}
