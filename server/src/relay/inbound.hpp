#pragma once
// Applying one message fetched from the relay mailbox: the sender is the
// partner whose stored keys are the ones in the sealed message's head; the
// message is opened against exactly those keys, decoded, looked up by its
// `message_id` and handed to the applier of its kind. The applier's changes
// and the `processed_messages` row of the message are written in one
// savepoint: a message is either applied and recorded, or leaves nothing.
//
// A message without a `message_id` (empty or blank) is rejected before
// anything is looked up or written.
//
// A message may touch only records of its sender: appliers find a record by
// `remote_ref` among the sender's records alone (relay/inbound_appliers.hpp),
// and the rule broadcasts apply only from a practice to a care service.
//
// Order: the messages of one fetch are applied in the mailbox's order, and
// a record's messages keep it. Once a message is deferred, every later
// message of the fetch about its record, or about a record that needs it
// first (a patient of a deferred WG), is deferred with it (HeldRecords):
// none of them is applied or acknowledged, and a later fetch brings them all
// again in their order. So nothing older that was held back is ever applied
// over something newer. One message still goes: when a message waits for its
// own record to arrive, the message that makes that record (arriving out of
// order) is applied, since everything else about the record waits for it.
//
// Nothing here logs, audits, queues envelopes or starts a run; the relay run
// logs the outcomes that are not `Processed`.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/outbox.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"

namespace veltrano::relay {

struct InboundOutcome {
    enum class Kind {
        Processed,  // applied now or before: acknowledge, count as received
        Deferred,   // may apply later: leave it in the mailbox, nothing written
        Rejected,   // can never apply: acknowledge it away, nothing written
    };
    Kind kind = Kind::Processed;
    std::string text;        // Deferred and Rejected: why, in German
    std::string message_id;  // once the envelope is decoded; empty before
    // Deferred because the message's own record is not known here yet (not
    // another record it needs, nor a local failure).
    bool awaits_own_record = false;
    // Deferred: the record it waits for, when it waits for one to arrive
    // (its own, or the one it needs applied first).
    std::optional<fachdb::OutboxRecord> waits_for{};

    static InboundOutcome processed() { return {Kind::Processed, {}, {}}; }
    static InboundOutcome deferred(std::string why) { return {Kind::Deferred, std::move(why), {}}; }
    static InboundOutcome awaiting_record(std::string why) { return {Kind::Deferred, std::move(why), {}, true}; }
    static InboundOutcome awaiting(std::string why, fachdb::OutboxRecord missing) {
        return {Kind::Deferred, std::move(why), {}, false, std::move(missing)};
    }
    static InboundOutcome rejected(std::string why) { return {Kind::Rejected, std::move(why), {}}; }
};

// A database failure while a message is applied, with the error's text: a
// fault of the message (a constraint, a value outside its set, a record not
// found) is Rejected; a local failure (disk full, I/O, busy, ...) is
// Deferred, because the message is sound and can be applied later.
InboundOutcome fachdb_error_text(const fachdb::FachDbError& e);

// The records of one fetch whose messages wait for a later fetch, per
// sender. A message deferred before its record could be read holds back
// everything after it.
class HeldRecords {
public:
    // Whether a message about `record` waits; `makes_record`: the message
    // makes the record when it is missing (envelope_record.hpp).
    bool holds(const std::string& sender_id, const fachdb::OutboxRecord& record, bool makes_record = false) const;
    // `until_made`: the record is missing here, and only the message that
    // makes it may still go.
    void hold(const std::string& sender_id, const fachdb::OutboxRecord& record, bool until_made = false);
    void hold_all() { all_ = true; }

private:
    bool all_ = false;
    // true: held until made
    std::map<std::tuple<std::string, std::string, std::string>, bool> held_;
};

// Caller holds the server's one lock and has run ensure_fachdb_schema;
// `own_org_type` is the organisation's type from the key store. Runs its
// statements in a savepoint of its own, so it may be called inside an
// enclosing one. Every failure becomes an outcome. `held` carries the
// records held back so far in this fetch: a message about one of them is
// deferred, and a deferred message adds its record (none: the message is
// applied on its own).
InboundOutcome apply_inbound_message(db::Connection& conn, const keystore::OrgIdentity& identity,
                                     std::string_view own_org_type, const SealedMessage& message,
                                     HeldRecords* held = nullptr);

}  // namespace veltrano::relay
