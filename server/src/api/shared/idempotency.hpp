#pragma once
// What a person sends happens once. A request that changes something may
// carry the header Idempotency-Key, a quoted string (a structured-field
// string of 1 to 255 visible characters, no blank among them) that the page
// chooses when a person starts an action and sends again with every retry of
// it. The key belongs to its sender: every login of one account, the session
// opened with the recovery code apart from any account, and for the set-up,
// before there is anyone, whoever holds the key and the body.
//
// The first request with a key runs. When it succeeds (2xx) its answer is
// kept in data.db with the route and a digest of what the request said
// (path parameters, query, body), in the transaction of the write it
// answers: the route's frame (api/shared/frame.hpp) joins the request's
// `KeyedWrite`, which claims the key and begins that transaction when the
// frame has the lock and knows the session, and the frame hands the lock
// back when the handler is done, so that the answer is kept and the write
// committed in the same visit to the lock. After a crash at any instant a
// file holds both or neither. A route that releases the lock for a network
// call commits what it wrote before; its answer is kept with what it writes
// after. A route that runs a job which takes the lock in steps of its own
// (`Once::in_steps`) keeps its answer in a visit of its own after the job.
//
// A later request of the same sender with that key then
// - that says the same gets the kept answer, and nothing runs again;
// - that says something else gets 422;
// - that comes while the first still runs gets 409 (a mark in memory only:
//   a process that ends leaves no key claimed).
// A failure is not kept: the route changed nothing, so a retry with the same
// key runs anew. A request without the header runs as before; a header that
// is not one such string, or given twice, gets 400.
//
// An answer that carries a secret (a session token, a recovery code, a
// two-factor secret) is never kept: such a route declares it
// (`Once::secret_refused`), only that its key was used is kept, and a repeat
// is refused with the route's own text, which says what to do instead.
// Login and recovery are never done once (`Once::each_time`): a repeat only
// opens another session, which idles out.
//
// Kept answers hold for at least a day and across restarts, until
// `prune_idempotency_keys` removes them; each sender keeps at most
// `kAnswersKeptPerPerson`, the oldest pruned first; an answer goes with the
// patient it names (fachdb/idempotency_keys.hpp).
//
// The digest is keyed by the data key: a body may carry a password, whose
// plain digest would be a fast hash of it.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/types.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// Whose keys a route serves: the person whose session sent them, or the
// organisation's one set-up.
enum class KeyOwner { Person, SetUp };

// What the route table declares about a route that changes something
// (http::Route::once); a route that declares nothing is a person's, and
// its answer is kept in its write's transaction.
struct Once {
    KeyOwner owner = KeyOwner::Person;
    // The route runs a job that takes the lock itself (a backup, the
    // archiving, the automations, a relay run) or replaces the database (a
    // restore): no transaction spans it, and its answer is kept after it.
    bool in_steps = false;
    // Not empty for a route whose answer carries a secret: the answer is
    // never kept, and a repeat of its key is refused (409) with this text.
    std::string_view secret_refused{};
    // The route runs every time, key or not.
    bool each_time = false;
};

// The route with its handler done once per key, as its `once` declares.
http::Route done_once(std::shared_ptr<SharedState> shared, http::Route route);
// What the route declares (a default `Once` when nothing).
Once once_of(const http::Route& route);

// How long a kept answer holds at least.
inline constexpr auto kAnswerKeptFor = std::chrono::hours(24);

// What one sender's kept answers may take together, the oldest pruned
// first; the newest is kept whatever its size. A retry follows its write
// within seconds, so this keeps more than a busy person sends meanwhile.
inline constexpr fachdb::KeptAnswerBound kAnswersKeptPerPerson{500, 8 * 1024 * 1024};

// Removes the answers kept longer than `kAnswerKeptFor`; the maintenance
// loop's job. Does nothing while the server is locked.
void prune_idempotency_keys(SharedState& shared);

using Sha256 = std::array<std::uint8_t, 32>;

// The write a request with a key runs as, from its route's wrapper to the
// frames its handler opens (noted in the request's notes for the
// handler's run). The frame calls it under the lock; nobody else does.
class KeyedWrite {
public:
    KeyedWrite(SharedState& shared, Once once, std::string route, std::string key, Sha256 said,
               std::vector<std::string> path_params);
    KeyedWrite(const KeyedWrite&) = delete;
    KeyedWrite& operator=(const KeyedWrite&) = delete;
    // Drops the claim, and a transaction still open, should the handler throw.
    ~KeyedWrite();

    // The write the request runs as; none without a key.
    static KeyedWrite* of(const http::Request& req);

    // Caller holds the lock, and for a person's key has authenticated the
    // request. Claims the key for the request, and begins the transaction
    // its write and the answer share; or answers in its place (the kept
    // answer, 409, 422, the refusal of a secret's repeat, a database error).
    // Does nothing for a frame of another owner's kind or once claimed.
    std::optional<http::Response> open(ServerState& state, KeyOwner opener);
    // Whether the frame that opened it reports its unlocking and relocking
    // and hands the lock over at its end.
    bool joins() const { return claimed_ && !once_.in_steps; }
    // Before the frame releases the lock for a network call: commits what
    // was written so far. After it took the lock again: begins anew.
    void pausing(ServerState& state);
    void resumed(ServerState& state);
    // The frame's end, with the lock still held: kept for `finish`, or for
    // the request's next frame (`take_held`).
    void hold(SharedState::Guard guard) { held_.emplace(std::move(guard)); }
    std::optional<SharedState::Guard> take_held();

    // After the handler: keeps the answer of a success and commits, in the
    // lock the frame handed over (else in a visit of its own), and releases
    // the key. The answer is the handler's, or the error that kept its
    // write from being stored.
    http::Response finish(http::Response res);

private:
    std::string slot() const { return owner_ + '\n' + key_; }
    std::optional<fachdb::FachDbError> keep(ServerState& state, const http::Response& res);

    SharedState& shared_;
    Once once_;
    std::string route_;
    std::string key_;
    Sha256 said_;
    std::vector<std::string> path_params_;
    std::string owner_;
    bool claimed_ = false;
    bool in_transaction_ = false;
    std::optional<SharedState::Guard> held_;
    // Why the write cannot be answered as a success: what ended its
    // transaction before the handler was done.
    std::optional<http::Response> failed_;
};

}  // namespace veltrano::api
