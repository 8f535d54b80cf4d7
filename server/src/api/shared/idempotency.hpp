#pragma once
// What a person sends happens once. A request that changes something may
// carry the header Idempotency-Key, a quoted string (a structured-field
// string of 1 to 255 visible characters, no blank among them) that the page
// chooses when a person starts
// an action and sends again with every retry of it. The key belongs to its
// sender: every login of one account, the session opened with the recovery
// code apart from any account, and for the set-up, before there is anyone,
// whoever holds the key and the body.
//
// The first request with a key runs. When it succeeds (2xx) its answer is
// kept in data.db with the route and a digest of what the request said
// (path parameters, query, body), for at least a day and across restarts,
// until `prune_idempotency_keys` removes it. A later request of the same
// sender with that key then
// - that says the same gets the kept answer, and nothing runs again;
// - that says something else gets 422;
// - that comes while the first still runs gets 409.
// A failure is not kept: the route changed nothing, so a retry with the same
// key runs anew. A request without the header runs as before; a header that
// is not one quoted string, or given twice, gets 400.
//
// Login and recovery are never wrapped: their answer is a session token
// that must exist nowhere but in it, and a repeat only opens another
// session, which idles out. The set-up is, because its answer carries the
// recovery code, shown only once.
//
// The digest is keyed by the data key: a body may carry a password, whose
// plain digest would be a fast hash of it.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// Whose keys a route serves: the person whose session sent them, or the
// organisation's one set-up.
enum class KeyOwner { Person, SetUp };

// The route with its handler done once per key.
http::Route done_once(std::shared_ptr<SharedState> shared, http::Route route, KeyOwner owner = KeyOwner::Person);

// How long a kept answer holds at least.
inline constexpr auto kAnswerKeptFor = std::chrono::hours(24);

// Removes the answers kept longer than `kAnswerKeptFor`; the maintenance
// loop's job. Does nothing while the server is locked.
void prune_idempotency_keys(SharedState& shared);

}  // namespace veltrano::api
