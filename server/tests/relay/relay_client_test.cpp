// The relay client against the in-process test relay over real sockets: the
// relay checks every signature with libsodium itself, and fixed replies of
// the relay drive the client's reading of statuses and bodies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"
#include "relay/relay_client.hpp"
#include "support/test_cost.hpp"
#include "support/test_relay.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace relay_client_test {

namespace {

using namespace veltrano;
using namespace veltrano::relay;
using keystore::OrgIdentity;
using veltrano::testing::TestRelay;

std::vector<std::uint8_t> bytes_from(std::string_view t) { return {t.begin(), t.end()}; }

// The keys of a compact JSON object's top level, in the order written.
std::vector<std::string> top_level_keys(const std::string& body) {
    // A key is a string at depth 1 that directly follows `{` or `,`; a string value follows `:`
    // and is passed over. `{"ids":["1","2"],"ts":5}` gives ids and ts, since the array's strings
    // sit at depth 2. A blank after a comma would hide the next key, so the body must be compact.
    std::vector<std::string> keys;
    int depth = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {  // skip over strings, keys included
            // Finds the closing quote; a backslash takes the character after it along, so an
            // escaped quote does not end the string.
            std::size_t j = i + 1;
            while (j < body.size() && body[j] != '"') j += body[j] == '\\' ? 2 : 1;
            // Depth 1 means a bracket was already read, so `body[i - 1]` exists here.
            if (depth == 1 && (body[i - 1] == '{' || body[i - 1] == ','))
                keys.push_back(body.substr(i + 1, j - i - 1));
            // Lands on the closing quote and the loop steps past it, so braces and commas inside
            // strings never touch the depth.
            i = j;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

// googletest builds this fixture anew for each test, so mailboxes, listings and fixed replies do
// not carry over. The fingerprints are computed from the identities, which must therefore be
// declared before them.
class RelayClient : public ::testing::Test {
protected:
    TestRelay relay;
    HttpClient client{std::chrono::seconds(10)};
    OrgIdentity a = keystore::generate_org_identity();
    OrgIdentity b = keystore::generate_org_identity();
    std::string a_fp = keystore::identity_fingerprint(a);
    std::string b_fp = keystore::identity_fingerprint(b);

    // Registers both identities with the relay. A fetch signed by an identity that was not
    // published is refused as "unbekannter Teilnehmer", so tests that use the mailbox call this
    // first.
    void publish_both() {
        ASSERT_TRUE(relay_publish(client, relay.url(), a, "Pflegedienst Sonnenschein", "service_provider"));
        ASSERT_TRUE(relay_publish(client, relay.url(), b, "Praxis Dr. Weber", "praxis"));
    }
    // The clock offset is set through a free function and not held by the fixture, so it is put
    // back here; this runs even when an ASSERT ended the test early.
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
};

// The name holds a colon and a blank so that the test also sees them survive signing, the JSON
// body and the lookup.
TEST_F(RelayClient, PublishThenLookup) {
    const auto fp = relay_publish(client, relay.url(), a, "Pflege: Nord", "service_provider");
    ASSERT_TRUE(fp) << fp.error().text();
    EXPECT_EQ(*fp, a_fp);
    const auto body = relay.last_request("/relay/publish");
    ASSERT_TRUE(body);
    // Compares the order as written, not just the set of keys: a body with the same keys in
    // another order fails.
    EXPECT_EQ(top_level_keys(*body),
              (std::vector<std::string>{"ed25519_hex", "name", "org_type", "signature_hex", "x25519_hex"}));
    // "Pflege:" has seven characters, so the name's blank lies seven behind its start; a blank
    // after an earlier comma or colon would be found first and fail this.
    EXPECT_EQ(body->find(' '), body->find("Pflege: Nord") + 7);  // compact: the only blank is the name's

    const auto found = relay_directory_lookup(client, relay.url(), a_fp);
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->name, "Pflege: Nord");
    EXPECT_EQ((*found)->org_type.text(), "service_provider");
    EXPECT_EQ((*found)->x25519, a.x25519_public);
    EXPECT_EQ((*found)->ed25519, a.ed25519_public);

    // B was not published here. An unknown fingerprint is a successful call with an empty
    // optional, not an error.
    const auto missing = relay_directory_lookup(client, relay.url(), b_fp);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

// One message goes the whole way: sealed by A, deposited, fetched by B, opened, acknowledged, and
// then gone from the mailbox.
TEST_F(RelayClient, SendThenFetchThenAck) {
    publish_both();
    const std::string plain = R"({"kind":"ping"})";
    const auto sealed = seal_message(a, b.x25519_public, bytes_from(plain));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(relay_send(client, relay.url(), b_fp, *sealed));
    EXPECT_EQ(top_level_keys(*relay.last_request("/relay/send")),
              (std::vector<std::string>{"payload_hex", "recipient_fingerprint"}));

    const auto fetched = relay_fetch(client, relay.url(), b);
    ASSERT_TRUE(fetched) << fetched.error().text();
    ASSERT_EQ(fetched->size(), 1u);
    const auto& entry = fetched->front();
    EXPECT_EQ(entry.sender_fingerprint, a_fp);
    // The relay hands the container on unchanged, as lower-case hex of the same bytes that were
    // sealed.
    EXPECT_EQ(entry.payload_hex, hex_lower(sealed_message_to_bytes(*sealed)));
    EXPECT_GT(entry.created_at, 0);
    const auto container = parse_sealed_message(*decode_hex(entry.payload_hex));
    ASSERT_TRUE(container);
    // Opening takes the sender's public keys, 64 bytes in all, besides the recipient's identity;
    // the span's fixed size makes that length part of the call.
    const auto a_keys = keystore::identity_public_keys(a);
    const auto opened = open_sealed_message(*container, b, std::span<const std::uint8_t, 64>(a_keys));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);

    const auto fetch_body = *relay.last_request("/relay/fetch");
    EXPECT_EQ(top_level_keys(fetch_body), (std::vector<std::string>{"fingerprint", "signature_hex", "ts"}));
    // The time stamp must be bare digits right before the closing brace: a JSON number, not a
    // string, and the last key.
    EXPECT_TRUE(std::regex_search(fetch_body, std::regex(R"("ts":[0-9]+\})"))) << fetch_body;

    ASSERT_TRUE(relay_ack(client, relay.url(), b, {entry.id}));
    EXPECT_EQ(top_level_keys(*relay.last_request("/relay/ack")),
              (std::vector<std::string>{"fingerprint", "ids", "signature_hex", "ts"}));
    // Looks into the relay directly first, then asks again through the client, so that an empty
    // fetch cannot hide a message the relay still keeps.
    EXPECT_TRUE(relay.mailbox(b_fp).empty());
    const auto again = relay_fetch(client, relay.url(), b);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST_F(RelayClient, SignedCallsWithAWrongKeyAreRefused) {
    publish_both();
    ASSERT_TRUE(relay_send(client, relay.url(), b_fp, *seal_message(a, b.x25519_public, bytes_from("x"))));
    // B's public keys and fingerprint, but A's signing key.
    OrgIdentity impostor = b;
    // Only the secret key is exchanged, so the relay knows the claimed participant and can refuse
    // solely because of the signature.
    impostor.ed25519_secret = a.ed25519_secret;

    const auto fetched = relay_fetch(client, relay.url(), impostor);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().text(), "Relay antwortete mit 401: ungültige Signatur");
    const auto acked = relay_ack(client, relay.url(), impostor, {relay.mailbox(b_fp).at(0).id});
    ASSERT_FALSE(acked);
    EXPECT_EQ(acked.error().text(), "Relay antwortete mit 401: ungültige Signatur");
    // The refused acknowledgement named a real message id, yet the message is still there: the
    // signature decides before anything is deleted.
    EXPECT_EQ(relay.mailbox(b_fp).size(), 1u);

    // An identity the relay has never seen gets a different text from a known one with a wrong
    // signature.
    const auto stranger = relay_fetch(client, relay.url(), keystore::generate_org_identity());
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().text(), "Relay antwortete mit 401: unbekannter Teilnehmer");
}

// Moves the clock the client stamps its requests with, while the relay's own clock stays put. If
// the client read the system clock directly, its time stamp would still fit and this fetch would
// succeed.
TEST_F(RelayClient, TimeStampComesFromTheServerClock) {
    publish_both();
    set_clock_offset(std::chrono::hours(1));
    const auto fetched = relay_fetch(client, relay.url(), b);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().text(), "Relay antwortete mit 401: Zeitstempel abgelaufen");
}

