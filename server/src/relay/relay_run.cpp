#include "relay/relay_run.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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
#include "relay/relay_backoff.hpp"
#include "relay/relay_client.hpp"
#include "relay/send_window.hpp"

namespace veltrano::relay {

using namespace std::chrono_literals;

namespace {

// How much of the outbox is read and sealed under one hold of the lock, and
// how much of the mailbox is opened and applied under one: bounded by bytes
// so that file messages of tens of megabytes come one or a few at a time.
constexpr std::int64_t kSealBatchBytes = 8 * 1024 * 1024;
constexpr std::size_t kSealBatchRows = 512;
// Within a batch, what the relay answered is settled (accepted rows deleted,
// refused ones put back) once this long has passed since the last settling,
// or after four times the last settling's cost when that is longer, so
// that commits take at most a fifth of the run. A row accepted but not yet
// deleted is sent again only after a crash.
constexpr auto kSettleEvery = std::chrono::milliseconds(200);
constexpr int kSendingPerSettling = 4;
constexpr std::size_t kApplyChunkBytes = 16 * 1024 * 1024;
constexpr std::size_t kApplyChunkRows = 512;

constexpr auto kPublishEvery = std::chrono::seconds(300);
// A refused row not heard of for this long has left the outbox otherwise.
constexpr auto kForgetRefusedRows = std::chrono::minutes(10);
// How long sync-now waits at most, in all, for rows overlapping runs are sending.
constexpr auto kWaitForOtherRuns = std::chrono::seconds(30);

// The deferred-message warning is repeated at most hourly per message: a
// message that waits for its record is fetched every 2 seconds.
bool deferred_warning_due(const std::string& key) {
    struct Warned {
        std::mutex mutex;
        std::map<std::string, SteadyTime> at;
    };
    // Never destroyed: a relay thread may still run while the process exits.
    static Warned* warned = new Warned();
    const SteadyTime t = steady_now();
    std::lock_guard lock(warned->mutex);
    std::erase_if(warned->at, [&](const auto& kv) { return t - kv.second >= 1h; });
    return warned->at.emplace(key, t).second;
}

// Caller holds the lock. The first warning of an outage for `step` is due at
// once, later ones once a minute while the relay stays away.
bool relay_away_warning_due(ServerState& state, std::string_view step) {
    const SteadyTime t = steady_now();
    const auto it = state.relay_runs.away_warned_at.find(step);
    if (it != state.relay_runs.away_warned_at.end() && t - it->second < 1min) return false;
    state.relay_runs.away_warned_at.insert_or_assign(std::string(step), t);
    return true;
}

// Caller holds the lock. The relay answered `step`: its next failure is a
// new outage, warned about at once.
void forget_relay_away(ServerState& state, std::string_view step) {
    if (state.relay_runs.away_warned_at.empty()) return;
    if (const auto it = state.relay_runs.away_warned_at.find(step); it != state.relay_runs.away_warned_at.end())
        state.relay_runs.away_warned_at.erase(it);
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

// Counts a failed attempt of a due row, with the warning that goes with it;
// the row is due again once its back-off is over.
void count_failure(db::Connection& conn, const std::string& row_id, const std::string& text, bool log_it) {
    auto attempts = fachdb::count_outbox_failure(conn, row_id, text, outbox_retry_wait);
    if (attempts && *attempts && **attempts == fachdb::kOutboxAttemptLimit) {
        log::warn(log::kServer, "Relay: Versand nach {} Versuchen aufgegeben ({}): {}", fachdb::kOutboxAttemptLimit,
                  row_id, text);
    } else if (log_it) {
        log::warn(log::kServer, "Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): {}", text);
    }
}

// What the run copies out of the state in its first hold of the lock.
struct RunStart {
    std::string relay_url;
    HttpClient http{std::chrono::seconds(10)};
    std::string org_name;
    std::string org_type;
    keystore::OrgIdentity identity;
    bool publish_due = false;
    // The run before found the relay away.
    bool relay_was_away = false;
    TimePoint began_at;
};

// The rows a run offers, read under the lock a page at a time through the
// outbox's index on the due time: those due at the listing's time, or for
// a forced run every row still offered, by due time and then queue order.
// A row that waits out its back-off is not read at all. Rows read but not
// taken are read again in the next hold of the lock, so that what a row
// waits behind is always looked up in the hold that seals it.
class Listing {
public:
    // Caller holds the lock. A fresh listing from the start. Rows due later
    // than the longest back-off from now waited by a clock since set back:
    // they are made due first.
    void start(db::Connection& conn, bool every_row) {
        at_ = now();
        steady_at_ = steady_now();
        (void)fachdb::make_outbox_rows_due(conn, rfc3339(at_ + kLongestOutboxRetryWait), rfc3339(at_));
        due_by_ = every_row ? std::string(kEveryDueTime) : rfc3339(at_);
        after_ = {};
        page_.clear();
        next_ = 0;
        used_up_ = false;
        started_ = true;
    }
    bool started() const { return started_; }
    // When the listing was made: by the wall clock for the rows' stored
    // due and attempt times, by the monotonic clock for the waits kept in
    // memory.
    TimePoint at() const { return at_; }
    SteadyTime steady_at() const { return steady_at_; }

    // Caller holds the lock. The next row, read with up to `want` - 1 rows
    // after it; none once the listing is used up, or when it cannot be read.
    const fachdb::PendingOutboxEntry* next(db::Connection& conn, std::size_t want) {
        if (next_ == page_.size()) {
            page_.clear();
            next_ = 0;
            if (used_up_) return nullptr;
            const auto limit = static_cast<std::int64_t>(std::clamp<std::size_t>(want, 1, kListPageRows));
            auto page = fachdb::list_due_outbox_entries(conn, due_by_, after_, limit);
            if (!page) {
                used_up_ = true;
                return nullptr;
            }
            page_ = std::move(*page);
            used_up_ = static_cast<std::int64_t>(page_.size()) < limit;
            if (page_.empty()) return nullptr;
        }
        const fachdb::PendingOutboxEntry& e = page_[next_++];
        after_ = {e.due_at, e.position};
        return &e;
    }

    // The rows read and not yet taken go; the next call reads them again.
    void drop_unread() {
        if (next_ < page_.size()) used_up_ = false;
        page_.clear();
        next_ = 0;
    }
    // Whether rows may be left that the listing has not taken.
    bool rows_left() const { return started_ && (next_ < page_.size() || !used_up_); }

private:
    // After every stamp the clock writes.
    static constexpr std::string_view kEveryDueTime = "9999-12-31T23:59:59+00:00";
    // Read at once at most; a batch reads a page of what it can still take.
    static constexpr std::size_t kListPageRows = 64;

    std::string due_by_;
    TimePoint at_{};
    SteadyTime steady_at_{};
    fachdb::OutboxPlace after_;
    std::vector<fachdb::PendingOutboxEntry> page_;
    std::size_t next_ = 0;
    bool used_up_ = false;
    bool started_ = false;
};

class Run {
public:
    Run(SharedState& shared, bool force) : shared_(shared), force_(force) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() {
        if (own_claims_.empty() && answers_.empty()) return;
        auto state = shared_.lock();
        finish_batch(*state);
    }

    Result<RelaySyncResult> go() {
        auto start = begin();
        if (!start) return std::unexpected(start.error());
        if (!*start) return result_;  // no relay, or locked
        start_ = std::move(**start);
        publish();
        deliver();
        // A relay that could not be reached is not asked again in this run.
        if (!unreachable_) receive();
        result_.relay_away = unreachable_ || refused_away_ || (result_.relay_failed && !answered_);
        note_refused_rows_due();
        note_reach();
        return result_;
    }

private:
    // A fetched message held back: its key in RelayRunsMemory::held_back,
    // why, and the family of the record it waits for.
    struct HeldBack {
        std::string key;
        std::string reason;
        std::optional<std::string> waits_for;
    };

    // What the relay said to one send, kept until the next settling.
    struct Answer {
        std::string row_id;
        std::string text;  // empty: accepted
        enum class Kind { Accepted, Busy, Refused } kind = Kind::Accepted;
        bool due = true;  // Refused: whether the failure counts
        // Busy: when the relay refused it, and the wait it asked for; the
        // row's moment to wait is reckoned when the refusal is settled.
        SteadyTime at{};
        std::optional<std::chrono::seconds> retry_after{};
        bool unreachable = false;
    };

    // Under the lock: everything the network steps need. The outbox is
    // listed as the deliveries go.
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
        const SteadyTime steady = steady_now();
        s.publish_due = force_ || !u.last_relay_publish_at || steady - *u.last_relay_publish_at > kPublishEvery;
        if (auto r = fachdb::ensure_fachdb_schema(u.data_db); !r) return fail(r.error().text());
        s.began_at = now();
        s.relay_was_away = state->relay_runs.away_since.has_value();
        last_settled_ = std::chrono::steady_clock::now();
        return std::optional<RunStart>(std::move(s));
    }

    // For the relay status: whether this run got through to the relay. A
    // run that found it away marks since when, unless an earlier one did.
    void note_reach() {
        if (!answered_ && !result_.relay_away) return;  // it asked nothing
        auto state = shared_.lock();
        RelayRunsMemory& m = state->relay_runs;
        if (result_.relay_away) {
            if (!m.away_since) m.away_since = start_.began_at;
        } else {
            m.reached_at = now();
            m.away_since.reset();
        }
    }

    // A failed call other than a delivery: the relay's own failures warn
    // once a minute, the others warn every time.
    void relay_call_failed(std::string_view step, std::string_view what, const RelayClientError& e) {
        if (!relay_away(e)) {
            answered_ = true;
            log::warn(log::kServer, "{}{}", what, e.text());
            return;
        }
        result_.relay_failed = true;
        auto state = shared_.lock();
        if (relay_away_warning_due(*state, step)) log::warn(log::kServer, "{}{}", what, e.text());
    }

    void relay_answered(std::string_view step) {
        answered_ = true;
        auto state = shared_.lock();
        forget_relay_away(*state, step);
    }

    void publish() {
        if (!start_.publish_due || start_.org_name.empty()) return;
        auto r = relay_publish(start_.http, start_.relay_url, start_.identity, start_.org_name, start_.org_type);
        if (!r) {
            relay_call_failed("publish", "Relay: Veröffentlichung fehlgeschlagen: ", r.error());
            return;
        }
        answered_ = true;
        result_.published = true;
        auto state = shared_.lock();
        forget_relay_away(*state, "publish");
        if (state->unlocked) state->unlocked->last_relay_publish_at = steady_now();
    }

    // Alternates between the lock (settle what the relay answered, read,
    // seal and claim the next rows) and the network (send them, a few at a
    // time, noting each answer without the lock). Rows about a record wait
    // behind the record's older rows.
    void deliver() {
        SendWindow window(start_.http, start_.relay_url);
        for (;;) {
            std::vector<Delivery> batch;
            {
                auto state = shared_.lock();
                finish_batch(*state);
                if (stopped_) {
                    if (listing_.rows_left()) result_.rows_left = true;
                    return;
                }
                if (!state->unlocked || !fachdb::ensure_fachdb_schema(state->unlocked->data_db)) return;
                if (!listing_.started()) relist(state->unlocked->data_db);
                batch = seal_batch(*state, state->unlocked->data_db);
                // Nothing sealed: the listing is used up.
                while (batch.empty()) {
                    if (!list_again(state->unlocked->data_db)) {
                        if (!force_ || held_by_others_.empty()) return;
                        state.unlock();
                        const bool settled = wait_for_other_runs();
                        state.relock();
                        // The server may have locked (and unlocked) meanwhile.
                        if (!settled || !state->unlocked || !fachdb::ensure_fachdb_schema(state->unlocked->data_db))
                            return;
                        relist(state->unlocked->data_db);
                    }
                    batch = seal_batch(*state, state->unlocked->data_db);
                }
            }
            send_batch(window, batch);
        }
    }

    // Without the lock: hands the batch's rows to the window in their order,
    // as many at a time as width() allows, a row only once no earlier row of
    // its record (or of the record it needs) is in flight, and notes each
    // answer as it comes. Once the run stops, nothing more starts; the sends
    // in flight are answered and noted all the same.
    void send_batch(SendWindow& window, std::vector<Delivery>& batch) {
        std::size_t next = 0;
        for (;;) {
            while (next < batch.size() && !stopped_ && window.in_flight() < width()) {
                Delivery& d = batch[next];
                if (gate_.holds(d.partner_id, d.record, d.needs, d.position)) {
                    gate_.hold(d.partner_id, d.record, d.position);
                    ++next;
                    continue;
                }
                if (!window.clear_for(d)) break;
                window.start(d);
                ++next;
            }
            if (window.in_flight() == 0) break;
            auto [d, sent] = window.next();
            d->sealed = SealedMessage{};  // the container is no longer needed
            note(*d, sent);
            if (settling_due()) {
                auto state = shared_.lock();
                settle(*state);
            }
        }
        const bool left = std::any_of(batch.begin() + static_cast<std::ptrdiff_t>(next), batch.end(),
                                      [&](const Delivery& d) {
                                          return !gate_.holds(d.partner_id, d.record, d.needs, d.position);
                                      });
        if (stopped_ && left) result_.rows_left = true;
    }

    // How many sends may be in flight now: one at a time for the run's
    // first kRefusalsMeaningAway sends, so that a run meeting a relay that
    // is away asks it no more than that before it stops; then the window,
    // which a busy refusal halves and each send answered otherwise widens
    // by one again, so that a relay that has just said it is busy gets
    // fewer sends at once, and one that refuses a share of them at random
    // still gets nearly as many as one that refuses none.
    std::size_t width() const { return answers_noted_ < kRefusalsMeaningAway ? 1 : window_; }

    // Without the lock: what the relay said to one send. A refusal holds the
    // record's later rows back in this run.
    void note(const Delivery& d, const RelayResult<void>& sent) {
        ++answers_noted_;
        if (sent) {
            answered_ = true;
            ++accepted_;
            got_through();
            answers_.push_back({d.row_id, {}, Answer::Kind::Accepted});
            return;
        }
        const RelayClientError& e = sent.error();
        gate_.hold(d.partner_id, d.record, d.position);
        if (!relay_away(e)) {
            answered_ = true;
            got_through();
            answers_.push_back({d.row_id, e.text(), Answer::Kind::Refused, d.due});
            return;
        }
        result_.relay_failed = true;
        if (e.kind == RelayClientError::Kind::Unreachable) {
            // No wait of the row's own: the loop's back-off decides when all go again.
            answers_.push_back({d.row_id, e.text(), Answer::Kind::Busy, true, steady_now(), std::nullopt, true});
            unreachable_ = stopped_ = true;
            return;
        }
        answers_.push_back({d.row_id, e.text(), Answer::Kind::Busy, true, steady_now(), e.retry_after});
        refused_by_me_.insert(d.row_id);
        window_ = std::max<std::size_t>(1, window_ / 2);
        if (++refused_in_a_row_ >= refusals_meaning_away(accepted_)) {
            // The refused rows at least are left for the next run.
            refused_away_ = stopped_ = true;
            result_.rows_left = true;
        }
    }

    // A send answered other than as by a busy relay.
    void got_through() {
        refused_in_a_row_ = 0;
        window_ = std::min(kSendWindow, window_ + 1);
    }

    bool settling_due() const {
        if (answers_.empty()) return false;
        const auto pause = std::max<std::chrono::steady_clock::duration>(kSettleEvery,
                                                                          kSendingPerSettling * last_settling_cost_);
        return std::chrono::steady_clock::now() - last_settled_ >= pause;
    }

    // Caller holds the lock. When the listing is used up and the last one
    // got rows through, a fresh one: rows queued meanwhile, rows whose wait
    // has ended and rows that waited behind another run's claim come with
    // it. So a run ends once it stops getting rows through.
    bool list_again(db::Connection& conn) {
        if (result_.sent == sent_when_listed_) return false;
        relist(conn);
        return true;
    }

    // Sync-now answers for the whole outbox: the rows it found claimed by
    // an overlapping run are waited for (one send each, at most the client's
    // timeout) until that run has settled them, so that they are either
    // gone or offered again in this run. Without the lock; false when the
    // wait ran out or the server locked meanwhile.
    bool wait_for_other_runs() {
        if (!wait_ends_) wait_ends_ = std::chrono::steady_clock::now() + kWaitForOtherRuns;
        for (;;) {
            {
                auto state = shared_.lock();
                if (!state->unlocked) return false;
                std::erase_if(held_by_others_,
                              [&](const std::string& id) { return !state->relay_runs.claimed_rows.contains(id); });
                if (held_by_others_.empty()) return true;
            }
            if (std::chrono::steady_clock::now() >= *wait_ends_) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Caller holds the lock. A fresh listing, offered from its start.
    void relist(db::Connection& conn) {
        listing_.start(conn, force_);
        gate_ = RecordGate();
        sent_when_listed_ = result_.sent;
    }

    // Caller holds the lock. Whether `id` waits after the relay refused it
    // as busy, as the listing's time stands.
    bool refused_row_waits(ServerState& state, const std::string& id) const {
        const auto& refused = state.relay_runs.refused_rows;
        const auto it = refused.find(id);
        return it != refused.end() && it->second.until > listing_.steady_at();
    }

    // Caller holds the lock. The next rows of the listing that may go,
    // sealed and claimed. The run's first sends go one at a time, and when
    // the relay refuses them the run stops: while the relay was away when
    // the run began, its first batch seals no more than those.
    std::vector<Delivery> seal_batch(ServerState& state, db::Connection& conn) {
        std::vector<Delivery> batch;
        std::int64_t bytes = 0;
        const std::size_t most = start_.relay_was_away && answers_noted_ < kRefusalsMeaningAway
                                     ? static_cast<std::size_t>(kRefusalsMeaningAway)
                                     : kSealBatchRows;
        while (batch.size() < most && (batch.empty() || bytes < kSealBatchBytes)) {
            const fachdb::PendingOutboxEntry* row = listing_.next(conn, most - batch.size());
            if (row == nullptr) break;
            const fachdb::PendingOutboxEntry& e = *row;
            // Behind an older row of its record, or of the record it needs,
            // that the listing comes to later or not at all, or that stays
            // unsent in this run.
            if (e.behind || gate_.holds(e.partner_id, e.record, e.needs, e.position)) {
                gate_.hold(e.partner_id, e.record, e.position);
                continue;
            }
            // Another run is sending it: the record's later rows wait for its answer.
            if (state.relay_runs.claimed_rows.contains(e.id)) {
                gate_.hold(e.partner_id, e.record, e.position);
                if (!own_claims_.contains(e.id)) held_by_others_.insert(e.id);
                continue;
            }
            // Refused as busy: a later run offers it, once its moment is over.
            if (refused_by_me_.contains(e.id) || refused_row_waits(state, e.id)) {
                gate_.hold(e.partner_id, e.record, e.position);
                refused_passed_.insert(e.id);
                continue;
            }
            const bool due = outbox_row_due(e.attempts, e.last_attempt_at, listing_.at());
            if (!due && !force_) {
                gate_.hold(e.partner_id, e.record, e.position);
                continue;
            }
            auto envelope = fachdb::get_outbox_envelope(conn, e.id);
            if (!envelope) {
                gate_.hold(e.partner_id, e.record, e.position);
                continue;
            }
            if (!*envelope) continue;  // delivered by another run meanwhile
            auto keys = fachdb::get_partner_keys(conn, e.partner_id);
            if (!keys) {
                gate_.hold(e.partner_id, e.record, e.position);
                if (due) count_failure(conn, e.id, "Partner nicht (mehr) bekannt", false);
                continue;
            }
            const std::string& text = **envelope;
            auto sealed = seal_message(start_.identity, keys->x25519,
                                       std::span<const std::uint8_t>(
                                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            if (!sealed) {
                gate_.hold(e.partner_id, e.record, e.position);
                const std::string why = "Versiegeln fehlgeschlagen: " + std::string(sealed.error().text());
                if (due) count_failure(conn, e.id, why, true);
                continue;
            }
            bytes += static_cast<std::int64_t>(text.size());
            state.relay_runs.claimed_rows.insert(e.id);
            own_claims_.insert(e.id);
            const keystore::PublicKeys recipient = key_pair(*keys);
            batch.push_back({e.id, e.position, e.partner_id, e.record, e.needs, due,
                             keystore::compute_fingerprint(recipient), std::move(*sealed)});
        }
        listing_.drop_unread();
        return batch;
    }

    // Caller holds the lock. What the relay said since the last settling, in
    // one transaction: accepted rows deleted, rows refused as by a busy
    // relay put back with the text and their moment to wait, other refusals
    // counted against their rows; then these rows' claims go. When nothing
    // can be recorded (the server locked, or the transaction failed and was
    // rolled back) the run sends no more and nothing is counted: the rows
    // keep their state and their refusal notes, and go again with a later
    // run; the receiver drops a second copy by its message id.
    void settle(ServerState& state) {
        if (answers_.empty()) return;
        const auto began = std::chrono::steady_clock::now();
        const bool recorded = state.unlocked && fachdb::ensure_fachdb_schema(state.unlocked->data_db) &&
                              record_answers(state, state.unlocked->data_db);
        if (!recorded) stopped_ = true;
        auto& refused = state.relay_runs.refused_rows;
        for (const Answer& a : answers_) {
            unclaim(state, a.row_id);
            if (!recorded) continue;
            if (a.kind != Answer::Kind::Busy) {
                refused.erase(a.row_id);  // the relay took it, or answered about it
            } else if (!a.unreachable) {
                auto& row = refused[a.row_id];
                ++row.refusals;
                row.until = a.at + refused_row_wait(a.retry_after, row.refusals);
            }
        }
        answers_.clear();
        last_settled_ = std::chrono::steady_clock::now();
        last_settling_cost_ = last_settled_ - began;
    }

    // Caller holds the lock. The answers' transaction; false, with a
    // warning, when it failed.
    bool record_answers(ServerState& state, db::Connection& conn) {
        std::uint64_t accepted = 0;
        const Answer* busy = nullptr;
        auto committed = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
            for (const Answer& a : answers_) {
                switch (a.kind) {
                    case Answer::Kind::Accepted:
                        if (auto r = fachdb::delete_outbox_entry(conn, a.row_id); !r)
                            return std::unexpected(r.error());
                        ++accepted;
                        break;
                    case Answer::Kind::Busy:
                        if (auto r = fachdb::note_outbox_relay_failure(conn, a.row_id, a.text); !r)
                            return std::unexpected(r.error());
                        busy = &a;
                        break;
                    case Answer::Kind::Refused:
                        if (a.due) {
                            count_failure(conn, a.row_id, a.text, true);
                        } else {
                            log::warn(log::kServer, "Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): {}",
                                      a.text);
                        }
                        break;
                }
            }
            return {};
        });
        if (!committed) {
            log::warn(log::kServer, "Relay: Versand konnte nicht vermerkt werden (wird erneut gesendet): {}",
                      committed.error().text());
            return false;
        }
        result_.sent += accepted;
        if (accepted > 0) forget_relay_away(state, "send");
        if (busy && relay_away_warning_due(state, "send"))
            log::warn(log::kServer, "Relay: Versand fehlgeschlagen (bleibt in der Warteschlange): {}", busy->text);
        return true;
    }

    // Caller holds the lock: what a batch leaves behind, its answers
    // settled and the claims of rows it did not send released.
    void finish_batch(ServerState& state) {
        settle(state);
        for (const auto& id : own_claims_) state.relay_runs.claimed_rows.erase(id);
        own_claims_.clear();
    }

    // Caller holds the lock.
    void unclaim(ServerState& state, const std::string& id) {
        state.relay_runs.claimed_rows.erase(id);
        own_claims_.erase(id);
    }

    // When the first row refused as busy that this run refused or saw
    // waiting may go again, for the run that follows it; a row another run
    // is sending is that run's to follow. Rows long gone from the outbox are
    // forgotten.
    void note_refused_rows_due() {
        auto state = shared_.lock();
        auto& refused = state->relay_runs.refused_rows;
        const SteadyTime t = steady_now();
        std::erase_if(refused, [&](const auto& kv) { return t - kv.second.until > kForgetRefusedRows; });
        if (refused.empty()) return;
        std::optional<SteadyTime> first;
        auto consider = [&](const std::string& id) {
            if (state->relay_runs.claimed_rows.contains(id)) return;
            const auto it = refused.find(id);
            if (it != refused.end() && (!first || it->second.until < *first)) first = it->second.until;
        };
        for (const auto& id : refused_by_me_) consider(id);
        for (const auto& id : refused_passed_) consider(id);
        if (!first) return;
        const auto due_in = *first <= t ? 0ms : std::chrono::ceil<std::chrono::milliseconds>(*first - t);
        result_.refused_row_due_in = std::min<std::chrono::milliseconds>(due_in, kLongestRelayWait);
    }

    void receive() {
        auto fetched = relay_fetch(start_.http, start_.relay_url, start_.identity);
        if (!fetched) {
            relay_call_failed("fetch", "Relay: Abholen fehlgeschlagen: ", fetched.error());
            return;
        }
        relay_answered("fetch");
        std::vector<MailboxEntryResponse> entries = std::move(*fetched);
        std::vector<std::string> acks;
        HeldRecords held;
        std::vector<HeldBack> held_back;
        bool applied_all = true;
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
            if (!apply_chunk(chunk, held, acks, held_back)) {
                applied_all = false;
                break;
            }
        }
        if (applied_all) note_held_back(held_back);
        if (acks.empty()) return;
        if (auto r = relay_ack(start_.http, start_.relay_url, start_.identity, acks); !r) {
            relay_call_failed("ack", "Relay: Bestätigen (ack) fehlgeschlagen: ", r.error());
        } else {
            relay_answered("ack");
        }
    }

    // One hold of the lock and one transaction for the chunk, each message
    // in its own savepoint inside it, in the fetch's order (`held`: what
    // waits for a later fetch). False when the rest of the fetch must wait:
    // the server has locked, or the chunk's transaction failed.
    bool apply_chunk(const std::vector<std::pair<std::string, SealedMessage>>& chunk, HeldRecords& held,
                     std::vector<std::string>& acks, std::vector<HeldBack>& held_back) {
        auto state = shared_.lock();
        if (!state->unlocked) return false;
        db::Connection& conn = state->unlocked->data_db;
        if (!fachdb::ensure_fachdb_schema(conn)) return false;
        std::vector<InboundOutcome> outcomes;
        outcomes.reserve(chunk.size());
        auto committed = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
            for (const auto& [id, sealed] : chunk)
                outcomes.push_back(apply_inbound_message(conn, start_.identity, start_.org_type, sealed, &held));
            return {};
        });
        if (!committed) {
            // Nothing of the chunk stands; every message comes again, and
            // those after it with them, so that none overtakes another.
            log::warn(log::kServer, "Relay: eingehende Nachricht vorerst zurückgestellt: {}",
                      committed.error().text());
            return false;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const InboundOutcome& o = outcomes[i];
            log_outcome(o, chunk[i].first);
            if (o.kind == InboundOutcome::Kind::Processed) ++result_.received;
            if (o.kind != InboundOutcome::Kind::Deferred) {
                acks.push_back(chunk[i].first);
            } else {
                held_back.push_back({o.message_id.empty() ? chunk[i].first : o.message_id, o.text,
                                     o.waits_for ? std::optional(o.waits_for->family) : std::nullopt});
            }
        }
        return true;
    }

