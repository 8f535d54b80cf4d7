/*
 * Answers the relay's HTTP routes from memory, so that a test can watch, delay, hold, refuse or
 * repeat what a client sends. A handler first goes through `before`, which notes the request and
 * may give a canned reply; then it checks the JSON and, where the route asks for one, the
 * signature, and works on the mailboxes and directory in `Shared`. The test's thread reads and
 * changes those same containers, so they are touched under the mutex. `Shared` outlives the
 * server, so a relay that is stopped and restarted keeps its messages and settings. A second,
 * smaller server gives one settable reply at /relay.json.
 */
#include "support/test_relay.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "core/http/cors.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/tls.hpp"
#include "core/util/hex.hpp"
#include "core/util/uuid.hpp"
#include "keystore/orgidentity.hpp"

namespace veltrano::testing {

// What the server's workers and the test's thread share. `wake` is notified when held sends are
// let go and when the relay stops; a waiter then checks its own condition again.
struct TestRelay::Shared {
    struct Canned {
        int status;
        std::string body;
        std::string content_type;
    };
    mutable std::mutex mutex;
    std::condition_variable wake;  // ends a delay early when the relay stops
    std::map<std::string, std::vector<Entry>> mailboxes;
    std::map<std::string, Listing> directory;
    // Keyed by path; the key "*" serves the paths that have no reply of their own.
    std::map<std::string, Canned> canned;
    std::map<std::string, std::string> last_requests;
    std::map<std::string, std::uint64_t> calls;
    std::chrono::milliseconds delay{0};
    bool duplicate_sends = false;
    bool drop_acks = false;
    double send_failure_ratio = 0;
    int send_failure_status = 503;
    // The fixed seed gives each new relay the same sequence of draws, so a failure ratio hits the
    // same sends in order on a repeated run.
    std::mt19937 send_failure_draws{20261214};
    // Taken from the front, one for each send that gets that far; std::nullopt lets that send go
    // on, and an empty queue changes nothing.
    std::deque<std::optional<TestRelay::Refusal>> scripted_sends;
    bool holding_sends = false;
    struct Held {
        TestRelay::HeldSend send;
        bool released = false;
        std::optional<TestRelay::Refusal> refusal{};
    };
    // An entry is added and erased by the worker that waits on it; the test only marks it
    // released.
    std::vector<Held> held;
    std::uint64_t sends_arrived = 0;
    std::uint64_t accepted_sends = 0;
    bool stopping = false;
    std::chrono::seconds clock_offset{0};

    // The relay's own clock: the real one (not the server's movable `now()`)
    // moved by the relay's own offset.
    std::int64_t clock() const {
        // Whole seconds since the epoch, the unit of `ts` and `created_at`.
        return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + clock_offset)
            .time_since_epoch()
            .count();
    }
};

namespace {

using Shared = TestRelay::Shared;

http::Response refuse(int status, std::string_view text) { return http::Response::json(status, json::error_body(text)); }

std::optional<json::Value::Object> body_object(const std::string& body) {
    json::Reader r(body);
    json::Value v;
    // Text left over after the value makes the body invalid, just as a value that is not an object
    // does.
    if (!r.read_value(v) || !r.expect_end() || !v.is_object()) return std::nullopt;
    return std::move(v.as_object());
}

std::optional<std::string> text_member(const json::Value::Object& o, std::string_view key) {
    const auto it = o.find(key);
    // A missing member and one of the wrong type look the same to the caller, which answers both
    // with 400.
    if (it == o.end() || !it->second.is_string()) return std::nullopt;
    return it->second.as_string();
}

std::optional<std::int64_t> integer_member(const json::Value::Object& o, std::string_view key) {
    const auto it = o.find(key);
    if (it == o.end()) return std::nullopt;
    if (it->second.kind() == json::Value::Kind::signed_integer) return it->second.as_i64();
    // An unsigned value above INT64_MAX, such as 9223372036854775808, has no signed form and
    // counts as missing.
    if (it->second.kind() == json::Value::Kind::unsigned_integer && it->second.as_u64() <= INT64_MAX)
        return static_cast<std::int64_t>(it->second.as_u64());
    return std::nullopt;
}

bool signature_valid(const std::string& ed25519_hex, const std::string& signature_hex, std::string_view text) {
    const auto key = decode_hex(ed25519_hex);
    const auto sig = decode_hex(signature_hex);
    // libsodium reads a fixed 32 bytes of key and 64 of signature from bare pointers, so both
    // lengths must be right before the call.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !sig || sig->size() != crypto_sign_BYTES) return false;
    return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       key->data()) == 0;
}

