// One request of the inbox as a row.
import { memo } from 'react';
import { RotateCcw } from 'lucide-react';
import type { RequestListItem } from '../../api/types';
import { Button, IsolatedText, PatientLabel, ResponsibleAvatar, RouteLink, StatusBadge } from '../../components';
import { formatRelative } from '../../lib/format';
import { labelOf, REQUEST_TYPE_LABELS } from '../../lib/labels';
import { isOpenRequest, isOverdue } from '../../lib/requestRules';
import { isolated, patientNameText } from '../../lib/textParts';

export const RequestListRow = memo(function RequestListRow({
  request,
  partnerName,
  responsibleName,
  selectable,
  selected,
  onToggle,
  onRequestAgain,
}: {
  request: RequestListItem;
  partnerName: string;
  responsibleName: string | null;
  selectable: boolean;
  selected: boolean;
  onToggle: (id: string) => void;
  onRequestAgain: (request: RequestListItem) => void;
}) {
  const urgentOpen = request.urgency === 'urgent' && isOpenRequest(request);
  const name = patientNameText(request.patient_last_name, request.patient_first_name);
  const typeLabel = labelOf(REQUEST_TYPE_LABELS, request.request_type);
  return (
    <li
      className={`flex items-center gap-3 rounded-lg border border-slate-200 bg-white px-4 py-3 ${urgentOpen ? 'border-l-4 border-l-red-500' : ''}`}
    >
      {selectable && (
        <input
          type="checkbox"
          aria-label={`${name} auswählen`}
          className="h-4 w-4"
          checked={selected}
          onChange={() => onToggle(request.id)}
        />
      )}
      <div className="min-w-0 flex-1">
        <RouteLink to={'/anfrage/' + request.id} className="flex flex-wrap items-baseline gap-x-2 font-medium text-slate-900 hover:underline">
          <PatientLabel lastName={request.patient_last_name} firstName={request.patient_first_name} />
          {urgentOpen && <span className="text-xs font-semibold text-red-600">Dringend</span>}
          <IsolatedText
            className="text-sm font-normal text-slate-500"
            parts={[request.direction === 'incoming' ? '← ' : '→ ', isolated(partnerName)]}
          />
        </RouteLink>
        <div className="text-sm text-slate-500">
          {typeLabel}
          {request.quantity !== null && request.quantity !== undefined && ` · Menge ${request.quantity}`}
          {' · '}
          {formatRelative(request.created_at)}
          {isOverdue(request) && (
            <span className="text-orange-700">{` · seit ${formatRelative(request.updated_at)} überfällig`}</span>
          )}
        </div>
      </div>
      <ResponsibleAvatar name={responsibleName} />
      <Button
        variant="ghost"
        className="px-2 py-1 text-xs"
        title="Neue Bestellung mit denselben Angaben anlegen"
        of={`${name} · ${typeLabel}`}
        onClick={() => onRequestAgain(request)}
      >
        <RotateCcw aria-hidden className="h-3.5 w-3.5" />
        Erneut anfordern
      </Button>
      <StatusBadge status={request.status} />
    </li>
  );
});
