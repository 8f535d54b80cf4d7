#pragma once
// The server's one shared state, held once behind one lock. Every handler,
// relay run and job takes the lock for its database work; nobody waits for the
// network while holding it. The lock serves its takers in the order they
// came, and uploads line up among themselves before they ask for it (the
// upload lane), so a colleague's request waits for at most the write in
// progress and those who asked before it: the next upload asks only once
// the last one's write has let go, behind everyone already waiting. The
// unlocked part exists only while someone is logged in; dropping it closes
// `data.db` and wipes the data key and the identity's secrets.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"
#include "core/util/turn_lock.hpp"
#include "keystore/keystore.hpp"
#include "keystore/orgidentity.hpp"
#include "keystore/table_changes.hpp"

namespace veltrano {

inline constexpr auto kSessionIdleLimit = std::chrono::seconds(1800);

// How a session was opened: by an account's login (or set-up), or with the
// organisation's recovery code, which names no account. Only the latter may
// give an account a new password or switch its two-factor codes off.
enum class SessionKind { Account, RecoveryCode };

// `last_seen` is on the monotonic clock: a step of the wall clock neither
// ends a session nor keeps an idle one.
struct Session {
    std::string token;
    std::string email;
    SteadyTime last_seen;
    SessionKind kind = SessionKind::Account;
};

// What the application keeps in memory beside the decrypted data so as to
// answer sooner (the replies of the polled lists, api/shared/kept_lists.hpp):
// made by the application, dropped with the rest of the decrypted data.
class KeptWhileUnlocked {
public:
    virtual ~KeptWhileUnlocked() = default;
};

struct UnlockedState {
    std::string current_token;
    std::string current_email;
    SessionKind current_kind = SessionKind::Account;
    std::vector<Session> sessions;
    DataKey dek;
    db::Connection data_db;
    keystore::OrgIdentity identity;
    SteadyTime last_activity;
    // The last successful relay publication; none after every unlock, so the
    // first relay run of a session publishes. Only the relay run uses it.
    std::optional<SteadyTime> last_relay_publish_at;
    // None until the application first keeps something.
    std::shared_ptr<KeptWhileUnlocked> kept;
};

// What the relay runs of this process share, and only they use. Memory only:
// a process that ends leaves no claim behind.
struct RelayRunsMemory {
    // Outbox rows that a run has sealed and not yet settled; another run
    // leaves them alone, so that each row has one sender.
    std::set<std::string> claimed_rows{};
    // Rows whose send the relay refused as busy (5xx, 429): when each may be
    // offered again, and how often in a row it was refused so. Such a
    // refusal counts no attempt; the row is forgotten here once accepted.
    struct RefusedRow {
        SteadyTime until{};
        unsigned refusals = 0;
    };
    std::map<std::string, RefusedRow, std::less<>> refused_rows{};
    // When the runs last warned that the relay was away, per step, so that
    // an outage warns once a minute; the step answered clears its stamp.
    std::map<std::string, SteadyTime, std::less<>> away_warned_at{};
    // The mailbox's messages that the last run to apply all of a fetch held
    // back (deferred, so left unacknowledged), by message id (the mailbox
    // entry's id for one that could not be read): since when this process
    // holds each back, its place in that fetch, why in German, and the
    // family of the record it waits for ("wg", "patient", ...), if any.
    struct HeldBackMessage {
        TimePoint since{};
        std::size_t place = 0;
        std::string reason;
        std::optional<std::string> waits_for;
    };
    std::map<std::string, HeldBackMessage, std::less<>> held_back{};
    // Whether the runs reach the relay: when the last run that asked it
    // something got through, and since when runs find it away (the start
    // of the first run that did since one got through; none while the last
    // one got through). Both forgotten when the relay's address changes.
    std::optional<TimePoint> reached_at{};
    std::optional<TimePoint> away_since{};
};

struct ServerState {
    std::filesystem::path data_dir;
    keystore::Keystore keystore;
    HttpClient http;
    std::optional<std::string> relay_url;
    std::optional<UnlockedState> unlocked;
    std::optional<std::string> backup_last_error;
    std::optional<TimePoint> backup_last_success_at;
    std::optional<TimePoint> backup_last_error_at;
    std::optional<TimePoint> backup_last_run_at;
    bool tls = true;  // the scheme the server listens with
    RelayRunsMemory relay_runs{};
    // The Idempotency-Keys whose first request is running now, each as its
    // owner and key (api/shared/idempotency.hpp). Memory only: a process
    // that ends runs nothing any more.
    std::set<std::string, std::less<>> keys_in_progress{};
    // Which tables of either database changed (`count_changes`): while the
    // tables a reply was read from stay as they were, it still says what
    // they hold. It watches the connections above, which run no statement
    // once it is gone.
    TableChanges table_changes{};
};

// What GET /status reports, as the state stood when the lock was last
// released; `org` is none while the key store's organisation row has not
// been read yet.
struct StatusView {
    std::optional<keystore::OrgSummary> org;
    bool unlocked = false;
    // What the application kept while the server is unlocked, and the
    // tables' revisions at that release: a list kept at them may be
    // answered without the lock while a write holds it.
    std::shared_ptr<KeptWhileUnlocked> kept;
    std::shared_ptr<const TableRevisions> revisions;
};

// Whose each live session is, as the sessions stood when the lock was last
// released: the token, the person (the account's e-mail in lower case,
// the same for every login of one account), and when the session was last
// seen, which may lag the session's own by up to `kOwnerSeenLag`.
struct SessionOwner {
    std::string token;
    std::string person;
    SteadyTime seen;
};
inline constexpr auto kOwnerSeenLag = std::chrono::seconds(30);
using SessionOwners = std::vector<SessionOwner>;

// The shared handle: one per process, referenced by workers, loops and runs.
class SharedState {
public:
    explicit SharedState(ServerState s) : state_(std::move(s)) {}