    // What the whole fetch held back replaces what the last one did; a
    // message held back before keeps the time it was first held back.
    void note_held_back(const std::vector<HeldBack>& now_held) {
        auto state = shared_.lock();
        auto& memory = state->relay_runs.held_back;
        std::map<std::string, RelayRunsMemory::HeldBackMessage, std::less<>> next;
        const TimePoint t = now();
        for (std::size_t place = 0; place < now_held.size(); ++place) {
            const HeldBack& h = now_held[place];
            const auto before = memory.find(h.key);
            next.try_emplace(h.key, RelayRunsMemory::HeldBackMessage{before == memory.end() ? t : before->second.since,
                                                                      place, h.reason, h.waits_for});
        }
        memory = std::move(next);
    }

    SharedState& shared_;
    const bool force_;
    RunStart start_;
    RelaySyncResult result_;
    Listing listing_;                  // the outbox rows this run offers
    RecordGate gate_;                  // records whose remaining rows wait for a later run
    std::uint64_t sent_when_listed_ = 0;
    std::set<std::string> own_claims_;  // rows this run has claimed and not yet settled
    std::set<std::string> held_by_others_;  // rows skipped while an overlapping run had them claimed
    std::optional<std::chrono::steady_clock::time_point> wait_ends_;  // of a forced run's waits for them, together
    std::vector<Answer> answers_;      // the relay's answers since the last settling
    std::set<std::string> refused_by_me_;  // refused as busy in this run: a later run offers them
    std::set<std::string> refused_passed_;  // refused as busy before, and passed by in this run
    std::chrono::steady_clock::time_point last_settled_{};
    std::chrono::steady_clock::duration last_settling_cost_{};
    int answers_noted_ = 0;            // sends of this run that have their answer
    std::uint64_t accepted_ = 0;       // of them accepted by the relay
    int refused_in_a_row_ = 0;         // sends refused as busy since the last one that got an answer
    std::size_t window_ = kSendWindow;  // sends in flight at most, once the first ones are answered
    bool refused_away_ = false;        // refusals in a row said the relay is away
    bool answered_ = false;            // some call got through to the relay
    bool stopped_ = false;             // no more deliveries in this run
    bool unreachable_ = false;         // nor a fetch
};

}  // namespace

Result<RelaySyncResult> run_relay_pass(SharedState& shared, bool force_publish) {
    return Run(shared, force_publish).go();
}

}  // namespace veltrano::relay
