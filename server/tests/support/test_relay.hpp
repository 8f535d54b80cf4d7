#pragma once
// An in-process relay service on 127.0.0.1 for tests that let servers talk to
// each other: one mailbox per fingerprint and a directory of published
// identities. It checks what a relay must: the publish signature over
// "publish:{name}:{org_type}:{x25519_hex}:{ed25519_hex}", and the fetch and
// ack signatures over "{fetch|ack}:{fingerprint}:{ts}" against the Ed25519
// key published for that fingerprint, with `ts` at most 300 seconds from the
// relay's clock. A refused call answers 401 with {"error": ...}. Send is not
// checked: the container carries its own signature; the sender fingerprint
// of a mailbox entry is computed from the container's head.
//
// It speaks plain HTTP, or HTTPS with a self-signed certificate for
// 127.0.0.1 that a server trusts through ORG_TEST_EXTRA_CA_FILE = `ca_file()`
// (certificate checks stay on).
//
// Faults for tests: a fixed reply per path or for every call, a delay before
// every reply, a share of sends refused at random, the next sends answered
// one by one as a test lists them (with a Retry-After if it likes), sends
// held unanswered until released (all at once, or one by one in any order),
// each accepted container stored twice,
// acknowledgements that remove nothing, a clock of its own, and stop/restart
// on the same port (mailboxes and directory survive). All members are safe
// to call from any thread.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http/server.hpp"

namespace veltrano::testing {

// How long a test waits for what crosses the relay between two servers: a
// pass of the sender's maintenance loop, the relay, a pass of the
// receiver's, each some seconds apart, with room for a busy machine.
inline constexpr std::chrono::seconds kRelayLimit{30};

class TestRelay {
public:
    struct Entry {
        std::string id;
        std::string sender_fingerprint;
        std::string payload_hex;
        std::int64_t created_at = 0;
    };
    struct Listing {
        std::string name;
        std::string org_type;
        std::string x25519_hex;
        std::string ed25519_hex;
    };
    struct Options {
        // Stands before every call's path ("" or e.g. "/basis"), as a relay
        // behind a path on a shared host would have it.
        std::string path_prefix;
        // HTTPS with a certificate made in this directory; empty: plain HTTP.
        std::filesystem::path tls_dir;
    };

    explicit TestRelay(std::string path_prefix = "");
    explicit TestRelay(Options options);
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    // "http(s)://127.0.0.1:{port}" and the path prefix, no trailing "/".
    std::string url() const;
    // 0 when the relay could not listen.
    int port() const { return port_; }
    // The PEM certificate that a client must trust (HTTPS only).
    std::filesystem::path ca_file() const;

    // Closes the port and every open connection; calls are refused until
    // restart(), which listens on the same port again.
    void stop();
    void restart();

    // `path` is the call's path ("/relay/publish", "/relay/directory" for
    // every lookup); "*" answers every call.
    void answer_with(const std::string& path, int status, std::string body,
                     std::string content_type = "application/json");
    void clear_answers();
    // Every reply waits this long first (zero: none).
    void set_delay(std::chrono::milliseconds delay);
    // Every accepted container lands twice in the mailbox, under two ids.
    void set_duplicate_sends(bool on);
    // Acknowledgements answer success and remove nothing.
    void set_drop_acks(bool on);
    // Each send is refused with `status` (and stores nothing) with the chance
    // `ratio`, drawn from a generator with a fixed seed; 0 ends it.
    void set_send_failures(double ratio, int status = 503);
    // A send refused as a busy relay refuses it; nothing is stored.
    struct Refusal {
        int status = 503;
        std::string error = "Relay vorübergehend gestört";
        std::optional<int> retry_after_seconds{};
    };
    // The next sends in the order they arrive: an entry refuses its send,
    // none lets it through to the other rules. Sends after the list are
    // answered as before. A new list replaces what is left of the old one.
    void script_sends(std::vector<std::optional<Refusal>> answers);
    // Sends wait unanswered from now until release_sends() (or stop()), so
    // that a sender's queue grows behind them.
    void hold_sends();
    void release_sends();
    // A send waiting so, numbered in the order the sends arrived.
    struct HeldSend {
        std::uint64_t number = 0;
        std::string payload_hex;
    };
    // The sends waiting at the moment, in the order they arrived.
    std::vector<HeldSend> held_sends() const;
    // Lets the held send `number` go on while the others wait: refused as
    // `refusal` says, or else answered as any send is.
    void release_send(std::uint64_t number, std::optional<Refusal> refusal = std::nullopt);
    // Sends that the relay accepted (and stored), since the start.
    std::uint64_t accepted_sends() const;
    // The relay's clock (time-stamp check, entry times) runs this far from
    // the real one.
    void set_clock_offset(std::chrono::seconds offset);

    // Puts an entry into a mailbox as it stands, without any check.
    void deposit(const std::string& fingerprint, std::string payload_hex, std::string sender_fingerprint = "");

    std::vector<Entry> mailbox(const std::string& fingerprint) const;
    // Empties a mailbox and hands over what it held, so that a test can put
    // entries back (deposit) in another order.
    std::vector<Entry> take_mailbox(const std::string& fingerprint);
    std::optional<Listing> listing(const std::string& fingerprint) const;
    // The body of the last request on `path` as it arrived; for a lookup the
    // decoded fingerprint segment.
    std::optional<std::string> last_request(const std::string& path) const;
    // Requests that reached `path` since the start.
    std::uint64_t calls(const std::string& path) const;

    struct Shared;

private:
    void listen(int port);

    std::shared_ptr<Shared> shared_;
    Options options_;
    std::shared_ptr<SSL_CTX> tls_;
    int port_ = 0;
    std::unique_ptr<http::Server> server_;
};

// The relay configuration document on 127.0.0.1: GET {url()} answers the
// given status and body, after an optional delay. HTTPS when `tls_dir` is
// given, trusted as above.
class RelayConfigStub {
public:
    RelayConfigStub(int status, std::string body, std::filesystem::path tls_dir = {});
    ~RelayConfigStub();
    RelayConfigStub(const RelayConfigStub&) = delete;
    RelayConfigStub& operator=(const RelayConfigStub&) = delete;

    std::string url() const;
    std::filesystem::path ca_file() const;
    void set_reply(int status, std::string body);
    void set_delay(std::chrono::milliseconds delay);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::filesystem::path tls_dir_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace veltrano::testing
