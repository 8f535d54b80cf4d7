#pragma once
// What waits in the partner exchange, as the relay status and sync-now show
// it: outbox rows the relay has not accepted yet, with the queue time of the
// oldest; rows given up after fachdb::kOutboxAttemptLimit failures; and the
// mailbox's messages that the last run to apply a whole fetch held back
// (RelayRunsMemory::held_back), with since when the oldest of them is held
// back, why, and the family of the record it waits for; and whether the
// runs reach the relay: when a run last got through to it, and since when
// they find it away (RelayRunsMemory). Times are RFC 3339 texts. Caller
// holds the server's one lock.
#include <cstdint>
#include <optional>
#include <string>

#include "fachdb/error.hpp"
#include "keystore/state.hpp"

namespace veltrano::relay {

struct RelayBacklog {
    std::int64_t waiting = 0;
    std::optional<std::string> oldest_waiting_since;
    std::int64_t given_up = 0;
    std::int64_t held_back = 0;
    std::optional<std::string> oldest_held_back_since;
    std::optional<std::string> held_back_reason;
    std::optional<std::string> held_back_waits_for;
    // None before the first run since the start (or since the relay's
    // address changed) has asked the relay anything.
    std::optional<std::string> reached_at;
    // None while the last run reached the relay.
    std::optional<std::string> unreachable_since;
};

// The outbox is read only while the server is unlocked; a locked server
// shows the held-back messages alone.
fachdb::FachResult<RelayBacklog> relay_backlog(ServerState& state);

}  // namespace veltrano::relay
