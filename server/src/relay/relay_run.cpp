#include "relay/relay_run.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/store.hpp"
#include "keystore/organisation.hpp"
#include "keystore/sessions.hpp"
#include "relay/e2e.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_client.hpp"

namespace veltrano::relay {

using namespace std::chrono_literals;

std::chrono::seconds outbox_retry_wait(std::int64_t attempts) {
    if (attempts <= 0) return 0s;
    const std::int64_t doublings = std::min<std::int64_t>(attempts - 1, 10);  // 4 s * 2^10 is beyond the hour
    return std::min<std::chrono::seconds>(4s * (std::int64_t{1} << doublings), 1h);
}

bool outbox_row_due(std::int64_t attempts, const std::optional<std::string>& last_attempt_at, TimePoint at) {
    if (attempts <= 0 || !last_attempt_at) return true;
    const auto last = parse_rfc3339(*last_attempt_at);
    // An unreadable stamp, or one ahead of the clock (the clock went back),
    // gives no ground for waiting.
    if (!last || *last > at) return true;
    return at - *last >= outbox_retry_wait(attempts);
}

namespace {

// How much of the outbox is read and sealed under one hold of the lock, and
// how much of the mailbox is opened and applied under one: bounded by bytes
// so that file messages of tens of megabytes come one or a few at a time.
constexpr std::int64_t kSealBatchBytes = 8 * 1024 * 1024;
constexpr std::size_t kSealBatchRows = 512;
constexpr std::size_t kApplyChunkBytes = 16 * 1024 * 1024;
constexpr std::size_t kApplyChunkRows = 512;

constexpr auto kPublishEvery = std::chrono::seconds(300);

struct Delivery {
    std::string row_id;
    std::string partner_id;
    bool due = true;  // false: offered early by a forced run; its failure is not counted
    std::string recipient_fingerprint;
    SealedMessage sealed;
};

struct DeliveryResult {
    std::string row_id;
    bool due = true;
    std::optional<RelayClientError> error;
};

// The deferred-message warning is repeated at most hourly per message: a
// message that waits for its record is fetched every 2 seconds.
bool deferred_warning_due(const std::string& key) {
    struct Warned {
        std::mutex mutex;
        std::map<std::string, TimePoint> at;
    };
    // Never destroyed: a relay thread may still run while the process exits.
    static Warned* warned = new Warned();
    const TimePoint t = now();
    std::lock_guard lock(warned->mutex);
    std::erase_if(warned->at, [&](const auto& kv) { return t - kv.second >= 1h || kv.second > t; });
    return warned->at.emplace(key, t).second;
}

void log_outcome(const InboundOutcome& outcome, const std::string& entry_id) {
    switch (outcome.kind) {
        case InboundOutcome::Kind::Processed: return;
        case InboundOutcome::Kind::Rejected:
            log::warn(log::kServer, "Relay: eingehende Nachricht dauerhaft verworfen: {}", outcome.text);
            return;
        case InboundOutcome::Kind::Deferred:
            if (deferred_warning_due(outcome.message_id.empty() ? entry_id : outcome.message_id))
                log::warn(log::kServer, "Relay: eingehende Nachricht vorerst zurückgestellt: {}", outcome.text);
            return;
    }
}

keystore::PublicKeys key_pair(const fachdb::PartnerKeys& keys) {
    keystore::PublicKeys pair{};
    std::copy(keys.x25519.begin(), keys.x25519.end(), pair.begin());
    std::copy(keys.ed25519.begin(), keys.ed25519.end(), pair.begin() + 32);
    return pair;
}

// Counts a failed attempt of a due row, with the warning that goes with it.
void count_failure(db::Connection& conn, const std::string& row_id, const std::string& text, bool log_it) {
    auto attempts = fachdb::count_outbox_failure(conn, row_id, text);
    if (attempts && *attempts && **attempts == fachdb::kOutboxAttemptLimit) {
        log::warn(log::kServer, "Relay: Versand nach {} Versuchen aufgegeben ({}): {}", fachdb::kOutboxAttemptLimit,
                  row_id, text);
    } else if (log_it) {
        log::warn(log::kServer, "Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): {}", text);
    }
}

// Records what the relay said to the last batch, in one transaction.
void record_deliveries(db::Connection& conn, std::vector<DeliveryResult>& results, RelaySyncResult& result) {
    if (results.empty()) return;
    (void)fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
        for (const auto& r : results) {
            if (!r.error) {
                (void)fachdb::delete_outbox_entry(conn, r.row_id);
                ++result.sent;
            } else if (r.due) {
                count_failure(conn, r.row_id, r.error->text(), true);
            } else {
                log::warn(log::kServer, "Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): {}",
                          r.error->text());
            }
        }
        return {};
    });
    results.clear();
}

