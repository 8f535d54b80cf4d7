// What the catalogue picker offers for one patient: the catalogue, the
// user's and the practice's favourites, what this patient got before and, for
// medicines, the patient's active plan medications.
import { useState } from 'react';
import { catalogApi, favoritesApi, medicationsApi, recentlyOrderedApi } from '../../api';
import type { CatalogItemJson, MedicationView, OrderedCatalogItemJson } from '../../api/types';
import { useResource } from '../../hooks/useResource';
import type { DraftPatient } from '../../lib/draft';

export interface PickerData {
  catalog: CatalogItemJson[];
  favorites: string[];
  practice: string[];
  patient: OrderedCatalogItemJson[];
  plan: MedicationView[];
}

const none = <T,>(): T[] => [];

export function useCatalogPicker(patient: DraftPatient, category: string | undefined) {
  return useResource<PickerData>(
    async () => {
      const [catalog, favorites, practice, forPatient, plan] = await Promise.all([
        catalogApi.list().catch(none<CatalogItemJson>),
        favoritesApi.list().catch(none<string>),
        catalogApi.praxisfavoriten(8).catch(() => []),
        catalogApi.fuerPatient(patient.firstName, patient.lastName, patient.dob).catch(none<OrderedCatalogItemJson>),
        category === 'medikamente' && patient.patientId ? medicationsApi.list(patient.patientId).catch(none<MedicationView>) : Promise.resolve([]),
      ]);
      return {
        catalog,
        favorites,
        practice: practice.map((p) => p.catalog_item_id),
        patient: forPatient,
        plan: plan.filter((m) => m.status === 'aktiv'),
      };
    },
    [patient.patientId, patient.firstName, patient.lastName, patient.dob, category],
  );
}

// When the patient last got an item just chosen, by the hit's key; a failed
// question leaves the item without a warning.
export function useOrderedBefore(patient: DraftPatient) {
  const [orderedAt, setOrderedAt] = useState<Record<string, string>>({});
  const ask = (key: string, itemId: string) => {
    recentlyOrderedApi
      .kuerzlichBestellt(patient.firstName, patient.lastName, patient.dob, itemId)
      .then((at) => at && setOrderedAt((o) => ({ ...o, [key]: at })))
      .catch(() => undefined);
  };
  return { orderedAt, ask, clear: () => setOrderedAt({}) };
}