// Notes the request, waits out the delay, and gives the canned reply for
// `path` (or for every call) when there is one.
std::optional<http::Response> before(Shared& s, const std::string& path, const std::string& seen) {
    std::unique_lock lock(s.mutex);
    s.last_requests[path] = seen;
    ++s.calls[path];
    // The wait gives up the mutex, so other requests and the test go on meanwhile. The canned
    // reply is looked up only afterwards, so one set during the delay still counts.
    if (s.delay.count() > 0) s.wake.wait_for(lock, s.delay, [&] { return s.stopping; });
    auto it = s.canned.find(path);
    if (it == s.canned.end()) it = s.canned.find("*");
    if (it == s.canned.end()) return std::nullopt;
    http::Response res;
    res.status = it->second.status;
    res.content_type = it->second.content_type;
    res.body = it->second.body;
    return res;
}

// Lists an organisation under the fingerprint of its two keys. The request is signed with the very
// Ed25519 key it publishes, so nobody can list a key they do not hold; publishing the same keys
// again replaces the name and type.
http::Response publish(Shared& s, http::Request& req) {
    if (auto canned = before(s, "/relay/publish", req.body)) return std::move(*canned);
    const auto body = body_object(req.body);
    if (!body) return refuse(400, "ungültiger Inhalt");
    const auto name = text_member(*body, "name");
    const auto org_type = text_member(*body, "org_type");
    const auto x = text_member(*body, "x25519_hex");
    const auto e = text_member(*body, "ed25519_hex");
    const auto sig = text_member(*body, "signature_hex");
    if (!name || !org_type || !x || !e || !sig) return refuse(400, "Feld fehlt");
    const auto x_bytes = decode_hex(*x);
    const auto e_bytes = decode_hex(*e);
    if (!x_bytes || x_bytes->size() != 32 || !e_bytes || e_bytes->size() != 32) return refuse(400, "ungültiger Schlüssel");
    // The signed text takes the members as they were sent, hex included, not re-encoded from the
    // decoded bytes.
    if (!signature_valid(*e, *sig, "publish:" + *name + ":" + *org_type + ":" + *x + ":" + *e))
        return refuse(401, "ungültige Signatur");

    // X25519 first, Ed25519 second. `send` computes the sender's fingerprint from the first 64
    // bytes of a payload, so the two agree only while both use this order.
    std::array<std::uint8_t, 64> keys{};
    std::copy(x_bytes->begin(), x_bytes->end(), keys.begin());
    std::copy(e_bytes->begin(), e_bytes->end(), keys.begin() + 32);
    const std::string fingerprint = keystore::compute_fingerprint(keys);
    {
        std::lock_guard lock(s.mutex);
        s.directory[fingerprint] = TestRelay::Listing{*name, *org_type, *x, *e};
    }
    json::Value::Object reply;
    json::put_text_entry(reply, "fingerprint", fingerprint);
    return http::Response::json(201, json::to_text(json::Value(std::move(reply))));
}

http::Response refusal(const TestRelay::Refusal& r) {
    http::Response res = refuse(r.status, r.error);
    if (r.retry_after_seconds) res.headers.push_back({"retry-after", std::to_string(*r.retry_after_seconds)});
    return res;
}

