// A new visit that the server has stored although some of its files did not
// arrive: what was stored, and which files are still missing.
import type { HausbesuchReply } from '../../api/types';
import { PatientLabel } from '../../components';
import type { NamedFile } from '../../lib/files';
import { VisitFacts } from './VisitFacts';

export function StoredVisitNotice({
  visit,
  practiceName,
  files,
  left,
}: {
  visit: HausbesuchReply;
  practiceName: string;
  files: readonly NamedFile[];
  left: readonly NamedFile[];
}) {
  return (
    <div className="space-y-4" data-testid="stored-visit">
      <p className="rounded-lg border border-emerald-200 bg-emerald-50 px-3 py-2 text-sm text-emerald-900">
        Der Hausbesuch wurde angefragt und gespeichert. Nicht alle Anhänge konnten hochgeladen werden.
      </p>
      <div>
        <PatientLabel className="font-semibold text-slate-900" lastName={visit.patient_last_name} firstName={visit.patient_first_name} dob={visit.patient_dob} />
        <p className="text-sm text-slate-500">
          <bdi>{practiceName}</bdi>
        </p>
      </div>
      <VisitFacts visit={visit} />
      <div>
        <div className="text-sm font-medium text-slate-700">Anhänge</div>
        <ul className="mt-1 space-y-1 text-sm">
          {files.map((f, i) => (
            <li key={i} className="flex items-center justify-between gap-2">
              <bdi className="min-w-0 break-words text-slate-700">{f.name}</bdi>
              {left.includes(f) ? (
                <span className="shrink-0 font-medium text-red-700">nicht hochgeladen</span>
              ) : (
                <span className="shrink-0 text-emerald-700">hochgeladen</span>
              )}
            </li>
          ))}
        </ul>
        <p className="mt-1 text-xs text-slate-500">Anhänge lassen sich auch später im Hausbesuch hinzufügen.</p>
      </div>
    </div>
  );
}
