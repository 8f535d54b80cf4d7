// The relay address setting: the address in use and where it came from, the
// field for a manual one, and its save or reset. `done` says what the last
// save did until the field is typed in again.
import { useEffect, useState } from 'react';
import { relaySettingsApi } from '../../api';
import type { RelaySettingsResponse } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';

const NONE: RelaySettingsResponse = { url: null, is_override: false };

export function useRelayAddress() {
  const setting = useResource(() => relaySettingsApi.get().catch(() => NONE), []);
  const [field, setFieldText] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const action = useAction('Gespeichert.');
  const current = setting.data;
  useEffect(() => {
    setFieldText(current?.url ?? '');
  }, [current]);

  const store = (url: string | null, success: string, fallback: string) => {
    setDone(null);
    return action.run(async (write) => {
      await relaySettingsApi.set(url, write());
      await setting.refresh();
      setDone(success);
    }, fallback);
  };

  return {
    current,
    field,
    // What was said of the last save no longer fits the new text.
    setField: (text: string) => {
      setFieldText(text);
      setDone(null);
    },
    done,
    busy: action.busy,
    error: action.error,
    save: () => store(field.trim() || null, 'Gespeichert.', 'Speichern fehlgeschlagen.'),
    reset: () => store(null, 'Auf automatische Erkennung zurückgesetzt.', 'Zurücksetzen fehlgeschlagen.'),
  };
}