// Numbers the send and waits while the relay holds sends, unless this one
// is let go by itself; the reply when it is refused there (let go with a
// refusal, or the relay stopped). Caller holds the relay's mutex.
std::optional<http::Response> hold(Shared& s, std::unique_lock<std::mutex>& lock, const std::string& body) {
    // Sends are numbered from 1 whether or not they are held, and the count runs on across a
    // restart.
    const std::uint64_t number = ++s.sends_arrived;
    if (!s.holding_sends) return std::nullopt;
    // The body has not been checked yet at this point; one that cannot be read is shown to the
    // test with an empty payload.
    const auto payload = [&] {
        const auto o = body_object(body);
        return o ? text_member(*o, "payload_hex").value_or("") : std::string();
    }();
    s.held.push_back({{number, payload}});
    // Looked up by number each time, because other workers add and erase entries during the wait,
    // which moves the elements of the vector.
    auto mine = [&] {
        return std::find_if(s.held.begin(), s.held.end(), [&](const auto& h) { return h.send.number == number; });
    };
    s.wake.wait(lock, [&] { return !s.holding_sends || s.stopping || mine()->released; });
    const auto it = mine();
    const Shared::Held held = std::move(*it);
    s.held.erase(it);
    // A refusal given with the release wins, even when holding has ended or the relay is stopping.
    if (held.refusal) return refusal(*held.refusal);
    // A relay that stops takes nothing it was holding.
    if (!held.released && s.holding_sends) return refuse(503, "Relay hält an");
    return std::nullopt;
}

// The order of the steps decides what a send uses up: a canned reply comes before numbering,
// holding and the script, and the script comes before the body is checked, so even a malformed
// send takes its next answer. Only a send that passes everything is counted and stored.
http::Response send(Shared& s, http::Request& req) {
    if (auto canned = before(s, "/relay/send", req.body)) return std::move(*canned);
    {
        // `hold` needs a lock it can give up while waiting. The block ends before the body is
        // decoded, so a large message does not keep the other workers out.
        std::unique_lock lock(s.mutex);
        if (auto refused = hold(s, lock, req.body)) return std::move(*refused);
        if (!s.scripted_sends.empty()) {
            const std::optional<TestRelay::Refusal> answer = std::move(s.scripted_sends.front());
            s.scripted_sends.pop_front();
            // With the script {std::nullopt, 503}, the first send goes on, the second is refused
            // with 503 and the third finds the queue empty and goes on.
            if (answer) return refusal(*answer);
        }
    }
    const auto body = body_object(req.body);
    if (!body) return refuse(400, "ungültiger Inhalt");
    const auto payload = text_member(*body, "payload_hex");
    const auto recipient = text_member(*body, "recipient_fingerprint");
    if (!payload || !recipient) return refuse(400, "Feld fehlt");
    const auto bytes = decode_hex(*payload);
    // At least 184 bytes, or 368 hex digits; this also guarantees the 64 bytes that the next line
    // reads.
    if (!bytes || bytes->size() < 184) return refuse(400, "ungültige Nachricht");
    const std::string sender = keystore::compute_fingerprint(std::span<const std::uint8_t, 64>(bytes->data(), 64));
    std::lock_guard lock(s.mutex);
    // A ratio of 0 makes no draw, so sends before the failures are switched on do not shift the
    // sequence.
    if (s.send_failure_ratio > 0 && std::bernoulli_distribution(s.send_failure_ratio)(s.send_failure_draws))
        return refuse(s.send_failure_status, "Relay vorübergehend gestört");
    ++s.accepted_sends;
    // The recipient need not be listed in the directory; its mailbox comes into being with the
    // first message.
    auto& box = s.mailboxes[*recipient];
    box.push_back(TestRelay::Entry{new_uuid_v4(), sender, *payload, s.clock()});
    // The copy has an id of its own, so the client sees two entries with one payload and has to
    // acknowledge each. `accepted_sends` still counts one.
    if (s.duplicate_sends) box.push_back(TestRelay::Entry{new_uuid_v4(), sender, *payload, s.clock()});
    return http::Response::json(200, json::ok_body());
}

