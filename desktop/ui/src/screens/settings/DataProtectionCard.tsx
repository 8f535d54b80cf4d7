// The rights of the people whose data the office holds: a patient's data
// exported as a PDF or made anonymous for good, and the audit log.
import { useState } from 'react';
import { Download, Lock, ScrollText, Trash2 } from 'lucide-react';
import type { RequestPatientJson } from '../../api/types';
import { ActionError, Card, IsolatedText, LoadingText, PagedList, PatientLabel, useConfirm } from '../../components';
import { formatDate } from '../../lib/format';
import { fullNameParts } from '../../lib/textParts';
import { AuditLogSection } from './AuditLogSection';
import { patientGroupKey } from './settingsRules';
import { useDataProtection } from './useDataProtection';

export function DataProtectionCard() {
  const d = useDataProtection();
  const [showLog, setShowLog] = useState(false);
  const { confirm, dialog } = useConfirm();

  const erase = async (p: RequestPatientJson) => {
    const yes = await confirm({
      title: 'Daten anonymisieren',
      message: [
        'Personenbezogene Daten von ',
        ...fullNameParts(p.first_name, p.last_name),
        ' unwiderruflich anonymisieren? Die fachliche Historie (Status, Mengen) bleibt zu Nachweiszwecken erhalten.',
      ],
      confirmLabel: 'Anonymisieren',
      danger: true,
    });
    if (yes) await d.erase(p);
  };

  return (
    <Card
      title="Datenschutz"
      subtitle="Betroffenenrechte nach Art. 15 (Auskunft/Export) und Art. 17 DSGVO (Löschung). Eine vollständige Löschung ist bei bestehenden Aufbewahrungspflichten (z. B. §630f BGB) nicht immer sofort möglich — stattdessen werden die personenbezogenen Felder unwiderruflich anonymisiert, die fachliche Historie bleibt erhalten."
      actions={<Lock aria-hidden className="h-4 w-4 text-slate-400" />}
    >
      <div className="space-y-3 text-sm">
        {d.anonymised && (
          <div role="status" className="rounded-lg border border-slate-200 bg-slate-50 px-3 py-2 text-slate-700">
            <IsolatedText parts={['Daten von ', ...fullNameParts(d.anonymised.first_name, d.anonymised.last_name), ' wurden anonymisiert.']} />
          </div>
        )}
        {!d.groups ? (
          <LoadingText label="Patienten werden geladen…" />
        ) : d.groups.length === 0 ? (
          <p className="text-slate-500">Keine Patientendaten vorhanden.</p>
        ) : (
          <PagedList items={d.groups} label="Patienten">
            {(rows) => (
              <ul className="divide-y divide-slate-100" data-testid="data-protection-list">
                {rows.map((p) => {
                  const key = patientGroupKey(p);
                  return (
                    <li key={key} className="flex items-center justify-between gap-4 py-2" aria-label={`${p.last_name}, ${p.first_name}`}>
                      <div className="min-w-0">
                        <PatientLabel className="block font-medium text-slate-900" lastName={p.last_name} firstName={p.first_name} />
                        <div className="text-xs text-slate-500">
                          {formatDate(p.dob)} · {p.request_count} Anfrage(n)
                        </div>
                      </div>
                      <div className="flex shrink-0 gap-3">
                        <button
                          type="button"
                          disabled={d.busy.has(key)}
                          onClick={() => d.exportGroup(p)}
                          className="inline-flex items-center gap-1 text-sm font-medium text-blue-700 hover:underline disabled:opacity-50"
                        >
                          <Download aria-hidden className="h-4 w-4" /> Exportieren
                        </button>
                        <button
                          type="button"
                          disabled={d.busy.has(key)}
                          onClick={() => erase(p)}
                          className="inline-flex items-center gap-1 text-sm font-medium text-red-600 hover:underline disabled:opacity-50"
                        >
                          <Trash2 aria-hidden className="h-4 w-4" /> Löschen
                        </button>
                      </div>
                    </li>
                  );
                })}
              </ul>
            )}
          </PagedList>
        )}
        {/* Below the rows, so the one just pressed stays where it was. */}
        <ActionError message={d.failure} />
        <button
          type="button"
          onClick={() => setShowLog(true)}
          className="inline-flex items-center gap-1 text-sm font-medium text-blue-700 hover:underline"
        >
          <ScrollText aria-hidden className="h-4 w-4" /> Audit-Protokoll anzeigen
        </button>
        {showLog && <AuditLogSection />}
      </div>
      {dialog}
    </Card>
  );
}