// What the run copies out of the state in its first hold of the lock.
struct RunStart {
    std::string relay_url;
    HttpClient http{std::chrono::seconds(10)};
    std::string org_name;
    std::string org_type;
    keystore::OrgIdentity identity;
    bool publish_due = false;
    std::vector<fachdb::PendingOutboxEntry> pending;
    TimePoint listed_at;
};

class Run {
public:
    Run(SharedState& shared, bool force) : shared_(shared), force_(force) {}

    Result<RelaySyncResult> go() {
        auto start = begin();
        if (!start) return std::unexpected(start.error());
        if (!*start) return result_;  // no relay, or locked
        start_ = std::move(**start);
        publish();
        deliver();
        if (unreachable_) return result_;
        receive();
        return result_;
    }

private:
    // Under the lock: everything the network steps need, and the outbox
    // listing (without the envelope texts).
    Result<std::optional<RunStart>> begin() {
        auto state = shared_.lock();
        if (!state->relay_url) return std::nullopt;
        RunStart s;
        s.relay_url = *state->relay_url;
        expire_idle_sessions(*state);
        s.http = state->http;
        auto name = keystore::org_name(state->keystore);
        s.org_name = name && *name ? **name : std::string();
        auto type = keystore::org_type(state->keystore);
        s.org_type = type && *type ? **type : std::string();
        if (!state->unlocked) return std::nullopt;
        UnlockedState& u = *state->unlocked;
        s.identity = u.identity;
        const TimePoint at = now();
        s.publish_due = force_ || !u.last_relay_publish_at || at - *u.last_relay_publish_at > kPublishEvery;
        if (auto r = fachdb::ensure_fachdb_schema(u.data_db); !r) return fail(r.error().text());
        auto pending = fachdb::list_pending_outbox_entries(u.data_db, fachdb::kOutboxAttemptLimit);
        if (pending) s.pending = std::move(*pending);
        s.listed_at = at;
        return std::optional<RunStart>(std::move(s));
    }

    void publish() {
        if (!start_.publish_due || start_.org_name.empty()) return;
        auto r = relay_publish(start_.http, start_.relay_url, start_.identity, start_.org_name, start_.org_type);
        if (!r) {
            log::warn(log::kServer, "Relay: Veröffentlichung fehlgeschlagen: {}", r.error().text());
            return;
        }
        result_.published = true;
        auto state = shared_.lock();
        if (state->unlocked) state->unlocked->last_relay_publish_at = now();
    }

    // Alternates between the lock (record the last batch, read and seal the
    // next) and the network (send the batch). A partner's rows go in queue
    // order: once one of them waits or fails, its later rows wait too, so
    // the partner never applies an older change after a newer one.
    void deliver() {
        std::vector<DeliveryResult> results;
        for (;;) {
            std::vector<Delivery> batch;
            {
                auto state = shared_.lock();
                if (!state->unlocked) return;  // locked meanwhile: nothing is recorded
                db::Connection& conn = state->unlocked->data_db;
                if (!fachdb::ensure_fachdb_schema(conn)) return;
                record_deliveries(conn, results, result_);
                if (unreachable_ || next_ >= start_.pending.size()) return;
                batch = seal_batch(conn);
            }
            for (auto& d : batch) {
                if (unreachable_ || blocked_.contains(d.partner_id)) continue;
                auto sent = relay_send(start_.http, start_.relay_url, d.recipient_fingerprint, d.sealed);
                d.sealed = SealedMessage{};  // the container is no longer needed
                if (!sent) {
                    blocked_.insert(d.partner_id);
                    if (sent.error().kind == RelayClientError::Kind::Unreachable) unreachable_ = true;
                    results.push_back({d.row_id, d.due, std::move(sent.error())});
                } else {
                    results.push_back({d.row_id, d.due, std::nullopt});
                }
            }
        }
    }