// The fingerprint of a signed fetch or ack, or the refusal.
std::expected<std::string, http::Response> signed_caller(Shared& s, const json::Value::Object& body,
                                                         std::string_view verb) {
    const auto fingerprint = text_member(body, "fingerprint");
    const auto sig = text_member(body, "signature_hex");
    const auto ts = integer_member(body, "ts");
    if (!fingerprint || !sig || !ts) return std::unexpected(refuse(400, "Feld fehlt"));
    std::string ed25519_hex;
    {
        // The key is copied out so that the signature is checked without the mutex, and the caller
        // can lock it afterwards; a std::mutex must not be locked twice by one thread.
        std::lock_guard lock(s.mutex);
        const auto it = s.directory.find(*fingerprint);
        if (it == s.directory.end()) return std::unexpected(refuse(401, "unbekannter Teilnehmer"));
        ed25519_hex = it->second.ed25519_hex;
    }
    // Up to 300 seconds either way by the relay's clock, limits included: at 1000 it takes 700 to
    // 1300. `set_clock_offset` moves this window.
    if (*ts < s.clock() - 300 || *ts > s.clock() + 300) return std::unexpected(refuse(401, "Zeitstempel abgelaufen"));
    // The verb is part of the signed text, so a signature made for a fetch does not pass for an
    // ack.
    if (!signature_valid(ed25519_hex, *sig, std::string(verb) + ":" + *fingerprint + ":" + std::to_string(*ts)))
        return std::unexpected(refuse(401, "ungültige Signatur"));
    return *fingerprint;
}

// Reading removes nothing: the same entries come with each fetch until an ack or the test takes
// them away. A caller without messages gets an empty array.
http::Response fetch(Shared& s, http::Request& req) {
    if (auto canned = before(s, "/relay/fetch", req.body)) return std::move(*canned);
    const auto body = body_object(req.body);
    if (!body) return refuse(400, "ungültiger Inhalt");
    auto caller = signed_caller(s, *body, "fetch");
    if (!caller) return caller.error();
    json::Value::Array entries;
    std::lock_guard lock(s.mutex);
    for (const auto& e : s.mailboxes[*caller]) {
        json::Value::Object o;
        json::put_text_entry(o, "id", e.id);
        json::put_text_entry(o, "sender_fingerprint", e.sender_fingerprint);
        json::put_text_entry(o, "payload_hex", e.payload_hex);
        json::put_i64_entry(o, "created_at", e.created_at);
        entries.emplace_back(std::move(o));
    }
    return http::Response::json(200, json::to_text(json::Value(std::move(entries))));
}

http::Response ack(Shared& s, http::Request& req) {
    if (auto canned = before(s, "/relay/ack", req.body)) return std::move(*canned);
    const auto body = body_object(req.body);
    if (!body) return refuse(400, "ungültiger Inhalt");
    auto caller = signed_caller(s, *body, "ack");
    if (!caller) return caller.error();
    const auto ids = body->find("ids");
    if (ids == body->end() || !ids->second.is_array()) return refuse(400, "Feld fehlt");
    std::lock_guard lock(s.mutex);
    // Comes after all the checks, so a bad ack is still refused; a good one is confirmed but its
    // messages stay and are delivered again.
    if (s.drop_acks) return http::Response::json(200, json::ok_body());
    auto& box = s.mailboxes[*caller];
    // Only the caller's own mailbox is searched. Unknown ids and entries that are not strings are
    // passed over, so repeating an ack succeeds too.
    for (const auto& id : ids->second.as_array()) {
        if (!id.is_string()) continue;
        std::erase_if(box, [&](const TestRelay::Entry& e) { return e.id == id.as_string(); });
    }
    return http::Response::json(200, json::ok_body());
}