TEST_F(RelayClient, PublishReplies) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string expected;  // the fingerprint or the error text
    };
    // Success needs an object whose fingerprint is a string; other keys are ignored, and both 200
    // and 201 count. On a failure status the text is the `error` string if there is one, otherwise
    // the raw body, even when it is empty. The last case starts with a byte that is not valid
    // UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    const Case cases[] = {
        {201, R"({"fingerprint":"AB-CD","x":1})", "application/json", "AB-CD"},
        {200, R"({"fingerprint":5})", "application/json", "unerwartete Antwort vom Relay"},
        {200, "kein JSON", "text/plain", "unerwartete Antwort vom Relay"},
        {200, R"(["fingerprint"])", "application/json", "unerwartete Antwort vom Relay"},
        {500, R"({"error":"Speicher voll"})", "application/json", "Relay antwortete mit 500: Speicher voll"},
        {503, "Wartung bis 14 Uhr", "text/plain", "Relay antwortete mit 503: Wartung bis 14 Uhr"},
        {500, R"({"error":5})", "application/json", R"(Relay antwortete mit 500: {"error":5})"},
        {502, "", "", "Relay antwortete mit 502: "},
        {400, "\xff{\"error\":1}", "text/plain", "Relay antwortete mit 400: \xEF\xBF\xBD{\"error\":1}"},
    };
    for (const auto& c : cases) {
        // Replaces the reply set by the case before, so one relay serves the whole table.
        relay.answer_with("/relay/publish", c.status, c.body, c.content_type);
        const auto r = relay_publish(client, relay.url(), a, "N", "praxis");
        EXPECT_EQ(r ? *r : r.error().text(), c.expected) << c.status << " " << c.body;
    }
}

