// The wizard's first step: the practice the collective order goes to.
import { Building2 } from 'lucide-react';
import type { PartnerListRow } from '../../api/types';
import { ActionError, EmptyState } from '../../components';

export function PartnerStep({
  partners,
  onChoose,
  error,
}: {
  partners: PartnerListRow[];
  onChoose: (id: string) => void;
  error: string | null;
}) {
  return (
    <section className="space-y-3">
      <h2 className="text-lg font-semibold text-slate-900">An welche Praxis?</h2>
      <ActionError message={error} />
      {partners.length === 0 ? (
        <EmptyState title="Kein Partner vorhanden" hint={'Legen Sie zuerst unter „Partner" eine Praxis an.'} icon={<Building2 className="h-6 w-6" />} />
      ) : (
        <div className="grid gap-2 md:grid-cols-2">
          {partners.map((p) => (
            <button
              key={p.id}
              type="button"
              onClick={() => onChoose(p.id)}
              className="flex items-center gap-3 rounded-lg border border-slate-200 bg-white px-4 py-3 text-left hover:border-blue-400 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
            >
              <Building2 aria-hidden className="h-5 w-5 text-slate-400" />
              <span className="font-medium text-slate-900">{p.name}</span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