http::Response lookup(Shared& s, http::Request& req) {
    const std::string& fingerprint = req.path_params.at(0);
    // Calls are noted under the path without the fingerprint, so one count and one canned reply
    // cover the lookups of all participants; the fingerprint is kept as the last request.
    if (auto canned = before(s, "/relay/directory", fingerprint)) return std::move(*canned);
    std::lock_guard lock(s.mutex);
    const auto it = s.directory.find(fingerprint);
    if (it == s.directory.end()) return refuse(404, "nicht gefunden");
    json::Value::Object o;
    json::put_text_entry(o, "name", it->second.name);
    json::put_text_entry(o, "org_type", it->second.org_type);
    json::put_text_entry(o, "x25519_hex", it->second.x25519_hex);
    json::put_text_entry(o, "ed25519_hex", it->second.ed25519_hex);
    return http::Response::json(200, json::to_text(json::Value(std::move(o))));
}

}  // namespace

TestRelay::TestRelay(std::string path_prefix) : TestRelay(Options{std::move(path_prefix), {}}) {}

TestRelay::TestRelay(Options options) : shared_(std::make_shared<Shared>()), options_(std::move(options)) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
    if (!options_.tls_dir.empty()) {
        auto ctx = load_or_create_tls_config(options_.tls_dir);
        if (!ctx) {
            // A constructor cannot return an error, so the test is marked as failed and the relay
            // is left without a server.
            ADD_FAILURE() << "Test-Relay: " << ctx.error().message;
            return;
        }
        tls_ = *ctx;
    }
    // Port 0 lets the system choose a free port, which `listen` then records for `restart`.
    listen(0);
}

void TestRelay::listen(int port) {
    auto factory = [shared = shared_, prefix = options_.path_prefix] {
        http::Router router;
        auto route = [&](std::string method, std::string pattern, bool json_body,
                         http::Response (*handler)(Shared&, http::Request&),
                         std::size_t limit = http::kDefaultJsonLimit) {
            // Each route's closure holds the shared_ptr, so the state lives as long as a handler
            // can run.
            router.add({std::move(method), std::move(pattern), json_body, limit,
                        [shared, handler](http::Request& req) { return handler(*shared, req); }});
        };
        route("POST", "/relay/publish", true, publish);
        // A sealed 15 MiB file travels as hex inside hex: about 63 MB.
        route("POST", "/relay/send", true, send, 80 * 1024 * 1024);
        route("POST", "/relay/fetch", true, fetch);
        route("POST", "/relay/ack", true, ack);
        route("GET", "/relay/directory/{fingerprint}", false, lookup);
        http::App app{http::build_cors_policy(false, {}), std::move(router)};
        app.path_prefix = prefix;
        return app;
    };
    // Enough workers that a delayed reply does not hold up the others. The
    // relay service it stands in for answers a mailbox of any size, so the
    // tests of a client that refuses an oversized reply get one to refuse.
    http::ConnectionLimits limits;
    // 4 GiB; the cast comes before the shift because 4 << 30 does not fit in an int.
    limits.reply_memory_bytes = std::size_t{4} << 30;
    auto bound = http::Server::bind(http::ListenConfig{"127.0.0.1:" + std::to_string(port), tls_, 6, limits},
                                    std::move(factory));
    if (!bound) {
        ADD_FAILURE() << "Test-Relay: " << bound.error().message;
        return;
    }
    server_ = std::move(*bound);
    port_ = server_->port();
    server_->start();
}

TestRelay::~TestRelay() { stop(); }