TEST_F(RelayClient, FetchReplies) {
    publish_both();
    struct Case {
        std::string body;
        // Zero entries and no value differ: `[]` is a valid empty mailbox, while an object around
        // the list is an error.
        std::optional<std::size_t> entries;  // none: unexpected reply
    };
    // An entry may be an object with its keys in any order, or an array of the four values in a
    // fixed order. One bad entry fails the whole reply: a missing, repeated or null field, or a
    // `created_at` that is not an integer. `1e3` is refused although its value is whole, and
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
    const Case cases[] = {
        {"[]", 0},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":"00","created_at":7,"extra":[1]}])", 1},
        {R"([["1","S","00",-7],{"created_at":1,"payload_hex":"","sender_fingerprint":"","id":""}])", 2},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":"00"}])", std::nullopt},
        {R"([{"id":"1","id":"2","sender_fingerprint":"S","payload_hex":"00","created_at":7}])", std::nullopt},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":null,"created_at":7}])", std::nullopt},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":"00","created_at":7.5}])", std::nullopt},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":"00","created_at":1e3}])", std::nullopt},
        {R"([{"id":"1","sender_fingerprint":"S","payload_hex":"00","created_at":9223372036854775808}])", std::nullopt},
        {R"({"entries":[]})", std::nullopt},
        {"[] x", std::nullopt},
    };
    for (const auto& c : cases) {
        relay.answer_with("/relay/fetch", 200, c.body);
        const auto r = relay_fetch(client, relay.url(), b);
        // Tests whether a count is present, not whether it is non-zero, so the empty list takes
        // this branch too.
        if (c.entries) {
            ASSERT_TRUE(r) << c.body << ": " << r.error().text();
            EXPECT_EQ(r->size(), *c.entries) << c.body;
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error().text(), "unerwartete Antwort vom Relay") << c.body;
        }
    }
    // Distinct values show which position of the array form feeds which field: id comes first and
    // `created_at` last, where a negative number is allowed.
    relay.answer_with("/relay/fetch", 200, R"([["e1","S","ab",-7]])");
    const auto r = relay_fetch(client, relay.url(), b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(0).id, "e1");
    EXPECT_EQ(r->at(0).created_at, -7);
}

