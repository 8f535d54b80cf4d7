// The new-automation dialog's state: practice, its patients, the chosen
// patient, the items and the settings, and the creation call.
import { useEffect, useState } from 'react';
import { automationsApi, catalogApi, errorText, patientsApi } from '../../api';
import type { CatalogItemJson, PartnerListRow } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import { sortedByName, sortedPeople } from '../../lib/collate';
import { isInsuranceLocked } from '../../lib/requestRules';
import { automationName, itemsJson, preselectedPatient, type AutomationDraftItem } from './automationRules';

export type SafetyMode = 'freigabe_erforderlich' | 'vollautomatisch';

export function useNewAutomation(partners: readonly PartnerListRow[], onCreated: () => void) {
  const [partnerId, setPartnerId] = useState(() => sortedByName(partners)[0]?.id ?? '');
  const [patientId, setPatientId] = useState('');
  const patients = useResource(async () => (partnerId ? sortedPeople(await patientsApi.listAll(partnerId)) : []), [partnerId], {
    fallback: 'Patienten konnten nicht geladen werden.',
    fixedError: true,
  });
  const list = patients.data ?? [];
  useEffect(() => {
    if (patients.data) setPatientId((previous) => preselectedPatient(patients.data!, previous));
  }, [patients.data]);

  const [items, setItems] = useState<AutomationDraftItem[]>([]);
  const [name, setName] = useState('');
  const [interval, setIntervalDays] = useState(30);
  const [mode, setMode] = useState<SafetyMode>('freigabe_erforderlich');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const patient = list.find((p) => p.id === patientId);
  const locked = patient ? isInsuranceLocked(patient) : false;

  const choosePartner = (id: string) => {
    setPartnerId(id);
    setPatientId('');
  };

  const create = async () => {
    if (!patient) return;
    setBusy(true);
    setError(null);
    try {
      await automationsApi.create({
        patient_first_name: patient.first_name,
        patient_last_name: patient.last_name,
        patient_dob: patient.dob,
        patient_remote_ref: patient.remote_ref,
        partner_id: partnerId,
        name: automationName(name, items),
        items_json: itemsJson(items),
        intervall_tage: interval,
        sicherheitsmodus: mode,
      });
      onCreated();
    } catch (e) {
      setError(errorText(e, 'Automation konnte nicht erstellt werden.'));
      setBusy(false);
    }
  };

  return {
    partnerId,
    choosePartner,
    patients: list,
    patientsLoading: patients.loading,
    patientsError: patients.error,
    patientId,
    setPatientId,
    locked,
    items,
    addItem: (item: AutomationDraftItem) => setItems((l) => [...l, item]),
    removeItem: (id: string) => setItems((l) => l.filter((i) => i.id !== id)),
    name,
    setName,
    interval,
    setIntervalDays,
    mode,
    setMode,
    busy,
    error,
    canCreate: !busy && !!patient && items.length > 0 && !locked,
    create,
  };
}

// The catalogue the item picker searches; one that cannot be loaded only
// means no search results.
export function useCatalogue(): readonly CatalogItemJson[] {
  return useResource(() => catalogApi.list().catch((): CatalogItemJson[] => []), []).data ?? [];
}
