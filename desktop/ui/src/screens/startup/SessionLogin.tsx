// The login over the page after the session ended while it was open: the
// page behind it stays as it was, with every field, dialog and draft, but
// nothing of it can be read or reached meanwhile (an opaque cover). That
// something was not carried out is said only when a save or sending met
// the end. The
// same user logging in again continues there (the reads that waited go on);
// another user starts afresh, without what the previous one typed.
import { useId, useSyncExternalStore } from 'react';
import { Modal } from '../../components';
import { onWriteRefused, resumeSession, sessionUser, setSessionUser, setToken, writeRefusedAtEnd } from '../../lib/session';
import { LoginForm } from '../auth/LoginScreen';

export function SessionLogin({ onResumed, onOtherUser }: { onResumed: () => void; onOtherUser: () => void }) {
  const headingId = useId();
  const known = sessionUser();
  const notSent = useSyncExternalStore(onWriteRefused, writeRefusedAtEnd);
  return (
    // Nothing closes it but a login: the page behind it has no session.
    <Modal labelledBy={headingId} opaque>
      <div className="p-8" data-testid="session-login">
        <LoginForm
          headingId={headingId}
          knownEmail={known ?? ''}
          title="Sitzung beendet"
          intro={
            <>
              <p>
                Ihre Sitzung ist abgelaufen oder der Server wurde neu gestartet. Was Sie auf dieser Seite eingegeben
                haben, bleibt erhalten.
              </p>
              <p>
                {notSent &&
                  'Was Sie zuletzt senden oder speichern wollten, wurde nicht übertragen: Lösen Sie es nach der Anmeldung bitte noch einmal aus. '}
                Meldet sich eine andere Person an, werden die Eingaben verworfen.
              </p>
            </>
          }
          onLoggedIn={(token, email) => {
            if (known !== null && email === known) {
              resumeSession(token);
              onResumed();
              return;
            }
            setSessionUser(email);
            setToken(token);
            onOtherUser();
          }}
        />
      </div>
    </Modal>
  );
}
