// The set-up wizard's state and calls: the organisation's form and its
// set-up, the recovery code shown once, the team round, the notification
// choice and the two confirmations. Every step's state lives here, so a step
// left with "Zurück" shows what was chosen in it.
import { useRef, useState } from 'react';
import { authApi, statusApi } from '../../api';
import type { SetupResponse } from '../../api/types';
import { useAction } from '../../hooks/useAction';
import { saveNotifPrefs } from '../../lib/notifications';
import { setToken } from '../../lib/session';
import { shell } from '../../lib/shell';
import { generateStartPassword } from '../../lib/validation';
import {
  EMPTY_ORGANISATION_FORM,
  isRowValid,
  newTeamRow,
  organisationFormValid,
  rowErrors,
  setupBody,
  stepAfter,
  STEP_BACK,
  STEP_SKIP,
  type OrganisationForm,
  type SetupStep,
  type TeamRow,
} from './setupRules';

export function useSetupWizard() {
  const [step, setStep] = useState<SetupStep>('willkommen');
  const next = () => setStep(stepAfter(step));
  const back = STEP_BACK[step];
  const skip = STEP_SKIP[step];

  const [form, setForm] = useState<OrganisationForm>(EMPTY_ORGANISATION_FORM);
  const [session, setSession] = useState<SetupResponse | null>(null);
  const [noted, setNoted] = useState(false);
  const [copied, setCopied] = useState(false);
  const [rows, setRows] = useState<TeamRow[]>([]);
  const nextRowKey = useRef(1);
  const [desktop, setDesktop] = useState(true);
  const [nurDringend, setNurDringend] = useState(true);
  const [permissionDenied, setPermissionDenied] = useState(false);
  const [privacy, setPrivacy] = useState(false);
  const [terms, setTerms] = useState(false);
  const action = useAction();
  // The organisation was set up meanwhile (another window, another PC).
  const [setUpElsewhere, setSetUpElsewhere] = useState(false);

  const formValid = organisationFormValid(form);

  async function submitSetup() {
    if (!formValid || action.busy) return;
    await action.run(async (write) => {
      try {
        setSession(await authApi.setup(setupBody(form), write()));
      } catch (e) {
        const status = await statusApi.status().catch(() => null);
        setSetUpElsewhere(status?.setup_required === false);
        throw e;
      }
      next();
    }, 'Einrichtung fehlgeschlagen. Läuft der Server?');
  }

  async function copyCode() {
    try {
      await navigator.clipboard.writeText(session?.recovery_code ?? '');
      setCopied(true);
    } catch {
      setCopied(false);
    }
  }

  // The code is noted: from here on the wizard calls as the administrator.
  function acceptRecovery() {
    if (!noted || !session) return;
    setToken(session.token);
    action.setError(null);
    next();
  }

  const updateRow = (key: number, change: Partial<TeamRow>) =>
    setRows((all) => all.map((r) => (r.key === key ? { ...r, ...change } : r)));
  const addRow = () => setRows((all) => [...all, newTeamRow(nextRowKey.current++, generateStartPassword())]);
  const removeRow = (key: number) => setRows((all) => all.filter((r) => r.key !== key));

  // Every row is either created or stays with the reason beside its field;
  // the first refusal by the server stops the round with the server's text.
  // Each row is its own write, whose key holds until the round goes through.
  async function submitTeam() {
    if (action.busy) return;
    await action.run(async (write) => {
      let complete = true;
      for (const row of rows) {
        if (row.created) continue;
        if (!isRowValid(row)) {
          complete = false;
          updateRow(row.key, rowErrors(row));
          continue;
        }
        await authApi.addUser(row.email.trim().toLowerCase(), row.name.trim(), row.role, row.password, write(`person ${row.key}`));
        updateRow(row.key, { created: true });
      }
      if (complete) next();
    }, 'Mindestens eine Person konnte nicht angelegt werden (z. B. E-Mail bereits vergeben).');
  }

  // Switching on asks the system for permission; a refusal leaves it off and
  // says so.
  async function switchDesktop(on: boolean) {
    setPermissionDenied(false);
    if (!on) {
      setDesktop(false);
      return;
    }
    let granted = false;
    try {
      granted = (await shell.notificationPermitted()) || (await shell.notificationRequest());
    } catch {
      granted = false;
    }
    setDesktop(granted);
    setPermissionDenied(!granted);
  }

  function saveNotifications() {
    saveNotifPrefs({ desktop, nurDringend });
    next();
  }

  function confirm() {
    if (privacy && terms) next();
  }

  return {
    step,
    next,
    back: back && (() => setStep(back)),
    skip: skip && (() => setStep(skip)),
    busy: action.busy,
    error: action.error,
    // Each step's part takes its group as it stands.
    organisation: {
      form,
      onChange: (patch: Partial<OrganisationForm>) => setForm((f) => ({ ...f, ...patch })),
      valid: formValid,
      setUpElsewhere,
      onSubmit: submitSetup,
    },
    recovery: { code: session?.recovery_code, noted, onNoted: setNoted, copied, onCopy: copyCode, onContinue: acceptRecovery },
    team: { rows, onAdd: addRow, onRemove: removeRow, onUpdate: updateRow, onSubmit: submitTeam },
    notifications: { desktop, onDesktop: switchDesktop, nurDringend, onNurDringend: setNurDringend, permissionDenied, onSave: saveNotifications },
    confirmations: { privacy, onPrivacy: setPrivacy, terms, onTerms: setTerms, onConfirm: confirm },
  };
}
