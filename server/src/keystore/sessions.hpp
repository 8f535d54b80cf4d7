#pragma once
// Sessions live only in memory inside the unlocked state. Every function here
// except `client_ip_text` and `person_of` expects the caller to hold the
// state lock.
#include <optional>
#include <string>
#include <vector>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// True when the request carries the token of a live session; then the state's
// current token and e-mail belong to this request and `unlocked` is present.
bool authenticate(ServerState& state, const http::Request& req);

// Prunes idle sessions and locks the server when none is left.
void expire_idle_sessions(ServerState& state);

void add_session(ServerState& state, const std::string& token, const std::string& email,
                 SessionKind kind = SessionKind::Account);
// Whether the session of the request just authenticated was opened with the
// recovery code.
bool opened_by_recovery_code(const ServerState& state);
void remove_session(std::vector<Session>& sessions, const std::string& token);
// Removes the sessions idle for longer than `kSessionIdleLimit` at `now`, a
// reading of the monotonic clock.
void prune_idle_sessions(std::vector<Session>& sessions, SteadyTime now);

// Ends every session of that account (case-insensitive e-mail match, as the
// key store compares e-mails); the server locks when none is left. A
// session opened with the recovery code belongs to no account and stays,
// whatever an account is called.
void remove_sessions_of(ServerState& state, const std::string& email);

// Counts the tables that either database's connection changed since the
// last count (`ServerState::table_changes`). Each release of the lock calls
// it before it publishes the revisions, and a reply validated by them calls
// it first, after its schema check: a commit by another connection that the
// check found moves the revisions then, not at the next release, which would
// leave the reply behind.
void count_changes(ServerState& state);

// Drops the unlocked state: closes data.db, wipes the key and the identity.
void lock_server(ServerState& state);

std::string client_ip_text(const http::Request& req);

// The person whose live session the request's token names (every login of
// one account is the same person), as the sessions stood when the state lock
// was last released; none for a request without such a token. Takes no lock
// and derives no key: the HTTP layer asks it as each request's head arrives,
// to count the request's memory against its person.
std::optional<std::string> person_of(const SharedState& shared, const http::Request& req);
// The same person, only while the session is surely live: its idle limit
// not passed even if it was last seen when its owner was published. For a
// reply given without the lock (a kept list while a write holds it).
std::optional<std::string> live_person_of(const SharedState& shared, const http::Request& req);

}  // namespace veltrano