    // An upload's place in the upload lane, held from its turn until its
    // write is done; empty for every other taker of the lock.
    using UploadTurn = std::unique_lock<TurnLock>;

    class Guard {
    public:
        // With an upload's turn, keeps it until the state lock is released:
        // the next upload asks for the state lock only then.
        explicit Guard(SharedState& s, UploadTurn turn = {})
            : turn_(std::move(turn)), lock_(s.state_lock_), shared_(&s) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock()) shared_->publish_view();
        }
        ServerState* operator->() { return &shared_->state_; }
        ServerState& operator*() { return shared_->state_; }
        void unlock() {
            shared_->publish_view();
            lock_.unlock();
            if (turn_.owns_lock()) turn_.unlock();
        }
        void relock() { lock_.lock(); }

    private:
        friend class SharedState;
        struct Taken {};
        Guard(SharedState& s, std::unique_lock<TurnLock> taken, Taken) : lock_(std::move(taken)), shared_(&s) {}

        // Declared first, so released after the lock: the lock goes to
        // whoever waits for it before the next upload may ask.
        UploadTurn turn_;
        std::unique_lock<TurnLock> lock_;
        SharedState* shared_;
    };

    // Blocks until the lock is handed to this taker, after everyone who
    // asked before it; with an upload's turn, holds that as well until the
    // lock is released. A holder that threw has released it through its
    // guard, so the state stays usable.
    Guard lock(UploadTurn turn = {}) { return Guard(*this, std::move(turn)); }
    // The lock when nobody holds it (and so nobody waits for it); none at
    // once otherwise.
    std::optional<Guard> try_lock() {
        std::unique_lock taken(state_lock_, std::try_to_lock);
        if (!taken.owns_lock()) return std::nullopt;
        return Guard(*this, std::move(taken), Guard::Taken{});
    }
    // For a request that stores an uploaded file: waits for its turn among
    // the uploads, before it asks for the lock. Only one upload at a time
    // waits for the lock or holds it, so the writes of those queued behind
    // it never stand between a colleague and the state.
    UploadTurn wait_for_upload_turn() { return UploadTurn(upload_lane_); }
    // How many wait for the lock, and how many uploads for their turn.
    std::uint64_t waiting_for_lock() const { return state_lock_.waiting(); }
    std::uint64_t waiting_for_upload_turn() const { return upload_lane_.waiting(); }
    // Who held the lock, and who had their turn in the upload lane, when:
    // the last turns of each, oldest first (TurnLock::visits).
    std::vector<TurnLock::Visit> lock_visits() const { return state_lock_.visits(); }
    std::vector<TurnLock::Visit> upload_turn_visits() const { return upload_lane_.visits(); }

    // Read without the lock, so that the status stays quick while handlers
    // queue for it; null before the lock was first released.
    std::shared_ptr<const StatusView> status_view() const { return std::atomic_load(&view_); }
    // Read without the lock, as each request's head arrives (the HTTP layer
    // counts memory per person); null before the lock was first released.
    std::shared_ptr<const SessionOwners> session_owners() const { return std::atomic_load(&owners_); }

private:
    // Caller holds the lock.
    void publish_view();

    // Both in turn order: whoever asked first is served first, and uploads
    // are stored in the order they came.
    TurnLock state_lock_;
    TurnLock upload_lane_;
    ServerState state_;
    std::shared_ptr<const StatusView> view_;
    std::shared_ptr<const SessionOwners> owners_;
};

}  // namespace veltrano
