// The new-automation dialog's state: practice, its patients, the chosen
// patient, the items and the settings, and the creation call.
import { useEffect, useMemo, useState } from 'react';
import { automationsApi, catalogApi, patientsApi } from '../../api';
import type { CatalogItemJson, PartnerListRow, Sicherheitsmodus } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { useResource } from '../../hooks/useResource';
import { sortedByName, sortedPeople } from '../../lib/collate';
import { isInsuranceLocked } from '../../lib/requestRules';
import { automationName, itemsJson, preselectedPatient, type AutomationDraftItem } from './automationRules';

export type SafetyMode = Sicherheitsmodus;

export const NO_PATIENT = 'Bitte wählen Sie einen Patienten.';
export const PATIENT_LOCKED = 'Für diesen Patienten ist noch keine Automation möglich.';
export const NO_ITEM = 'Bitte fügen Sie mindestens eine Position hinzu.';
export const PRACTICES_FAILED = 'Praxen konnten nicht geladen werden.';
const FIRST_INTERVAL = 30;
const FIRST_MODE: SafetyMode = 'freigabe_erforderlich';

export function useNewAutomation(partners: readonly PartnerListRow[], partnersLoading: boolean, onCreated: () => void) {
  // The first practice until the person picks one: the dialog can open
  // while the practices are still loading, and takes the first when they come.
  const firstPartner = useMemo(() => sortedByName(partners)[0]?.id ?? '', [partners]);
  const [pickedPartner, setPartnerId] = useState('');
  const partnerId = pickedPartner || firstPartner;
  const [patientId, setPatientId] = useState('');
  const patients = useResource(async () => (partnerId ? sortedPeople(await patientsApi.listAll(partnerId)) : []), [partnerId], {
    fallback: 'Patienten konnten nicht geladen werden.',
    fixedError: true,
  });
  const list = patients.data ?? [];
  const patientsLoading = patients.loading || (partnersLoading && partnerId === '');
  useEffect(() => {
    if (patients.data) setPatientId((previous) => preselectedPatient(patients.data!, previous));
  }, [patients.data]);

  const [items, setItems] = useState<AutomationDraftItem[]>([]);
  const [name, setName] = useState('');
  const [interval, setIntervalDays] = useState(FIRST_INTERVAL);
  const [mode, setMode] = useState<SafetyMode>(FIRST_MODE);
  const action = useAction('Automation gespeichert.');

  const patient = list.find((p) => p.id === patientId);
  const locked = patient ? isInsuranceLocked(patient) : false;

  const choosePartner = (id: string) => {
    setPartnerId(id);
    setPatientId('');
  };

  const create = async () => {
    if (!patient) return;
    await action.run(async (write) => {
      await automationsApi.create(
        {
        patient_first_name: patient.first_name,
        patient_last_name: patient.last_name,
        patient_dob: patient.dob,
        patient_remote_ref: patient.remote_ref,
        partner_id: partnerId,
        name: automationName(name, items),
        items_json: itemsJson(items),
        intervall_tage: interval,
        sicherheitsmodus: mode,
        },
        write(),
      );
      onCreated();
    }, 'Automation konnte nicht erstellt werden.');
  };

  return {
    partnerId,
    choosePartner,
    patients: list,
    patientsLoading,
    patientsError: patients.error,
    reloadPatients: () => void patients.reload(),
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
    busy: action.busy,
    error: action.error,
    // Anything chosen or entered beyond what the dialog opened with (the
    // patient it chose by itself included).
    changed:
      items.length > 0 ||
      name !== '' ||
      interval !== FIRST_INTERVAL ||
      mode !== FIRST_MODE ||
      partnerId !== firstPartner ||
      (patients.data !== undefined && patientId !== preselectedPatient(patients.data, '')),
    missing: patientsLoading ? null : !patient ? NO_PATIENT : locked ? PATIENT_LOCKED : items.length === 0 ? NO_ITEM : null,
    canCreate: !action.busy && !!patient && items.length > 0 && !locked,
    create,
  };
}

// The catalogue the item picker searches; one that cannot be loaded only
// means no search results.
export function useCatalogue(): readonly CatalogItemJson[] {
  return useResource(() => catalogApi.list().catch((): CatalogItemJson[] => []), []).data ?? [];
}