// For these two calls a 2xx status alone is success; a body that is not JSON, or none at all, does
// no harm.
TEST_F(RelayClient, SendAndAckTakeAnySuccess) {
    publish_both();
    relay.answer_with("/relay/send", 202, "kein JSON", "text/plain");
    relay.answer_with("/relay/ack", 204, "");
    EXPECT_TRUE(relay_send(client, relay.url(), b_fp, *seal_message(a, b.x25519_public, bytes_from("x"))));
    EXPECT_TRUE(relay_ack(client, relay.url(), b, {"1", "2"}));
    // A fixed reply does not keep the relay from recording the request, so the body can still be
    // inspected. The ids keep the order they were given in.
    EXPECT_NE(relay.last_request("/relay/ack")->find(R"("ids":["1","2"])"), std::string::npos);

    // Takes the place of the 202 set above; a failure status still has its body read for the error
    // text.
    relay.answer_with("/relay/send", 413, R"({"error":"zu groß"})");
    const auto refused = relay_send(client, relay.url(), b_fp, *seal_message(a, b.x25519_public, bytes_from("x")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Relay antwortete mit 413: zu groß");
}

TEST_F(RelayClient, DirectoryReplies) {
    // 64 hex digits are the 32 bytes of one public key.
    const std::string key_hex(64, 'a');
    struct Case {
        int status;
        std::string body;
        std::string expected;  // "gefunden", "nicht gefunden" or the error text
    };
    // A 404 means not found even when its body is a perfectly good listing. With 200, object and
    // array form both count, and both keys must decode to 32 bytes: `substr(2)` leaves 62 digits,
    // or 31 bytes, and is refused, as are `zz` and a null name.
    const Case cases[] = {
        {404, R"({"name":"X","org_type":"praxis","x25519_hex":")" + key_hex + R"(","ed25519_hex":")" + key_hex + "\"}",
         "nicht gefunden"},
        {200, R"({"name":"X","org_type":"praxis","x25519_hex":")" + key_hex + R"(","ed25519_hex":")" + key_hex + "\"}",
         "gefunden"},
        {200, R"(["X","praxis",")" + key_hex + R"(",")" + key_hex + "\"]", "gefunden"},
        {200, R"({"name":"X","org_type":"praxis","x25519_hex":")" + key_hex.substr(2) + R"(","ed25519_hex":")" +
                  key_hex + "\"}",
         "unerwartete Antwort vom Relay"},
        {200, R"({"name":"X","org_type":"praxis","x25519_hex":")" + key_hex + R"(","ed25519_hex":"zz"})",
         "unerwartete Antwort vom Relay"},
        {200, R"({"name":null,"org_type":"praxis","x25519_hex":")" + key_hex + R"(","ed25519_hex":")" + key_hex +
                  "\"}",
         "unerwartete Antwort vom Relay"},
        {500, R"({"error":"Datenbank weg"})", "Relay antwortete mit 500: Datenbank weg"},
    };
    for (const auto& c : cases) {
        relay.answer_with("/relay/directory", c.status, c.body);
        const auto r = relay_directory_lookup(client, relay.url(), a_fp);
        // Folds the three outcomes into one string; the error is asked for first because only a
        // successful result has an optional to look into.
        const std::string got = !r ? r.error().text() : r->has_value() ? "gefunden" : "nicht gefunden";
        EXPECT_EQ(got, c.expected) << c.status << " " << c.body;
    }
}

// Unescaped, the slash would split the path, `?` would start a query and `#` a fragment, and the
// relay would see only "AB". It gets the whole text back after decoding. `=` may stand in a path
// segment and stays, and a fingerprint passes unchanged. Encoding works on UTF-8 bytes, so "ä"
// becomes two escapes.
TEST_F(RelayClient, LookupSendsTheFingerprintAsOneSegment) {
    const auto r = relay_directory_lookup(client, relay.url(), "AB/CD?x=1 #%");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(relay.last_request("/relay/directory"), "AB/CD?x=1 #%");
    EXPECT_EQ(percent_encode_segment("AB/CD?x=1 #%"), "AB%2FCD%3Fx=1%20%23%25");
    EXPECT_EQ(percent_encode_segment(a_fp), a_fp);
    EXPECT_EQ(percent_encode_segment("ä"), "%C3%A4");
}

