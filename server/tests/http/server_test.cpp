/*
 * Runs real servers on loopback ports and checks their behaviour from the client side: protocol
 * and TLS negotiation, connection reuse, peer addresses, failing handlers, bind errors, shutdown
 * and limits on requests and replies. Most tests start a server from a factory that builds its
 * app, then send calls over HTTP/1.1 and HTTP/2 and compare status, headers and body. Where an
 * ordinary client is not enough, they use the openssl command or a raw socket that leaves its
 * reply unread. Tests that check log text install a log file before the server starts and reset
 * the log once the server's part is done.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/util/log.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;
using veltrano::testing::app_with;
using veltrano::testing::wait_until;
using namespace std::chrono_literals;

namespace {

// Patterns are given without the /api prefix that the requests in the tests carry.
Route get(std::string pattern, Handler h) {
    return Route{"GET", std::move(pattern), false, kDefaultJsonLimit, std::move(h)};
}

// Answers with the client address the server recorded. A missing address shows up as "none" in the
// body, so a failed comparison says what went wrong.
Route peer_route() {
    return get("/peer", [](Request& req) { return Response::text(200, req.peer_ip.value_or("none")); });
}

// A connection that sends one request and then reads nothing, with a
// receive buffer so small that the server's write of a large reply cannot
// finish.
class NonReader {
public:
    // The path is sent as given, so callers must include /api. The request goes out in plain HTTP,
    // which means the server must run without TLS.
    NonReader(std::uint16_t port, const std::string& path)
        : fd_(veltrano::testing::connect_loopback(port, {.receive_buffer = 4096})) {
        // A failed connect or send does not throw but leaves ok() false, so a test must check ok()
        // before it relies on the held reply.
        ok_ = fd_ >= 0 && veltrano::testing::send_all(fd_, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // The close is how the server learns that this reader is gone, so the end of the object's
    // scope decides when a held reply can be dropped.
    ~NonReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Whether the reply's first bytes arrived within `timeout`, left unread:
    // the server has built the reply and holds it for this reader.
    bool reply_arrived(std::chrono::milliseconds timeout) const {
        // poll only reports that data is there and takes none of it, so the reply stays unread and
        // the server stays blocked on it.
        pollfd p{fd_, POLLIN, 0};
        // A timeout returns 0 and an error returns -1, and both count as not arrived. POLLIN is
        // tested as well because poll also returns 1 for a descriptor that has only an error or
        // hang-up to report.
        return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 && (p.revents & POLLIN) != 0;
    }
    // The status line of the reply, read at last.
    std::string status_line() { return veltrano::testing::status_line(veltrano::testing::read_head(fd_)); }

private:
    // Owned by this object; negative when the connection could not be made, in which case nothing
    // is sent or closed.
    int fd_;
    bool ok_ = false;
};

}  // namespace

// The curl client shows that both protocols are served. The openssl runs then fix the TLS version
// and the protocol choice from outside, which the first loop does not check.
TEST(Server, SpeaksHttp11AndHttp2OverTls13Only) {
    RunningServer server([] { return app_with({peer_route()}); });
    for (const bool h2 : {false, true}) {
        Client client(veltrano::testing::test_tls().cert());
        Call call{"GET", server.url("/api/peer")};
        call.http2 = h2;
        const auto reply = client.call(call);
        ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.http_version, h2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
    }

    // Each run below adds its own options to this command. Input from /dev/null makes s_client end
    // after the handshake instead of waiting for typing, and 2>&1 puts its error text into the
    // output that a failed check prints.
    const std::string connect = fmt::format("openssl s_client -connect 127.0.0.1:{} -servername localhost", server.port());
    // The client allows nothing but TLS 1.2, so the handshake must fail and the command must exit
    // with a non-zero status.
    const auto tls12 = veltrano::testing::run_command(connect + " -tls1_2 </dev/null 2>&1");
    EXPECT_NE(tls12.first, 0) << tls12.second;
    // The client offers both protocols and the server must pick h2.
    const auto tls13 = veltrano::testing::run_command(connect + " -tls1_3 -alpn h2,http/1.1 </dev/null 2>&1");
    EXPECT_EQ(tls13.first, 0) << tls13.second;
    EXPECT_NE(tls13.second.find("ALPN protocol: h2"), std::string::npos) << tls13.second;
    // With h2 left out of the offer, the server must settle on http/1.1 rather than refuse the
    // connection.
    const auto h1only = veltrano::testing::run_command(connect + " -tls1_3 -alpn http/1.1 </dev/null 2>&1");
    EXPECT_NE(h1only.second.find("ALPN protocol: http/1.1"), std::string::npos) << h1only.second;
}

// The same client makes both calls: the first opens one connection and the second must open none,
// on either protocol.
TEST(Server, KeepsConnectionsAlive) {
    RunningServer server([] { return app_with({peer_route()}); });
    for (const bool h2 : {false, true}) {
        Client client(veltrano::testing::test_tls().cert());
        Call call{"GET", server.url("/api/peer")};
        call.http2 = h2;
        const auto first = client.call(call);
        const auto second = client.call(call);
        EXPECT_EQ(first.new_connections, 1);
        EXPECT_EQ(second.new_connections, 0) << (h2 ? "h2" : "h1");
        EXPECT_EQ(second.status, 200);
    }
}

TEST(Server, PeerAddressAsText) {
    RunningServer v4([] { return app_with({peer_route()}); });
    Client client(veltrano::testing::test_tls().cert());
    // The address is written out rather than left to name resolution, so the connection is certain
    // to arrive over IPv4.
    auto reply = client.call(Call{"GET", fmt::format("https://127.0.0.1:{}/api/peer", v4.port())});
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "127.0.0.1");

    // A dual-stack listener sees IPv4 clients as IPv4-mapped addresses; they
    // are shown in their IPv4 form.
    auto dual = Server::bind(ListenConfig{"[::]:0", veltrano::testing::test_tls().ctx, 2},
                             [] { return app_with({peer_route()}); });
    // Failing to bind the IPv6 wildcard address is taken as a machine without IPv6. The IPv4
    // checks above have already run by then.
    if (!dual) GTEST_SKIP() << "no IPv6 on this machine: " << dual.error().message;
    (*dual)->start();
    reply = client.call(Call{"GET", fmt::format("https://127.0.0.1:{}/api/peer", (*dual)->port())});
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "127.0.0.1");
    Call v6{"GET", fmt::format("https://localhost:{}/api/peer", (*dual)->port())};
    // The entry has curl's form host:port:address. For port 8443 it reads localhost:8443:::1,
    // where the last three characters are the address, so localhost leads to IPv6 whatever the
    // machine's resolver says.
    v6.resolve = {fmt::format("localhost:{}:::1", (*dual)->port())};
    reply = client.call(v6);
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "::1");
    (*dual)->stop();
    (*dual)->wait();
}

// One handler throws a std::exception and the other a plain int, which a catch for std::exception
// alone would miss. Both must end in the same 500 with the JSON error body.
TEST(Server, ThrowingHandlerGives500AndWorkersKeepServing) {
    RunningServer server([] {
        return app_with({get("/boom", [](Request&) -> Response { throw std::runtime_error("kaputt"); }),
                         get("/boom-int", [](Request&) -> Response { throw 42; }), peer_route()});
    });
    Client client(veltrano::testing::test_tls().cert());
    // More calls than workers, on fresh connections, so every worker throws.
    for (int i = 0; i < 6; ++i) {
        for (const char* path : {"/api/boom", "/api/boom-int"}) {
            Client fresh(veltrano::testing::test_tls().cert());
            Call call{"GET", server.url(path)};
            // Even rounds use HTTP/1.1 and odd rounds HTTP/2, so each path throws three times on
            // each protocol.
            call.http2 = i % 2 == 1;
            // The origin is sent to check that an error reply still carries the CORS header,
            // without which a browser would hide the 500 from the page's script.
            call.headers = {"Origin: http://localhost:5174"};
            const auto reply = fresh.call(call);
            ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body, R"({"error":"interner Serverfehler"})");
            EXPECT_EQ(reply.header("content-type"), "application/json");
            EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:5174");
        }
        // This client lives through all six rounds, so it shows after each pair of exceptions that
        // ordinary requests are still answered.
        const auto ok = client.call(Call{"GET", server.url("/api/peer")});
        EXPECT_EQ(ok.status, 200);
    }
}

TEST(Server, AfterSendRunsOnceTheReplyIsOut) {
    // Declared before the server, as is the promise, because the handlers keep a reference to the
    // counter and may use it until the server is gone.
    std::atomic<int> ran{0};
    std::promise<void> release;
    // Shared so that both after_send callbacks can wait on their own copy and a single set_value
    // releases them together.
    std::shared_future<void> released = release.get_future().share();
    RunningServer server([&ran, released] {
        return app_with({get("/change", [&ran, released](Request&) {
            Response res = Response::json(200, R"({"ok":true})");
            // Blocks until the test has its reply: had the reply waited for
            // this, the call would time out.
            res.after_send = [&ran, released] {
                // The limit matters when the test ends early at a failed ASSERT and never reaches
                // set_value: the worker then comes free after ten seconds instead of hanging.
                released.wait_for(std::chrono::seconds(10));
                ++ran;
            };
            return res;
        })});
    });
    for (const bool h2 : {false, true}) {
        // A connection of its own each: the worker that holds the first one
        // is busy with its after_send.
        Client client(veltrano::testing::test_tls().cert());
        Call call{"GET", server.url("/api/change")};
        call.http2 = h2;
        // Shorter than the ten seconds that after_send may block, so a reply held back by it would
        // show up as a curl timeout and not merely as a slow pass.
        call.timeout_ms = 5000;
        const auto reply = client.call(call);
        ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.body, R"({"ok":true})");
    }
    release.set_value();
    // Waiting for at least two, then comparing with exactly two, lets a surplus run fail at once
    // instead of using up the whole timeout.
    wait_until(5s, [&] { return ran.load() >= 2; });
    EXPECT_EQ(ran.load(), 2);
}

// Bind hands back its failure as a value instead of throwing. The first server stays alive through
// the test so that its port remains taken.
TEST(Server, BindErrorsAreReported) {
    RunningServer first([] { return app_with({}); });
    const auto taken = Server::bind(ListenConfig{fmt::format("127.0.0.1:{}", first.port()), nullptr, 1},
                                    [] { return app_with({}); });
    ASSERT_FALSE(taken);
    // The message must name the port, so that whoever starts the server can tell which address was
    // in use.
    EXPECT_NE(taken.error().message.find(std::to_string(first.port())), std::string::npos) << taken.error().message;
    // The cases are no port part at all, a port that is not a number, one above the largest
    // possible port 65535, and an empty one.
    for (const char* bad : {"nonsense", "127.0.0.1:notaport", "127.0.0.1:99999", "127.0.0.1:"}) {
        const auto r = Server::bind(ListenConfig{bad, nullptr, 1}, [] { return app_with({}); });
        EXPECT_FALSE(r) << bad;
    }
}

// Apart from the answer itself, this shows that the peer address is also filled in on connections
// without TLS.
TEST(Server, PlainHttpWhenNoTlsContext) {
    RunningServer server([] { return app_with({peer_route()}); }, false);
    Client client(veltrano::testing::test_tls().cert());
    const auto reply = client.call(Call{"GET", server.url("/api/peer")});
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "127.0.0.1");
}

TEST(Server, StopsOnStopAndOnSigterm) {
    auto bound = Server::bind(ListenConfig{"127.0.0.1:0", nullptr, 2}, [] { return app_with({}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();
    // wait blocks the calling thread, so stop has to come from another one. It may run before or
    // during the wait, and wait must return in both cases.
    std::thread stopper([&] { server.stop(); });
    server.wait();
    // A std::thread that is still joinable when destroyed ends the whole process, so the join must
    // come before the end of the test.
    stopper.join();

    auto again = Server::bind(ListenConfig{"127.0.0.1:0", nullptr, 2}, [] { return app_with({}); });
    ASSERT_TRUE(again);
    (*again)->start();
    // The signal goes to the test process itself. It must follow start, since by default SIGTERM
    // would end the process unless the server has taken over its handling.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    (*again)->wait();
}

// Binding succeeds even with this policy, because the refusal comes only when the workers start.
// The test therefore looks for the result in the log rather than in an error from bind.
TEST(Server, WorkersRefuseAnInvalidCorsPolicy) {
    veltrano::testing::TempDir dir;
    ASSERT_TRUE(log::install_log_file(dir / "kernhalle.log", "info"));
    auto bound = Server::bind(ListenConfig{"127.0.0.1:0", nullptr, 2},
                              [] { return App{build_cors_policy(false, {"*"}), Router{}}; });
    ASSERT_TRUE(bound);
    (*bound)->start();
    (*bound)->wait();  // no worker could start: the server ends by itself
    log::reset();
    const std::string text = veltrano::testing::read_file(dir / "kernhalle.log");
    // Two entries are expected: the reason, from the CORS check, and the consequence, that a
    // worker could not start.
    EXPECT_NE(text.find("ERROR veltrano_backend::cors] Platzhalter '*'"), std::string::npos) << text;
    EXPECT_NE(text.find("can not start worker: "), std::string::npos) << text;
}

// The two header sizes bracket the limit: a value of 40,960 bytes is refused with 431, while one
// of 8,192 bytes is served. Lowering the limit below the second or raising it above the first
// breaks the test.
TEST(Server, OversizedRequestHeadIsRefused) {
    RunningServer server([] { return app_with({peer_route()}); });
    Client client(veltrano::testing::test_tls().cert());
    Call call{"GET", server.url("/api/peer")};
    call.headers = {"X-Gross: " + std::string(40 * 1024, 'a')};
    auto reply = client.call(call);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 431);

    // Assigning the list replaces the large header; adding to it would send both and be refused
    // again.
    call.headers = {"X-Klein: " + std::string(8 * 1024, 'a')};
    reply = client.call(call);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 200);
}

// A header value longer than either protocol can carry (Beast's fields and
// nghttp2's header block both end near 64 KiB): the client gets the 500 in
// its place on the same connection, which goes on serving, and the log
// names the failure once per reply.
TEST(Server, AReplyThatCannotBeSentIsAnsweredWith500AndLoggedOnce) {
    veltrano::testing::TempDir dir;
    ASSERT_TRUE(log::install_log_file(dir / "test.log", "info"));
    RunningServer server([] {
        return app_with({get("/lang",
                             [](Request&) {
                                 Response r = Response::text(200, "gross");
                                 // 70,000 bytes is above 64 KiB, which is 65,536, so the value
                                 // alone is too long whatever else the head contains.
                                 r.headers.push_back({"x-lang", std::string(70'000, 'a')});
                                 return r;
                             }),
                         get("/kurz", [](Request&) { return Response::text(200, "kurz"); })});
    });
    for (const bool h2 : {false, true}) {
        SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
        Client client(veltrano::testing::test_tls().cert());
        Call call{"GET", server.url("/api/lang")};
        call.http2 = h2;
        const auto reply = client.call(call);
        ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.http_version, h2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.body, R"({"error":"interner Serverfehler"})");
        // The 500 is a fresh reply: the header that caused the failure must not appear in it, not
        // even shortened.
        EXPECT_FALSE(reply.header("x-lang"));

        // Only the URL changes, so the follow-up uses the same protocol and can reuse the
        // connection that carried the 500.
        call.url = server.url("/api/kurz");
        const auto next = client.call(call);
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, "kurz");
        // Zero new connections proves that the failed reply did not cost the client its
        // connection.
        EXPECT_EQ(next.new_connections, 0);
    }
    const std::string logged = veltrano::testing::read_file(dir / "test.log");
    log::reset();
    // One failing request was made per protocol, so two entries mean one each. A second entry for
    // the same failure would raise the count.
    EXPECT_EQ(veltrano::testing::occurrences(logged, "Antwort auf GET /api/lang kann nicht gesendet werden"), 2u)
        << logged;
}

// Replies of 6 MiB under a reply budget of 10 MiB: while one client does not
// read its reply, a second large reply gets 503 and a small one its answer;
// once the first client is gone, the budget is whole again.
TEST(Server, RepliesNotTakenShareOneBudget) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    constexpr std::size_t kMiB = 1024 * 1024;
    // Two large replies need 12 MiB and do not fit into 10, while one of them leaves 4 MiB, plenty
    // for the small reply.
    cfg.limits.reply_memory_bytes = 10 * kMiB;
    auto bound = Server::bind(cfg, [] {
        return app_with({get("/gross", [](Request&) { return Response::text(200, std::string(6 * kMiB, 'x')); }),
                         get("/klein", [](Request&) { return Response::text(200, "klein"); })});
    });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    Client client(veltrano::testing::test_tls().cert());

    {
        NonReader held(server.port(), "/api/gross");
        ASSERT_TRUE(held.ok());
        // The held reply must be built before the next request goes out. Otherwise the second
        // large reply could claim the budget first and the 503 would go to the wrong client.
        ASSERT_TRUE(held.reply_arrived(10s));
        const auto refused = client.call(Call{"GET", base + "/api/gross"});
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, R"({"error":"Server ausgelastet, bitte später erneut versuchen"})");
        const auto small = client.call(Call{"GET", base + "/api/klein"});
        EXPECT_EQ(small.status, 200);
        EXPECT_EQ(small.body, "klein");
        // Shows that the held request was itself accepted and not refused. The connection is
        // closed right after this, with most of the body still unread.
        EXPECT_EQ(held.status_line(), "HTTP/1.1 200 OK");
    }
    // The server gives the held reply's memory back once it sees the close.
    veltrano::testing::Reply after;
    // The moment the server notices the close is not fixed, so the call is repeated while it gets
    // 503. Any other status ends the loop, and the checks below then judge the last reply.
    wait_until(10s, [&] {
        after = client.call(Call{"GET", base + "/api/gross"});
        return after.status != 503;
    });
    EXPECT_EQ(after.status, 200);
    // The full 6,291,456 bytes must arrive, so a reply cut short would not pass on its status
    // alone.
    EXPECT_EQ(after.body.size(), 6 * kMiB);
    server.stop();
    server.wait();
}
