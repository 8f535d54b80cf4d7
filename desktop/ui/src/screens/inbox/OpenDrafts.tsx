// "Offene Warenkörbe": the saved drafts, each reopened in the order wizard.
import type { DraftJson } from '../../api/types';
import { Card } from '../../components';
import { readDraftContent } from '../../lib/draft';
import { navigate } from '../../lib/router';

export function OpenDrafts({ drafts, partnerName }: { drafts: DraftJson[]; partnerName: (id: string) => string }) {
  if (drafts.length === 0) return null;
  return (
    <Card title="Offene Warenkörbe">
      <ul className="flex flex-wrap gap-2">
        {drafts.map((d) => (
          <li key={d.id}>
            <button
              type="button"
              onClick={() => navigate('/anfragen/neu', { entwurfId: d.id })}
              className="rounded-lg border border-blue-200 bg-blue-50 px-3 py-2 text-left text-sm hover:bg-blue-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
            >
              <span className="block font-medium text-slate-900">{partnerName(d.partner_id)}</span>
              <span className="block text-slate-600">{readDraftContent(d.content_json).patienten.length} Patient(en) · weiter bearbeiten</span>
            </button>
          </li>
        ))}
      </ul>
    </Card>
  );
}