// The client appends its own paths to the whole address, so a relay below a prefix works. One
// identity plays sender and recipient, which is enough to go through publish, send and fetch.
TEST(RelayClientAddress, PathPrefixStaysInFront) {
    TestRelay relay("/basis/v1");
    const HttpClient client(std::chrono::seconds(10));
    const auto a = keystore::generate_org_identity();
    ASSERT_TRUE(relay_publish(client, relay.url(), a, "N", "praxis"));
    const auto fp = keystore::identity_fingerprint(a);
    ASSERT_TRUE(relay_send(client, relay.url(), fp, *seal_message(a, a.x25519_public, bytes_from("selbst"))));
    const auto fetched = relay_fetch(client, relay.url(), a);
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->size(), 1u);
}

// A socket listening on a free loopback port; `receive_buffer` (0: the
// system's) is set before listening, so accepted connections keep it.
int listen_on_loopback(std::uint16_t& port, int receive_buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    // The port stays 0, which lets the kernel pick a free one; `getsockname` below then reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "listener";
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A listener that takes connections into its backlog but never answers.
class SilentListener {
public:
    // The kernel completes the handshake for a listening socket without an `accept`, so a client
    // connects, sends its request and then waits for a reply that does not come.
    SilentListener() : fd_(listen_on_loopback(port_)) {}
    ~SilentListener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    // Members are initialised in the order declared. With `fd_` first, this `= 0` would run
    // afterwards and wipe the port just stored.
    std::uint16_t port_ = 0;  // before fd_: the listener writes it
    int fd_ = -1;
};

TEST(RelayClientUnreachable, FailuresBeforeAReply) {
    const auto a = keystore::generate_org_identity();
    std::uint16_t closed_port = 0;
    {
        // Listening and closing again yields a port number on which nobody listens, so connecting
        // to it is refused.
        SilentListener gone;
        closed_port = gone.port();
    }
    const HttpClient client(std::chrono::seconds(10));
    // A refused connection and a text that is no address at all are reported as the same kind of
    // error.
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closed_port), std::string("kein url")}) {
        const auto r = relay_fetch(client, url, a);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, RelayClientError::Kind::Unreachable) << url;
        EXPECT_TRUE(r.error().text().starts_with("Relay nicht erreichbar: ")) << r.error().text();
        // Some reason must follow the prefix, whatever its wording.
        EXPECT_GT(r.error().text().size(), std::string("Relay nicht erreichbar: ").size());
    }

    // Here the connection succeeds and only the time-out of 300 ms can end the call; the bound of
    // five seconds leaves room for a busy machine.
    SilentListener silent;
    const HttpClient impatient(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    const auto r = relay_directory_lookup(impatient, "http://127.0.0.1:" + std::to_string(silent.port()), "AB");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("Relay nicht erreichbar: ")) << r.error().text();
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// A peer behind a slow line: it takes a request's body a piece every 10 ms,
// then keeps silent for `silence` (or until the caller hangs up) and answers.
// Its small receive buffer keeps the body from vanishing into the kernel.
class SlowPeer {
public:
    SlowPeer(std::size_t bytes_per_tick, std::chrono::milliseconds silence)
        : fd_(listen_on_loopback(port_, 16 * 1024)) {
        // Started in the body, once port and socket are set. The two parameters are captured by
        // value because the thread outlives the constructor call.
        thread_ = std::thread([this, bytes_per_tick, silence] { serve(bytes_per_tick, silence); });
    }
    ~SlowPeer() {
        ::shutdown(fd_, SHUT_RDWR);  // ends a pending accept
        // The thread may still use the socket, so it is joined before the descriptor is closed and
        // its number can be reused.
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // When the whole body was read (the epoch while it was not).
    std::chrono::steady_clock::time_point body_read() const { return body_read_.load(); }

private:
    // Serves a single connection. The head is read byte by byte so that no part of the body is
    // swallowed with it and the count from Content-Length stays exact.
    void serve(std::size_t bytes_per_tick, std::chrono::milliseconds silence) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char byte = 0;
        while (!head.ends_with("\r\n\r\n") && ::read(c, &byte, 1) == 1) head += byte;
        // The match holds iterators into `head`, so `head` must stay alive and unchanged until the
        // length has been taken from it.
        const std::smatch m = [&] {
            std::smatch found;
            std::regex_search(head, found, std::regex("Content-Length: (\\d+)", std::regex::icase));
            return found;
        }();
        std::size_t left = m.empty() ? 0 : std::stoul(m[1].str());
        std::vector<char> piece(bytes_per_tick);
        while (left > 0) {
            std::size_t tick = std::min(left, piece.size());
            // A read may return less than asked, so this repeats until the piece is full. On an
            // error or a closed connection it breaks before the subtraction, and the `tick` left
            // above zero ends the outer loop.
            for (ssize_t n = 0; tick > 0; tick -= static_cast<std::size_t>(n), left -= static_cast<std::size_t>(n)) {
                n = ::read(c, piece.data(), tick);
                if (n <= 0) break;
            }
            if (tick > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set only for a complete body, so a caller that hung up halfway leaves the epoch.
        if (left == 0) body_read_ = std::chrono::steady_clock::now();
        // The body has been read, so the socket becoming readable now means that the caller closed
        // it. A poll result of 0 means the silence ran out with the caller still waiting; with a
        // silence of 0 the answer goes out at once.
        pollfd hung_up{c, POLLIN | POLLRDHUP, 0};
        if (left == 0 && ::poll(&hung_up, 1, static_cast<int>(silence.count())) == 0) {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)!::write(c, reply.data(), reply.size());
        }
        ::close(c);
    }

    std::uint16_t port_ = 0;  // before fd_: the listener writes it
    int fd_ = -1;
    // Written by the serving thread and read by the test's, hence atomic.
    std::atomic<std::chrono::steady_clock::time_point> body_read_{};
    std::thread thread_;
};

// A container with a large file takes longer than the time-out to go over a
// slow line. The server's relay client gives up on silence, not on size: the
// container arrives, and a relay that takes it and then hangs is still given
// up a few seconds after the time-out (the client judges progress by the
// last seconds' average). A client bounded in total fails the container.
// Its slow peer must keep reading beside it.
TEST_COST(17, HOLDS_CORE);
TEST(RelayClientSlowLine, ABodyThatKeepsMovingOutlastsTheTimeOutAHangingRelayDoesNot) {
    const auto a = keystore::generate_org_identity();
    // Hex doubles the 4 MiB to 8 MiB. At 40 KiB per 10 ms that takes 205 pieces, about 2.05 s,
    // just past the time-out of two seconds.
    const auto sealed = seal_message(a, a.x25519_public, std::vector<std::uint8_t>(4 * 1024 * 1024, 7));
    ASSERT_TRUE(sealed);
    using enum HttpClient::Timeout;
    struct Case {
        HttpClient::Timeout kind;
        std::chrono::milliseconds silence;
        bool sent;
    } cases[] = {
        {without_progress, std::chrono::milliseconds(0), true},
        {without_progress, std::chrono::seconds(20), false},
        {total, std::chrono::milliseconds(0), false},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message: ten times the kind, plus one if the peer falls
        // silent.
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + int(c.silence.count() > 0));
        // About 8 MiB of hex at no more than 4 MiB/s, against a time-out of two seconds.
        SlowPeer relay(40 * 1024, c.silence);
        const HttpClient client(std::chrono::seconds(2), c.kind);
        const auto started = std::chrono::steady_clock::now();
        const auto r = relay_send(client, relay.url(), "AB", *sealed);
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(bool(r), c.sent) << (r ? std::string("gesendet") : r.error().text()) << " nach "
                                   << std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count()
                                   << " ms";
        if (r) {
            // Shows that the transfer really outlasted the time-out; a faster one would prove
            // nothing about it.
            EXPECT_GT(ended - started, std::chrono::seconds(2));
        } else {
            EXPECT_TRUE(r.error().text().starts_with("Relay nicht erreichbar: ")) << r.error().text();
        }
        if (!r && c.silence.count() > 0) {
            // The epoch would fail this, so it proves that the whole body arrived and that the
            // client gave up on the silence after it. Ten seconds is well short of the peer's 20,
            // so the end came from the client.
            ASSERT_GT(relay.body_read(), started);
            EXPECT_LT(ended - relay.body_read(), std::chrono::seconds(10));
        }
    }
}

}  // namespace

}  // namespace relay_client_test
