// The set-up's team round: colleagues with name, e-mail, role and start
// password, each row created or kept with the reason beside its field.
import { X } from 'lucide-react';
import { ActionError, Button, Form, TextField } from '../../components';
import { isRowValid, teamSubmitLabel, type TeamRow } from './setupRules';

export function TeamStep({
  rows,
  onAdd,
  onRemove,
  onUpdate,
  busy,
  error,
  onSubmit,
}: {
  rows: readonly TeamRow[];
  onAdd: () => void;
  onRemove: (key: number) => void;
  onUpdate: (key: number, change: Partial<TeamRow>) => void;
  busy: boolean;
  error: string | null;
  onSubmit: () => void;
}) {
  return (
    <Form className="space-y-4" onSubmit={onSubmit}>
      <h1 className="text-xl font-semibold">Wer arbeitet noch mit Veltrano?</h1>
      <p className="text-sm text-slate-600">
        Können Sie auch später jederzeit in den Einstellungen hinzufügen. Jede Person bekommt ein Start-Passwort,
        das Sie ihr mitteilen.
      </p>
      {rows.length === 0 && <p className="text-sm text-slate-500">Noch niemand hinzugefügt.</p>}
      {/* A field's reason stays until the field changes. */}
      {rows.map((row, i) => (
        <fieldset key={row.key} className="space-y-2 rounded-lg border border-slate-200 p-3" disabled={row.created}>
          <legend className="sr-only">Person {i + 1}</legend>
          <div className="flex items-end gap-2">
            <div className="flex-1">
              <TextField label="Name" value={row.name} error={row.nameError} onChange={(v) => onUpdate(row.key, { name: v, nameError: undefined })} />
            </div>
            <div className="flex-1">
              <TextField
                label="E-Mail"
                type="text"
                inputMode="email"
                spellCheck={false}
                value={row.email}
                error={row.emailError}
                onChange={(v) => onUpdate(row.key, { email: v, emailError: undefined })}
              />
            </div>
            <label className="sr-only" htmlFor={`role-${row.key}`}>
              Rolle
            </label>
            <select
              id={`role-${row.key}`}
              value={row.role}
              onChange={(e) => onUpdate(row.key, { role: e.target.value as TeamRow['role'] })}
              className="rounded-lg border border-slate-300 px-2 py-2 text-sm focus:outline-none focus:ring-2 focus:ring-blue-600"
            >
              <option value="user">Mitarbeiter</option>
              <option value="admin">Admin</option>
            </select>
            <button
              type="button"
              aria-label="Entfernen"
              onClick={() => onRemove(row.key)}
              className="rounded-lg p-2 text-slate-500 hover:bg-slate-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-600"
            >
              <X aria-hidden className="h-4 w-4" />
            </button>
          </div>
          {isRowValid(row) && (
            <p className="text-xs text-slate-600">
              Start-Passwort: <span className="font-mono">{row.password}</span>
              {row.created && <span className="ml-2 rounded bg-emerald-50 px-1.5 py-0.5 text-emerald-700">angelegt</span>}
            </p>
          )}
        </fieldset>
      ))}
      <Button variant="secondary" onClick={onAdd}>
        + Person hinzufügen
      </Button>
      <Button type="submit" className="w-full" disabled={busy}>
        {teamSubmitLabel(busy, rows)}
      </Button>
      <ActionError message={error} />
    </Form>
  );
}