// Ends the waits before it ends the server: a worker sitting in a delay or a held send would
// otherwise keep `wait` from returning. Calling it again does nothing.
void TestRelay::stop() {
    if (!server_) return;
    {
        // Released before the server is waited for, since the woken workers need the mutex to go
        // on.
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    server_->stop();
    server_->wait();
    server_.reset();  // its workers go, and with them every open connection
    std::lock_guard lock(shared_->mutex);
    // Reset only once the workers are gone; left set, it would cut short each delay and hold after
    // a restart.
    shared_->stopping = false;
}

// Takes the old port again, so a URL handed out earlier stays good. Does nothing while the relay
// runs.
void TestRelay::restart() {
    if (server_) return;
    listen(port_);
}

std::string TestRelay::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + options_.path_prefix;
}

std::filesystem::path TestRelay::ca_file() const { return options_.tls_dir / kTlsCertFile; }

// Holds for requests that arrive from now on; one already waiting keeps its old delay.
void TestRelay::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(shared_->mutex);
    shared_->delay = delay;
}

void TestRelay::set_duplicate_sends(bool on) {
    std::lock_guard lock(shared_->mutex);
    shared_->duplicate_sends = on;
}

void TestRelay::set_drop_acks(bool on) {
    std::lock_guard lock(shared_->mutex);
    shared_->drop_acks = on;
}

// `ratio` is a probability from 0 (none) to 1 (every send that passes the checks).
void TestRelay::set_send_failures(double ratio, int status) {
    std::lock_guard lock(shared_->mutex);
    shared_->send_failure_ratio = ratio;
    shared_->send_failure_status = status;
}

void TestRelay::script_sends(std::vector<std::optional<Refusal>> answers) {
    std::lock_guard lock(shared_->mutex);
    // Replaces what is left of an earlier script instead of adding to it.
    shared_->scripted_sends.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void TestRelay::hold_sends() {
    std::lock_guard lock(shared_->mutex);
    shared_->holding_sends = true;
}

// Lets go the sends now waiting and stops holding later ones. Those let go still meet the script
// and the checks in `send`.
void TestRelay::release_sends() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->holding_sends = false;
    }
    shared_->wake.notify_all();
}

std::vector<TestRelay::HeldSend> TestRelay::held_sends() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<HeldSend> sends;
    // A released entry stays in the list until its worker wakes and erases it, so it is left out
    // here.
    for (const auto& h : shared_->held)
        if (!h.released) sends.push_back(h.send);
    return sends;
}

// Lets one send go while the others keep waiting. Without a refusal it continues through `send` as
// usual; a number that is not held has no effect.
void TestRelay::release_send(std::uint64_t number, std::optional<Refusal> refusal) {
    {
        std::lock_guard lock(shared_->mutex);
        for (auto& h : shared_->held) {
            if (h.send.number != number) continue;
            h.released = true;
            h.refusal = std::move(refusal);
        }
    }
    // All waiters share one condition variable, so waking a single one might reach the wrong send.
    shared_->wake.notify_all();
}

std::uint64_t TestRelay::accepted_sends() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->accepted_sends;
}

std::vector<TestRelay::Entry> TestRelay::take_mailbox(const std::string& fingerprint) {
    std::lock_guard lock(shared_->mutex);
    // Empties the mailbox in the same locked step, so no message arriving meanwhile is lost
    // between reading and clearing.
    return std::exchange(shared_->mailboxes[fingerprint], {});
}

void TestRelay::set_clock_offset(std::chrono::seconds offset) {
    std::lock_guard lock(shared_->mutex);
    shared_->clock_offset = offset;
}

// Counts requests answered with a canned reply too, since `before` counts first.
std::uint64_t TestRelay::calls(const std::string& path) const {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->calls.find(path);
    return it == shared_->calls.end() ? 0 : it->second;
}

void TestRelay::answer_with(const std::string& path, int status, std::string body, std::string content_type) {
    std::lock_guard lock(shared_->mutex);
    shared_->canned[path] = Shared::Canned{status, std::move(body), std::move(content_type)};
}

void TestRelay::clear_answers() {
    std::lock_guard lock(shared_->mutex);
    shared_->canned.clear();
}

