// A patient's medication plan as the practice sent it: the plan's versions
// (the current one previewed when it is an image), their download with its
// failure, and the structured medication list.
import { useEffect, useState } from 'react';
import { medicationPlanApi, medicationsApi } from '../../api';
import type { MedicationPlanVersionView } from '../../api/types';
import { useDownload } from '../../hooks/useDownload';
import { useResource } from '../../hooks/useResource';

export function useMedicationPlan(patientId: string) {
  const versions = useResource(() => medicationPlanApi.listVersions(patientId), [patientId], {
    fallback: 'Medikamentenplan konnte nicht geladen werden.',
    fixedError: true,
  });
  const saving = useDownload();
  const download = (v: MedicationPlanVersionView) => saving.download(v.id, v.file_name, () => medicationPlanApi.download(patientId, v.id, v.file_name));
  return { versions, download, downloadError: saving.error };
}

export function useStructuredMedications(patientId: string) {
  return useResource(() => medicationsApi.list(patientId), [patientId], { fallback: 'Medikamente konnten nicht geladen werden.', fixedError: true });
}

// The image of one plan version as an address the page can show, made when the
// bytes are there and given up when the preview goes.
export function usePlanImage(patientId: string, plan: MedicationPlanVersionView) {
  const [url, setUrl] = useState<string | null>(null);
  const [state, setState] = useState<'loading' | 'failed' | 'ready'>('loading');
  useEffect(() => {
    let alive = true;
    let made: string | null = null;
    setState('loading');
    setUrl(null);
    medicationPlanApi.fetchBytes(patientId, plan.id).then(
      (bytes) => {
        if (!alive) return;
        made = URL.createObjectURL(new Blob([bytes], { type: plan.mime_type }));
        setUrl(made);
        setState('ready');
      },
      () => alive && setState('failed'),
    );
    return () => {
      alive = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [patientId, plan.id, plan.mime_type]);
  return { url, state };
}