    // Caller holds the lock.
    std::vector<Delivery> seal_batch(db::Connection& conn) {
        std::vector<Delivery> batch;
        std::int64_t bytes = 0;
        while (next_ < start_.pending.size() && batch.size() < kSealBatchRows &&
               (batch.empty() || bytes < kSealBatchBytes)) {
            const fachdb::PendingOutboxEntry& e = start_.pending[next_++];
            if (blocked_.contains(e.partner_id)) continue;
            const bool due = outbox_row_due(e.attempts, e.last_attempt_at, start_.listed_at);
            if (!due && !force_) {
                blocked_.insert(e.partner_id);
                continue;
            }
            auto envelope = fachdb::get_outbox_envelope(conn, e.id);
            if (!envelope || !*envelope) continue;  // delivered by another run meanwhile, or unreadable
            auto keys = fachdb::get_partner_keys(conn, e.partner_id);
            if (!keys) {
                blocked_.insert(e.partner_id);
                if (due) count_failure(conn, e.id, "Partner nicht (mehr) bekannt", false);
                continue;
            }
            const std::string& text = **envelope;
            auto sealed = seal_message(start_.identity, keys->x25519,
                                       std::span<const std::uint8_t>(
                                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            if (!sealed) {
                blocked_.insert(e.partner_id);
                const std::string why = "Versiegeln fehlgeschlagen: " + std::string(sealed.error().text());
                if (due) count_failure(conn, e.id, why, true);
                continue;
            }
            bytes += e.envelope_bytes;
            const keystore::PublicKeys recipient = key_pair(*keys);
            batch.push_back({e.id, e.partner_id, due, keystore::compute_fingerprint(recipient), std::move(*sealed)});
        }
        return batch;
    }

    void receive() {
        auto fetched = relay_fetch(start_.http, start_.relay_url, start_.identity);
        if (!fetched) {
            log::warn(log::kServer, "Relay: Abholen fehlgeschlagen: {}", fetched.error().text());
            return;
        }
        std::vector<MailboxEntryResponse> entries = std::move(*fetched);
        std::vector<std::string> acks;
        std::size_t next = 0;
        while (next < entries.size()) {
            // Opened outside the lock a chunk at a time; the hex texts go as
            // they are read.
            std::vector<std::pair<std::string, SealedMessage>> chunk;
            std::size_t bytes = 0;
            while (next < entries.size() && chunk.size() < kApplyChunkRows && bytes < kApplyChunkBytes) {
                MailboxEntryResponse& entry = entries[next++];
                const std::string payload = std::move(entry.payload_hex);
                auto raw = decode_hex(payload);
                if (!raw) continue;  // stays in the mailbox, unacknowledged
                auto sealed = parse_sealed_message(*raw);
                if (!sealed) continue;
                bytes += raw->size();
                chunk.emplace_back(std::move(entry.id), std::move(*sealed));
            }
            if (chunk.empty()) continue;
            if (!apply_chunk(chunk, acks)) break;
        }
        if (acks.empty()) return;
        if (auto r = relay_ack(start_.http, start_.relay_url, start_.identity, acks); !r)
            log::warn(log::kServer, "Relay: Bestätigen (ack) fehlgeschlagen: {}", r.error().text());
    }

    // One hold of the lock and one transaction for the chunk, each message
    // in its own savepoint inside it. False when the server has locked.
    bool apply_chunk(const std::vector<std::pair<std::string, SealedMessage>>& chunk, std::vector<std::string>& acks) {
        auto state = shared_.lock();
        if (!state->unlocked) return false;
        db::Connection& conn = state->unlocked->data_db;
        if (!fachdb::ensure_fachdb_schema(conn)) return false;
        std::vector<InboundOutcome> outcomes;
        outcomes.reserve(chunk.size());
        auto committed = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
            for (const auto& [id, sealed] : chunk)
                outcomes.push_back(apply_inbound_message(conn, start_.identity, start_.org_type, sealed));
            return {};
        });
        if (!committed) {
            // Nothing of the chunk stands; every message comes again.
            log::warn(log::kServer, "Relay: eingehende Nachricht vorerst zurückgestellt: {}",
                      committed.error().text());
            return true;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const InboundOutcome& o = outcomes[i];
            log_outcome(o, chunk[i].first);
            if (o.kind == InboundOutcome::Kind::Processed) ++result_.received;
            if (o.kind != InboundOutcome::Kind::Deferred) acks.push_back(chunk[i].first);
        }
        return true;
    }

    SharedState& shared_;
    const bool force_;
    RunStart start_;
    RelaySyncResult result_;
    std::size_t next_ = 0;              // next pending outbox entry
    std::set<std::string> blocked_;     // partners whose remaining rows wait for a later run
    bool unreachable_ = false;
};

}  // namespace

Result<RelaySyncResult> run_relay_pass(SharedState& shared, bool force_publish) {
    return Run(shared, force_publish).go();
}

}  // namespace veltrano::relay