// Puts a message straight into a mailbox, past the checks, holds and failures of `send`; payload
// and sender may be anything, and `accepted_sends` does not change.
void TestRelay::deposit(const std::string& fingerprint, std::string payload_hex, std::string sender_fingerprint) {
    std::lock_guard lock(shared_->mutex);
    shared_->mailboxes[fingerprint].push_back(
        Entry{new_uuid_v4(), std::move(sender_fingerprint), std::move(payload_hex), shared_->clock()});
}

std::vector<TestRelay::Entry> TestRelay::mailbox(const std::string& fingerprint) const {
    std::lock_guard lock(shared_->mutex);
    // Uses `find`, as looking must not create a mailbox; the result is a copy that later sends do
    // not change.
    const auto it = shared_->mailboxes.find(fingerprint);
    return it == shared_->mailboxes.end() ? std::vector<Entry>{} : it->second;
}

std::optional<TestRelay::Listing> TestRelay::listing(const std::string& fingerprint) const {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->directory.find(fingerprint);
    if (it == shared_->directory.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> TestRelay::last_request(const std::string& path) const {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->last_requests.find(path);
    if (it == shared_->last_requests.end()) return std::nullopt;
    return it->second;
}

// The stub's reply, shared between its workers and the test and read afresh for each request.
struct RelayConfigStub::Shared {
    std::mutex mutex;
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

RelayConfigStub::RelayConfigStub(int status, std::string body, std::filesystem::path tls_dir)
    : shared_(std::make_shared<Shared>()), tls_dir_(std::move(tls_dir)) {
    shared_->status = status;
    shared_->body = std::move(body);
    // Stays null without a directory for the certificate, and the stub then speaks plain HTTP.
    std::shared_ptr<SSL_CTX> tls;
    if (!tls_dir_.empty()) {
        auto ctx = load_or_create_tls_config(tls_dir_);
        if (!ctx) {
            ADD_FAILURE() << "Konfigurations-Stub: " << ctx.error().message;
            return;
        }
        tls = *ctx;
    }
    auto factory = [shared = shared_] {
        http::Router router;
        router.add({"GET", "/relay.json", false, http::kDefaultJsonLimit, [shared](http::Request&) {
                        std::chrono::milliseconds delay;
                        http::Response res;
                        {
                            std::lock_guard lock(shared->mutex);
                            delay = shared->delay;
                            res = http::Response::json(shared->status, shared->body);
                        }
                        // Slept outside the lock, so the test can change the reply meanwhile; the
                        // waiting request still gives the one it picked before.
                        std::this_thread::sleep_for(delay);
                        return res;
                    }});
        http::App app{http::build_cors_policy(false, {}), std::move(router)};
        app.path_prefix = "";
        return app;
    };
    auto bound = http::Server::bind(http::ListenConfig{"127.0.0.1:0", tls, 2}, std::move(factory));
    if (!bound) {
        ADD_FAILURE() << "Konfigurations-Stub: " << bound.error().message;
        return;
    }
    server_ = std::move(*bound);
    server_->start();
}

RelayConfigStub::~RelayConfigStub() {
    // There is no server when the constructor gave up early.
    if (server_) {
        server_->stop();
        server_->wait();
    }
}

std::string RelayConfigStub::url() const {
    return std::string(tls_dir_.empty() ? "http" : "https") + "://127.0.0.1:" +
           std::to_string(server_ ? server_->port() : 0) + "/relay.json";
}

std::filesystem::path RelayConfigStub::ca_file() const { return tls_dir_ / kTlsCertFile; }

void RelayConfigStub::set_reply(int status, std::string body) {
    std::lock_guard lock(shared_->mutex);
    shared_->status = status;
    shared_->body = std::move(body);
}

void RelayConfigStub::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(shared_->mutex);
    shared_->delay = delay;
}

}  // namespace veltrano::testing
