#pragma once
// The care routes: home visits with their negotiation, history and
// documents; threads and messages with a partner; calendar appointments with
// proposals and decisions. Every change is written together with the
// envelope that tells the partner of it in one savepoint: a change that
// cannot be queued is not stored and answers the error. Audit entries are
// best effort; a lost one is logged. The immediate relay run starts after
// the reply. Each factory returns the route's handler bound to the state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler post_hausbesuche(std::shared_ptr<SharedState> shared);
http::Handler get_hausbesuche(std::shared_ptr<SharedState> shared);
http::Handler get_hausbesuch(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_termin_vorschlagen(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_bestaetigen(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_ablehnen(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_rueckfrage(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_durchfuehren(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_abschliessen(std::shared_ptr<SharedState> shared);
http::Handler post_hausbesuch_stornieren(std::shared_ptr<SharedState> shared);

// The document upload takes bodies up to the file routes' limit
// (kFileBodyLimit of the order routes), so a 15 MiB file fits as hex.
http::Handler post_hausbesuch_dokument(std::shared_ptr<SharedState> shared);
http::Handler get_hausbesuch_dokumente(std::shared_ptr<SharedState> shared);
http::Handler get_hausbesuch_dokument(std::shared_ptr<SharedState> shared);

http::Handler post_thread_fuer_vorgang(std::shared_ptr<SharedState> shared);
http::Handler get_threads(std::shared_ptr<SharedState> shared);
http::Handler post_thread(std::shared_ptr<SharedState> shared);
http::Handler get_thread(std::shared_ptr<SharedState> shared);
http::Handler post_thread_nachricht(std::shared_ptr<SharedState> shared);

http::Handler post_kalender_termin(std::shared_ptr<SharedState> shared);
http::Handler get_kalender_termine(std::shared_ptr<SharedState> shared);
http::Handler get_kalender_termin(std::shared_ptr<SharedState> shared);
http::Handler delete_kalender_termin(std::shared_ptr<SharedState> shared);
http::Handler post_kalender_termin_bearbeiten(std::shared_ptr<SharedState> shared);
http::Handler post_kalender_termin_vorschlagen(std::shared_ptr<SharedState> shared);
http::Handler post_kalender_termin_bestaetigen(std::shared_ptr<SharedState> shared);
http::Handler post_kalender_termin_ablehnen(std::shared_ptr<SharedState> shared);
http::Handler post_kalender_termin_stornieren(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::api
