// The automations screen: the table of recurring orders, the failure of a
// row's action, and the dialog that makes a new one.
import { useState } from 'react';
import { Plus } from 'lucide-react';
import { ActionError, Button, Loaded, PageHeader } from '../../components';
import { AutomationTable } from './AutomationTable';
import { NewAutomationDialog } from './NewAutomationDialog';
import { useAutomations } from './useAutomations';

export function AutomationsScreen() {
  const s = useAutomations();
  const [creating, setCreating] = useState(false);
  return (
    <div className="space-y-4">
      <PageHeader
        title="Automationen"
        subtitle="Wiederkehrende Anfragen — legt fest, was automatisch bei der Praxis angefragt wird, ohne es jedes Mal neu zusammenzustellen"
        action={
          <Button onClick={() => setCreating(true)}>
            <Plus aria-hidden className="h-4 w-4" /> Neue Automation
          </Button>
        }
      />
      <Loaded of={s.list}>
        <AutomationTable automations={s.automations} practiceName={s.practiceName} busy={s.busy} setStatus={s.setStatus} remove={s.remove} />
      </Loaded>
      {/* A row's pause, resume or deletion fails where the window is: the
          text stays at its foot, however long the table. */}
      <ActionError message={s.actionError} className="sticky bottom-4 z-10" />
      {creating && (
        <NewAutomationDialog
          partners={s.partners}
          partnersLoading={!s.loaded}
          partnersFailed={s.error !== null && s.partners.length === 0}
          onReloadPartners={() => void s.reload()}
          onClose={() => setCreating(false)}
          onCreated={() => {
            setCreating(false);
            void s.reload();
          }}
        />
      )}
      {s.confirmDialog}
    </div>
  );
}
