// The reply side of the HTTP layer: a reply that cannot go on the wire is
// still answered (500 with the JSON error body, logged once) on either
// protocol, and replies that clients do not read stay within the reply
// budget: one that does not fit is answered 503, and the budget comes back
// once a held reply is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/http/budget.hpp"
#include "core/util/log.hpp"
#include "support/temp_dir.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using namespace std::chrono_literals;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::read_file;
using veltrano::testing::RunningServer;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

App app_with(std::vector<Route> routes) {
    Router router;
    for (auto& r : routes) router.add(std::move(r));
    return App{build_cors_policy(false, {}), std::move(router)};
}

Route get(std::string pattern, Handler h) {
    return Route{"GET", std::move(pattern), false, kDefaultJsonLimit, std::move(h)};
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A connection that sends one request and then reads nothing, with a
// receive buffer so small that the server's write of a large reply cannot
// finish.
class NonReader {
public:
    NonReader(std::uint16_t port, const std::string& path) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~NonReader() { ::close(fd_); }
    bool ok() const { return ok_; }
    // The status line of the reply, read at last.
    std::string status_line() {
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        char buf[512];
        while (in.find("\r\n") == std::string::npos) {
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return in.substr(0, in.find("\r\n"));
    }

private:
    int fd_;
    bool ok_ = false;
};

}  // namespace

// A header value longer than either protocol can carry (Beast's fields and
// nghttp2's header block both end near 64 KiB): the client gets the 500 in
// its place on the same connection, which goes on serving, and the log
// names the failure once per reply.
TEST(Replies, AReplyThatCannotBeSentIsAnsweredWith500AndLoggedOnce) {
    veltrano::testing::TempDir dir;
    ASSERT_TRUE(log::install_log_file(dir.path() / "test.log", "info"));
    RunningServer server([] {
        return app_with({get("/lang",
                             [](Request&) {
                                 Response r = Response::text(200, "gross");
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
        EXPECT_FALSE(reply.header("x-lang"));

        call.url = server.url("/api/kurz");
        const auto next = client.call(call);
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, "kurz");
        EXPECT_EQ(next.new_connections, 0);
    }
    const std::string logged = read_file(dir.path() / "test.log");
    log::reset();
    EXPECT_EQ(count_of(logged, "Antwort auf GET /api/lang kann nicht gesendet werden"), 2u) << logged;
}

// Replies of 6 MiB under a reply budget of 10 MiB: while one client does not
// read its reply, a second large reply gets 503 and a small one its answer;
// once the first client is gone, the budget is whole again.
TEST(Replies, RepliesNotTakenShareOneBudget) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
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
        std::this_thread::sleep_for(300ms);  // its reply is built and waits for the reader
        const auto refused = client.call(Call{"GET", base + "/api/gross"});
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, "Server ausgelastet, bitte später erneut versuchen");
        const auto small = client.call(Call{"GET", base + "/api/klein"});
        EXPECT_EQ(small.status, 200);
        EXPECT_EQ(small.body, "klein");
        EXPECT_EQ(held.status_line(), "HTTP/1.1 200 OK");
    }
    std::this_thread::sleep_for(300ms);  // the server sees the close
    const auto after = client.call(Call{"GET", base + "/api/gross"});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body.size(), 6 * kMiB);
    server.stop();
    server.wait();
}
