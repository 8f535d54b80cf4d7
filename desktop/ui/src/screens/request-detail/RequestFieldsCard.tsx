// What was ordered in one request: its fields, services and description.
import type { RequestRow } from '../../api/types';
import { Card } from '../../components';
import { DetailField } from './DetailField';
import { requestFields, serviceLabels } from './requestFields';

export function RequestFieldsCard({ request }: { request: RequestRow }) {
  const services = serviceLabels(request.heilmittel_leistungen);
  return (
    <Card>
      <dl className="grid grid-cols-2 gap-4 md:grid-cols-3">
        {requestFields(request).map(([label, text]) => (
          <DetailField key={label} label={label}>
            {text}
          </DetailField>
        ))}
      </dl>
      {(services || request.description) && (
        <dl className="mt-4 space-y-4 border-t border-slate-100 pt-4">
          {services && <DetailField label="Leistungen">{services}</DetailField>}
          {request.description && (
            <DetailField label="Beschreibung">
              <span className="whitespace-pre-line">{request.description}</span>
            </DetailField>
          )}
        </dl>
      )}
    </Card>
  );
}
