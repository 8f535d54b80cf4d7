// The dialog that makes a new automation: practice, patient, positions,
// interval and how far it may act on its own.
import { useId, useState } from 'react';
import { Repeat, X } from 'lucide-react';
import type { PartnerListRow } from '../../api/types';
import { ActionError, Badge, Button, EmptyText, ErrorBox, LoadingText, Modal, SelectField, TextField, useAskBeforeClosing, useMissingHint } from '../../components';
import { INPUT } from '../../components/Fields';
import { nameOptions } from '../../lib/collate';
import { formatDate } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { isInsuranceLocked } from '../../lib/requestRules';
import { AutomationItemPicker } from './AutomationItemPicker';
import { AUTOMATION_INTERVAL_PRESETS, intervalFromInput } from './automationRules';
import { PRACTICES_FAILED, useNewAutomation, type SafetyMode } from './useNewAutomation';

const MODES: { value: SafetyMode; label: string; note: string }[] = [
  { value: 'freigabe_erforderlich', label: 'Freigabe erforderlich', note: 'Wird als Entwurf angelegt, eine Pflegekraft prüft und sendet manuell.' },
  {
    value: 'vollautomatisch',
    label: 'Vollautomatisch',
    note: 'Wird ohne weitere Prüfung direkt an die Praxis gesendet — nur bei stabiler Dauermedikation.',
  },
];

export function NewAutomationDialog({
  partners,
  partnersLoading,
  partnersFailed,
  onReloadPartners,
  onClose,
  onCreated,
}: {
  partners: readonly PartnerListRow[];
  // Opened before the practices came: their patients are still to come too.
  partnersLoading: boolean;
  // The practices could not be loaded: there is nobody to choose from yet.
  partnersFailed: boolean;
  onReloadPartners: () => void;
  onClose: () => void;
  onCreated: () => void;
}) {
  const titleId = useId();
  const d = useNewAutomation(partners, partnersLoading, onCreated);
  // A free position typed in the picker and not added yet.
  const [itemTyped, setItemTyped] = useState(false);
  const leave = useAskBeforeClosing(d.changed || itemTyped, onClose);
  const why = useMissingHint(d.missing);
  return (
    <Modal labelledBy={titleId} onClose={leave.close} dismissOnBackdrop size="lg">
      <div className="space-y-4 p-6">
        <h2 id={titleId} className="flex items-center gap-2 text-lg font-semibold text-slate-900">
          <Repeat aria-hidden className="h-5 w-5" /> Neue Automation
        </h2>
        <p className="text-sm text-slate-600">
          Wählt einen Patienten und die Positionen, die in einem festen Intervall automatisch bei der Praxis angefragt werden
          sollen.
        </p>
        {partners.length > 1 && (
          <SelectField label="Praxis" value={d.partnerId} onChange={d.choosePartner} options={nameOptions(partners)} />
        )}
        {partnersFailed ? (
          <ErrorBox message={PRACTICES_FAILED} onRetry={onReloadPartners} />
        ) : d.patientsLoading ? (
          <LoadingText />
        ) : d.patientsError ? (
          <ErrorBox message={d.patientsError} onRetry={d.reloadPatients} />
        ) : d.patients.length === 0 ? (
          <EmptyText>Keine gemeinsamen Patienten mit dieser Praxis.</EmptyText>
        ) : (
          <div className="space-y-1">
            <label className="block text-sm font-medium text-slate-700" htmlFor={`${titleId}-patient`}>
              Patient
            </label>
            <select id={`${titleId}-patient`} className={INPUT} value={d.patientId} onChange={(e) => d.setPatientId(e.target.value)}>
              {d.patients.map((p) => {
                const locked = isInsuranceLocked(p);
                return (
                  <option key={p.id} value={p.id} disabled={locked}>
                    {`${p.last_name}, ${p.first_name} · geb. ${formatDate(p.dob)}${locked ? ' · gesperrt' : ''}`}
                  </option>
                );
              })}
            </select>
          </div>
        )}
        {d.locked ? (
          <div role="alert" className="rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-800" data-testid="locked-patient">
            Für diesen Patienten liegt noch kein von der Praxis bestätigter Versicherungsnachweis vor. Automationen können erst
            angelegt werden, sobald die Praxis den Nachweis bestätigt hat (oder im Notfall eine Freischaltung erteilt).
          </div>
        ) : (
          <>
            <div className="space-y-2">
              <div className="text-sm font-medium text-slate-700">Was soll angefragt werden?</div>
              <AutomationItemPicker onAdd={d.addItem} onTyped={setItemTyped} />
              {d.items.length > 0 && (
                <ul className="space-y-1" aria-label="Positionen">
                  {d.items.map((i) => (
                    <li key={i.id} className="flex items-center gap-2 rounded-lg bg-slate-50 px-3 py-1.5 text-sm">
                      <Badge tone="slate">{labelOf(REQUEST_TYPE_LABELS, i.art)}</Badge>
                      <span className="flex-1">{i.beschreibung}</span>
                      <button type="button" aria-label="Position entfernen" onClick={() => d.removeItem(i.id)} className="rounded p-1 text-slate-400 hover:bg-slate-200">
                        <X aria-hidden className="h-3.5 w-3.5" />
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            <TextField label="Name der Automation (optional)" placeholder='z. B. "Monatliche Medikamente"' value={d.name} onChange={d.setName} />
            <fieldset className="space-y-1">
              <legend className="text-sm font-medium text-slate-700">Intervall</legend>
              <div className="flex flex-wrap items-center gap-2">
                {AUTOMATION_INTERVAL_PRESETS.map((p) => (
                  <button
                    key={p.days}
                    type="button"
                    aria-pressed={d.interval === p.days}
                    onClick={() => d.setIntervalDays(p.days)}
                    className={`rounded-lg border px-3 py-1.5 text-sm ${d.interval === p.days ? 'border-blue-500 bg-blue-50 text-blue-800' : 'border-slate-300 text-slate-700'}`}
                  >
                    {p.label}
                  </button>
                ))}
                <input
                  type="number"
                  min={1}
                  aria-label="Intervall in Tagen"
                  className={`${INPUT} w-24`}
                  value={d.interval}
                  onChange={(e) => d.setIntervalDays(intervalFromInput(e.target.value))}
                />
                <span className="text-sm text-slate-600">Tage</span>
              </div>
            </fieldset>
            <fieldset className="space-y-2">
              <legend className="text-sm font-medium text-slate-700">Sicherheitsstufe</legend>
              {MODES.map((m) => (
                <label key={m.value} className="flex cursor-pointer items-start gap-2 text-sm">
                  <input type="radio" name={`${titleId}-mode`} className="mt-1" checked={d.mode === m.value} onChange={() => d.setMode(m.value)} />
                  <span>
                    <span className="font-medium text-slate-800">{m.label}</span>
                    <span className="block text-xs text-slate-500">{m.note}</span>
                  </span>
                </label>
              ))}
            </fieldset>
          </>
        )}
        <div className="flex justify-end gap-2">
          {why.hint}
          <Button variant="ghost" onClick={leave.close}>
            Abbrechen
          </Button>
          <Button disabled={!d.canCreate} aria-describedby={why.describedBy} onClick={d.create}>
            {d.busy ? 'Wird erstellt…' : 'Automation erstellen'}
          </Button>
        </div>
        <ActionError message={d.error} />
        {leave.question}
      </div>
    </Modal>
  );
}
