// The HTTP layer against clients that misbehave on purpose: broken framing,
// bodies held open to pin memory, bodies slow to decode, HTTP/2 streams kept
// alive by pings alone, handlers that wait for a lock while other requests
// must still be answered, handshakes left half-way, half-open connections
// past their caps and floods of idle connections at the connection cap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/budget.hpp"
#include "support/h2_client.hpp"
#include "support/h2_frames.hpp"
#include "support/raw_client.hpp"
#include "support/test_cost.hpp"
#include "support/wait.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using namespace std::chrono_literals;
using namespace veltrano::testing;

namespace {

// The server's end of the connection `fd` as the kernel's table of TCP
// sockets names it: its address, then the client's. Taken while `fd` is open.
std::pair<std::string, std::string> server_end(int fd) {
    sockaddr_in mine{};
    sockaddr_in peer{};
    socklen_t n = sizeof mine;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &n);
    n = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n);
    const auto name = [](const sockaddr_in& a) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
        return std::string(text);
    };
    return {name(peer), name(mine)};
}

// The state and unread bytes of the server's end `end`; none once it is gone.
struct EndState {
    unsigned state = 0;
    unsigned long unread = 0;
};
std::optional<EndState> end_state(const std::pair<std::string, std::string>& end) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue ...
        char local[32], remote[32];
        EndState s;
        unsigned long unsent = 0;
        if (std::sscanf(line.c_str(), " %*s %31s %31s %x %lx:%lx", local, remote, &s.state, &unsent, &s.unread) == 5 &&
            local == end.first && remote == end.second)
            return s;
    }
    return std::nullopt;
}

// Waits until the server has read everything sent on `fd`: none of it is
// left in this end's send queue nor unread at the server's end. What the
// server has read, it has taken from its memory budget.
bool read_by_server(int fd) {
    const auto end = server_end(fd);
    return wait_until(10s, [&] {
        int unsent = -1;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
        const auto s = end_state(end);
        return s && s->unread == 0;
    });
}

// Closes `fd` and waits until the server has closed its end too, and so given
// back what the connection held.
bool close_and_wait_for_server(int fd) {
    constexpr unsigned kEstablished = 0x01, kCloseWait = 0x08;
    const auto end = server_end(fd);
    ::close(fd);
    return wait_until(10s, [&] {
        const auto s = end_state(end);
        return !s || (s->state != kEstablished && s->state != kCloseWait);
    });
}

// Whether the server closes the connection within `wait`.
bool closed_within(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A zstd frame of `blocks` run-length blocks of 128 KiB blanks each.
std::string zstd_blanks(int blocks) {
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');                              // no content size, no checksum
    out.push_back(static_cast<char>((20 - 10) << 3));  // window 2^20
    constexpr std::uint32_t kBlock = 128 * 1024;
    for (int i = 0; i < blocks; ++i) {
        const std::uint32_t header = (i == blocks - 1 ? 1u : 0u) | (1u << 1) | (kBlock << 3);
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>((header >> (8 * b)) & 0xFF));
        out.push_back(' ');
    }
    return out;
}

// One chunk of `size` blanks with its size line.
std::string one_chunk(std::size_t size) {
    char line[20];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, ' ') + "\r\n";
}

Route echo_route() {
    return Route{"POST", "/echo", true, kDefaultJsonLimit, [](Request& req) { return Response::text(200, req.body); }};
}

}  // namespace

TEST(Hostile, Http11FramingThatCannotBeTrustedIsAnsweredBeforeTheClose) {
    RunningServer server([] { return app_with({echo_route()}); }, false);
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const std::string chunked =
        "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string past_bound(40 * 1024, 'a');
    const std::vector<Case> cases = {
        {"chunk size past the bound", chunked + std::string(40 * 1024, 'f'), "HTTP/1.1 400 Bad Request"},
        {"chunk extension past the bound", chunked + "1;" + past_bound, "HTTP/1.1 400 Bad Request"},
        {"trailer past the bound", chunked + "5\r\nhallo\r\n0\r\nX-T: " + past_bound,
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"request line past the bound", "GET /api/" + past_bound, "HTTP/1.1 431 Request Header Fields Too Large"},
        {"no Host", "GET /api/nirgends HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"gzip under chunked",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhallo\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {"broken chunk size",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\nzz\r\nhallo\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"chunk longer than announced",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n2\r\nhallo\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        send_all(fd, c.request);
        EXPECT_EQ(status_line(read_head(fd)), c.status);
        ::close(fd);
    }
    // HTTP/1.0 has no Host duty, and plain chunked still works, with
    // extensions and trailers within the bound.
    const int fd = connect_loopback(server.port());
    send_all(fd, chunked + "5;" + std::string(20 * 1024, 'e') + "\r\nhallo\r\n0\r\nX-T: " + std::string(20 * 1024, 't') +
                     "\r\n\r\n");
    EXPECT_EQ(status_line(read_head(fd)), "HTTP/1.1 200 OK");
    ::close(fd);
    const int old = connect_loopback(server.port());
    send_all(old, "GET /api/nirgends HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(read_head(old)), "HTTP/1.0 404 Not Found");
    ::close(old);
}

// Handlers that wait for a lock, more of them than there are network
// threads: a request that needs no handler is still answered at once.
TEST(Hostile, RequestsWithoutAHandlerAreAnsweredWhileHandlersWait) {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;
    RunningServer server([&] {
        return app_with({Route{"GET", "/wait", false, kDefaultJsonLimit, [&](Request&) {
                                   std::unique_lock lock(gate);
                                   ++waiting;
                                   opened.notify_all();
                                   opened.wait(lock, [&] { return open; });
                                   return Response::text(200, "weiter");
                               }}});
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            Client c(test_tls().cert());
            EXPECT_EQ(c.call(Call("GET", server.url("/api/wait"))).status, 200);
        });
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, 10s, [&] { return waiting == 4; }));
    }
    for (const bool http2 : {false, true}) {
        Client c(test_tls().cert());
        Call call("GET", server.url("/api/nirgends"));
        call.http2 = http2;
        call.timeout_ms = 2000;
        const auto start = std::chrono::steady_clock::now();
        const auto r = c.call(call);
        EXPECT_EQ(r.status, 404) << r.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    {
        std::lock_guard lock(gate);
        open = true;
    }
    opened.notify_all();
    for (auto& t : callers) t.join();
}

// A request that waits for the state lock longer than every limit of its
// connection (the body time-out, HTTP/2's stall time-out) is still
// answered, over either protocol: the wait is the other requests' work, not
// this client's idleness.
TEST_COST(5);
TEST(Hostile, ARequestWaitingForTheLockLongerThanTheIdleLimitIsAnswered) {
    std::mutex state_lock;
    std::mutex gate;
    std::condition_variable arrived;
    int waiting = 0;
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 1};
    cfg.limits.body_timeout = 1s;
    cfg.limits.stall_timeout = 1s;
    auto bound = Server::bind(cfg, [&] {
        return app_with({Route{"POST", "/save", true, kDefaultJsonLimit, [&](Request& req) {
                                   {
                                       std::lock_guard g(gate);
                                       ++waiting;
                                   }
                                   arrived.notify_all();
                                   std::lock_guard turn(state_lock);
                                   return Response::text(200, req.body);
                               }}});
    });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    std::unique_lock held(state_lock);
    std::vector<std::thread> callers;
    std::vector<Reply> replies(2);
    for (const bool http2 : {false, true})
        callers.emplace_back([&, http2] {
            Client c(test_tls().cert());
            Call call("POST", "https://localhost:" + std::to_string(server.port()) + "/api/save");
            call.http2 = http2;
            call.headers = {"Content-Type: application/json"};
            call.body = http2 ? "[2]" : "[1]";
            replies[http2] = c.call(call);
        });
    {
        std::unique_lock g(gate);
        ASSERT_TRUE(arrived.wait_for(g, 10s, [&] { return waiting == 2; }));
    }
    // Held for three of each limit: HTTP/2 looks at its connections every second.
    std::this_thread::sleep_for(3s);
    held.unlock();
    for (auto& t : callers) t.join();
    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        EXPECT_EQ(replies[http2].status, 200) << replies[http2].error;
        EXPECT_EQ(replies[http2].body, http2 ? "[2]" : "[1]");
        EXPECT_EQ(replies[http2].http_version, http2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
    }
    server.stop();
    server.wait();
}

// Bodies held open one byte short, each from a client address of its own,
// share one memory budget: once it is spent, the next such body is refused
// with 503 instead of being kept.
TEST(Hostile, BodiesInFlightShareOneMemoryBudget) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.body_memory_bytes = 8 * 1024 * 1024;  // two bodies of 3 MiB, not three
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const std::size_t size = 3 * 1024 * 1024;
    const std::string head = "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    const std::string almost(size - 1, ' ');
    std::vector<int> held;
    for (const char* source : {"127.0.1.1", "127.0.1.2"}) {
        held.push_back(connect_loopback(server.port(), {.source = source}));
        send_all(held.back(), head);
        send_all(held.back(), almost);
    }
    for (const int fd : held) ASSERT_TRUE(read_by_server(fd));
    const int third = connect_loopback(server.port(), {.source = "127.0.1.3"});
    send_all(third, head);
    send_all(third, almost);
    EXPECT_EQ(status_line(read_head(third)), "HTTP/1.1 503 Service Unavailable");
    ::close(third);

    // Once one of the held bodies ends, its share is free again.
    send_all(held[0], " ");
    EXPECT_EQ(status_line(read_head(held[0])), "HTTP/1.1 200 OK");
    ::close(held[0]);
    const int fourth = connect_loopback(server.port(), {.source = "127.0.1.4"});
    send_all(fourth, head);
    send_all(fourth, almost + " ");
    EXPECT_EQ(status_line(read_head(fourth)), "HTTP/1.1 200 OK");
    ::close(fourth);
    ::close(held[1]);
    server.stop();
    server.wait();
}

// A body goes back once its handler has run, before its reply is written:
// while a client leaves a large reply unread, the next body from its
// address fits, and a client that sends its next body as soon as a reply
// arrives never finds the last one still counted against it.
TEST(Hostile, ABodyGoesBackOnceItsHandlerHasRunNotOnceItsReplyIsTaken) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.body_memory_bytes = 48 * 1024 * 1024;  // a quarter of it per address besides the largest body
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    // Its echo is more than the socket buffers of both sides hold.
    const std::size_t size = 16 * 1024 * 1024;
    const std::string request = "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(size) + "\r\n\r\n" + std::string(size, ' ');
    const int unread = connect_loopback(server.port());
    send_all(unread, request);
    ASSERT_EQ(status_line(read_head(unread)), "HTTP/1.1 200 OK");

    const int next = connect_loopback(server.port());
    send_all(next, request);
    const std::string reply = read_reply(next);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_TRUE(reply.ends_with(std::string(1024, ' ')));
    ::close(next);
    ::close(unread);
    server.stop();
    server.wait();
}

// What a connection holds of a head not yet complete is taken from the same
// budget as bodies: with the budget spent on one such head, the next gets
// 503 instead of being kept, and once the first is gone the next one fits.
TEST(Hostile, WhatAConnectionBuffersCountsAgainstTheBodyBudget) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.body_memory_bytes = 48 * 1024;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const std::string half_head = "GET /api/echo HTTP/1.1\r\nHost: x\r\nX-Lang: " + std::string(20 * 1024, 'a');
    const int first = connect_loopback(server.port());
    send_all(first, half_head);
    ASSERT_TRUE(read_by_server(first));
    const int second = connect_loopback(server.port());
    send_all(second, half_head);
    const std::string refused = read_reply(second);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.ends_with(R"({"error":"Server ausgelastet, bitte später erneut versuchen"})")) << refused;
    ::close(second);

    ASSERT_TRUE(close_and_wait_for_server(first));
    const int third = connect_loopback(server.port());
    send_all(third, half_head + "\r\n\r\n");
    EXPECT_EQ(status_line(read_head(third)), "HTTP/1.1 404 Not Found");
    ::close(third);
    server.stop();
    server.wait();
}

// A body growing into a larger block holds both blocks while it copies.
// Another body that only fails by that moment's old block waits for it,
// so which of two bodies fits never hangs on whether their growth
// overlapped; one that does not fit even then is refused at once.
TEST(Hostile, ABlockBeingReplacedDelaysAnotherBodyInsteadOfRefusingIt) {
    auto budget = std::make_shared<MemoryBudget>(10);
    MemoryBudget::Lease growing(budget);
    ASSERT_TRUE(growing.take(4));
    ASSERT_TRUE(growing.take(4));
    growing.leaving(4);

    MemoryBudget::Lease other(budget);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(other.take(7));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);

    std::thread copied([&] {
        std::this_thread::sleep_for(100ms);
        growing.give(4);
    });
    EXPECT_TRUE(other.take(3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    copied.join();
    EXPECT_EQ(budget->in_use(), 7U);
    // With nothing leaving, a take that does not fit fails at once.
    EXPECT_FALSE(other.take(4));
}

// A body that takes longer to decode than its processor budget is refused
// like a corrupt one, and the only network thread serves the next request.
// Under an ample budget the same body (just under the size limit) passes.
TEST(Hostile, DecodingStopsAtItsProcessorBudget) {
    const std::string bomb = zstd_blanks(150);  // 18.75 MiB of blanks from under a kilobyte
    struct Case {
        std::chrono::milliseconds budget;  // 1 ms: less than writing the decoded blanks takes
        const char* status;
        bool refused;
    } cases[] = {{1ms, "HTTP/1.1 400 Bad Request", true},
                 {60s, "HTTP/1.1 200 OK", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget.count());
        auto bound = Server::bind(ListenConfig{"127.0.0.1:0", nullptr, 1}, [&] {
            App app = app_with({echo_route()});
            app.decode_cpu_budget = c.budget;
            return app;
        });
        ASSERT_TRUE(bound);
        auto& server = **bound;
        server.start();
        const int fd = connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        send_all(fd, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                     "Content-Encoding: zstd\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
        const std::string reply = read_reply(fd);
        EXPECT_EQ(status_line(reply), c.status) << reply.substr(0, 300);
        if (c.refused) {
            EXPECT_NE(reply.find("decoding takes more processor time than allowed"), std::string::npos) << reply;
        }
        ::close(fd);

        const int next = connect_loopback(server.port());
        send_all(next, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        const std::string answer = read_reply(next);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_TRUE(answer.ends_with("\r\n\r\n{}")) << answer;
        ::close(next);
        server.stop();
        server.wait();
    }
}

namespace {

// A bare HTTP/2 client over TLS that writes frames by hand, so that a test
// can send exactly what a hostile client would.
class RawH2 {
public:
    explicit RawH2(std::uint16_t port) : tls_(port, "h2") {
        if (!tls_.ok()) return;
        // The handshake may take its time on a busy machine; a poll waits briefly.
        tls_.set_read_limit(200ms);
        tls_.send(kH2Preface);
        frame(0x4, 0, 0, "");
    }
    bool ok() const { return tls_.ok(); }
    bool closed_within(std::chrono::milliseconds wait) const { return ::closed_within(tls_.fd(), wait); }

    void frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
        tls_.send(h2_frame(type, flags, stream, payload));
    }

    // HEADERS of a request, each field a literal without indexing.
    void request(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string block;
        for (const auto& [name, value] : fields) {
            block.push_back('\0');
            block.push_back(static_cast<char>(name.size()));
            block += name;
            block.push_back(static_cast<char>(value.size()));
            block += value;
        }
        frame(0x1, 0x4, stream, block);
    }

    // The frames that arrived within a short wait, as (type, stream); the
    // server's SETTINGS are acknowledged on the way.
    std::vector<std::pair<int, std::uint32_t>> poll() {
        while (tls_.receive(in_)) {}
        std::vector<std::pair<int, std::uint32_t>> out;
        for (auto head = h2_frame_head(in_);
             head && in_.size() >= kH2FrameHeadSize + head->length;
             head = h2_frame_head(in_)) {
            if (head->type == 0x4 && (head->flags & 0x1) == 0) frame(0x4, 0x1, 0, "");
            out.emplace_back(head->type, head->stream);
            in_.erase(0, kH2FrameHeadSize + head->length);
        }
        return out;
    }

private:
    RawTls tls_;
    std::string in_;
};

}  // namespace

// An HTTP/2 stream whose body stops half-way is reset once its body deadline
// passes, though the client pings all the while; the connection stays usable.
TEST(Hostile, Http2BodyDeadlineIsNotPutOffByPings) {
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 1};
    cfg.limits.body_timeout = 2s;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    RawH2 h2(server.port());
    ASSERT_TRUE(h2.ok());
    // Read before the request goes: the server may take it, and start its
    // deadline, before a busy machine lets this thread go on.
    const auto asked = std::chrono::steady_clock::now();
    h2.request(1, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"}, {":authority", "localhost"},
                   {"content-type", "application/json"}, {"content-length", "100"}});
    h2.frame(0x0, 0, 1, "[1,2,3");
    bool reset = false;
    int pings = 0;
    while (!reset && std::chrono::steady_clock::now() - asked < 10s) {
        h2.frame(0x6, 0, 0, std::string(8, 'p'));
        ++pings;
        for (const auto& [type, stream] : h2.poll())
            if (type == 0x3 && stream == 1) reset = true;
    }
    EXPECT_TRUE(reset);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_GE(pings, 5);

    // A new stream on the same connection is served.
    h2.request(3, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"}, {":authority", "localhost"},
                   {"content-type", "application/json"}, {"content-length", "2"}});
    h2.frame(0x0, 0x1, 3, "{}");
    bool answered = false;
    for (int i = 0; i < 25 && !answered; ++i)
        for (const auto& [type, stream] : h2.poll())
            if (type == 0x1 && stream == 3) answered = true;
    EXPECT_TRUE(answered);
    server.stop();
    server.wait();
}

// A page keeps its connection between polls that come many seconds apart:
// a connection that carried a request is not told to go away after the
// short keep-alive, since a browser that has bound its next request to it
// drops that request on a GOAWAY. A connection that never asked anything
// still closes after the keep-alive.
TEST_COST(8);
TEST(Hostile, Http2ConnectionOfAPageOutlastsThePauseBetweenItsPolls) {
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 1};
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const auto echo = [](RawH2& h2, std::uint32_t stream) {
        h2.request(stream, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"},
                            {":authority", "localhost"}, {"content-type", "application/json"},
                            {"content-length", "2"}});
        h2.frame(0x0, 0x1, stream, "{}");
        bool answered = false;
        bool went_away = false;
        for (int i = 0; i < 50 && !answered && !went_away; ++i)
            for (const auto& [type, id] : h2.poll()) {
                answered = answered || (type == 0x1 && id == stream);
                went_away = went_away || type == 0x7;
            }
        return answered;
    };

    RawH2 page(server.port());
    RawH2 silent(server.port());
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(echo(page, 1));
    const auto answered_at = std::chrono::steady_clock::now();
    bool went_away = false;
    while (!went_away && std::chrono::steady_clock::now() - answered_at < 7s)
        for (const auto& [type, id] : page.poll()) went_away = went_away || type == 0x7;
    EXPECT_FALSE(went_away);
    EXPECT_TRUE(echo(page, 3));
    EXPECT_TRUE(silent.closed_within(8000ms));
    server.stop();
    server.wait();
}

// A connection whose TLS handshake does not finish is closed after ten
// seconds, whether the client sent nothing or half a ClientHello.
TEST(Hostile, AHandshakeNotFinishedWithinSecondsIsClosed) {
    RunningServer server([] { return app_with({echo_route()}); });
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"nothing", ""},
        {"half a ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
    };
    std::vector<std::pair<const char*, int>> held;
    for (const auto& c : cases) {
        held.emplace_back(c.what, connect_loopback(server.port()));
        ASSERT_GE(held.back().second, 0);
        send_all(held.back().second, c.sent);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [what, fd] : held) {
        SCOPED_TRACE(what);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + 13s - std::chrono::steady_clock::now());
        EXPECT_TRUE(closed_within(fd, std::max(left, 0ms)));
        ::close(fd);
    }
}

// A busy machine can keep a client from its handshake for seconds; the
// handshake that comes late is taken, and its request answered.
TEST(Hostile, AHandshakeBegunLateIsStillTaken) {
    std::signal(SIGPIPE, SIG_IGN);  // a connection cut before the handshake fails it, not the test program
    RunningServer server([] { return app_with({echo_route()}); });
    RawTls late(server.port(), "http/1.1", Dial{.hello_after = 5s});
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(late.send("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: 2\r\n\r\n{}"));
    const RawReply reply = late.reply();
    EXPECT_EQ(reply.status, 200) << reply.status_line;
    EXPECT_EQ(reply.body, "{}");
}

// At the total cap a new client takes the place of a connection without a
// request in progress: first of the newest one whose handshake has not
// begun, then of the oldest one waiting for a request. A connection with a
// request under way keeps its place, however old, and its request is
// answered.
TEST(Hostile, AtTheConnectionCapTheOldestIdleConnectionMakesRoom) {
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 2};
    cfg.limits.max_connections = 4;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    // Oldest: a body under way. Then two connections without a request,
    // then one whose handshake has not begun.
    RawH2 busy(server.port());
    ASSERT_TRUE(busy.ok());
    busy.request(1, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"}, {":authority", "localhost"},
                     {"content-type", "application/json"}, {"content-length", "2"}});
    busy.frame(0x0, 0, 1, "{");
    busy.poll();
    RawH2 oldest_idle(server.port());
    ASSERT_TRUE(oldest_idle.ok());
    RawH2 idle(server.port());
    ASSERT_TRUE(idle.ok());
    const int half_open = connect_loopback(server.port());
    ASSERT_GE(half_open, 0);
    std::this_thread::sleep_for(200ms);

    // Each newcomer keeps its connection open after its request.
    Client first(test_tls().cert());
    Client second(test_tls().cert());
    const auto arrive = [&](Client& client) {
        Call call("GET", "https://localhost:" + std::to_string(server.port()) + "/api/nirgends");
        call.timeout_ms = 2000;
        const auto r = client.call(call);
        EXPECT_EQ(r.status, 404) << r.error;
    };
    arrive(first);
    EXPECT_TRUE(closed_within(half_open, 2s));
    EXPECT_FALSE(oldest_idle.closed_within(200ms));
    arrive(second);
    EXPECT_TRUE(oldest_idle.closed_within(2s));
    EXPECT_FALSE(idle.closed_within(200ms));
    EXPECT_FALSE(busy.closed_within(0ms));

    busy.frame(0x0, 0x1, 1, "}");
    EXPECT_TRUE(wait_until(5s, [&] {
        for (const auto& [type, stream] : busy.poll())
            if (type == 0x1 && stream == 1) return true;
        return false;
    }));
    ::close(half_open);
    server.stop();
    server.wait();
}

// Half-open connections (their TLS handshake not finished) have caps of
// their own, per address (3 here) and in all (5), apart from the
// established ones (2 per address). Past either, a newcomer takes the place
// of the oldest half-open connection there, of those that have sent nothing
// first: a handshake under way outlasts silent connections opened after it,
// and an address whose silent connections fill its cap still gets its
// request answered. Only an address's established connections keep its
// newcomers out.
TEST_COST(3);
TEST(Hostile, HalfOpenConnectionsMakeRoomOldestFirstAndKeepNobodyOut) {
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 2};
    cfg.limits.max_connections_per_address = 2;
    cfg.limits.max_handshakes_per_address = 3;
    cfg.limits.max_handshakes = 5;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();
    const auto silent = [&](const char* source) {
        const int fd = connect_loopback(server.port(), {.source = source});
        EXPECT_GE(fd, 0);
        return fd;
    };
    const auto still_open = [](int fd) { return !closed_within(fd, 200ms); };

    // The office's address: a handshake begun, then four silent connections.
    const char* office = "127.0.4.1";
    const int begun = silent(office);
    send_all(begun, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    ASSERT_TRUE(read_by_server(begun));
    std::vector<int> quiet;
    for (int i = 0; i < 4; ++i) quiet.push_back(silent(office));
    EXPECT_TRUE(closed_within(quiet[0], 2s));
    EXPECT_TRUE(closed_within(quiet[1], 2s));
    EXPECT_TRUE(still_open(quiet[2]));
    EXPECT_TRUE(still_open(begun));

    // A request from the same address takes the place of the oldest silent one.
    RawTls request(server.port(), "http/1.1", {.source = office});
    ASSERT_TRUE(request.ok());
    request.send("GET /api/nirgends HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(request.reply().status, 404);
    EXPECT_TRUE(closed_within(quiet[2], 2s));
    EXPECT_TRUE(still_open(quiet[3]));

    // Two more addresses fill the cap of all half-open connections (the
    // handshake begun and quiet[3] count): the oldest silent ones make room,
    // whatever their address, and the established request stays.
    const std::vector<int> others = {silent("127.0.4.2"), silent("127.0.4.2"), silent("127.0.4.3")};
    EXPECT_TRUE(still_open(quiet[3]));
    const int newest = silent("127.0.4.3");
    EXPECT_TRUE(closed_within(quiet[3], 2s));
    const int newer_still = silent("127.0.4.3");
    EXPECT_TRUE(closed_within(others[0], 2s));
    for (const int fd : {begun, others[1], others[2], newest, newer_still}) EXPECT_TRUE(still_open(fd));
    request.send("GET /api/nirgends HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(request.reply().status, 404);

    // Two established connections are what the office's address may hold:
    // a third is refused, half-open connections or not.
    RawTls second(server.port(), "http/1.1", {.source = office});
    ASSERT_TRUE(second.ok());
    second.send("GET /api/nirgends HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(second.reply().status, 404);
    RawTls third(server.port(), "http/1.1", {.source = office});
    EXPECT_FALSE(third.ok());

    for (const int fd : quiet) ::close(fd);
    for (const int fd : others) ::close(fd);
    for (const int fd : {begun, newest, newer_still}) ::close(fd);
    server.stop();
    server.wait();
}

// An HTTP/1.1 body under way is a request in progress: newcomers at the cap
// take the places of the idle connections, never its place, and when the
// body passes the memory budget its 503 still reaches the sender.
TEST(Hostile, AtTheConnectionCapABodyUnderWayKeepsItsPlaceAndGetsItsReply) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.max_connections = 3;
    cfg.limits.body_memory_bytes = 2 * 1024 * 1024;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    // Chunked, so that the body takes its room as it grows and passes the
    // budget only with its last piece.
    const std::size_t size = 3 * 1024 * 1024;
    const int sender = connect_loopback(server.port());
    ASSERT_GE(sender, 0);
    send_all(sender, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n");
    send_all(sender, one_chunk(512 * 1024));
    std::vector<int> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(connect_loopback(server.port()));
        ASSERT_GE(idle.back(), 0);
    }
    std::this_thread::sleep_for(200ms);

    std::vector<int> newcomers;
    for (const int place : idle) {
        newcomers.push_back(connect_loopback(server.port()));
        ASSERT_GE(newcomers.back(), 0);
        send_all(newcomers.back(), "GET /api/nirgends HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_line(read_head(newcomers.back())), "HTTP/1.1 404 Not Found");
        EXPECT_TRUE(closed_within(place, 2s));
        EXPECT_FALSE(closed_within(sender, 0ms));
    }
    send_all(sender, one_chunk(size - 512 * 1024) + "0\r\n\r\n");
    EXPECT_EQ(status_line(read_head(sender)), "HTTP/1.1 503 Service Unavailable");
    ::close(sender);
    for (const int fd : idle) ::close(fd);
    for (const int fd : newcomers) ::close(fd);
    server.stop();
    server.wait();
}

// Each client holds at most a quarter of a budget besides its largest
// request: one request may still use what the budget has free and small
// ones pass beside it, but past its share a client's next request is
// refused while another client is served; the reply of a change is taken
// past the limit rather than refused after the change.
TEST(Hostile, EachClientHoldsAQuarterOfABudgetBesidesItsLargestRequest) {
    auto budget = std::make_shared<MemoryBudget>(100);  // a share of 25
    std::map<std::string, MemoryBudget::Lease> leases;
    for (const char* name : {"a1", "a2", "b1", "b2", "c1", "anyone"})
        leases.emplace(name, MemoryBudget::Lease(budget, name[0] == 'a'   ? "a"
                                                         : name[0] == 'b' ? "b"
                                                         : name[0] == 'c' ? "c"
                                                                          : ""));
    struct Step {
        const char* lease;
        long bytes;  // negative: given back
        bool taken;
        std::size_t in_use;
    } steps[] = {
        {"a1", 60, true, 60},       // one request past the share
        {"a2", 20, true, 80},       // beside it, others up to the share
        {"a2", 10, false, 80},      // past the share beside the largest
        {"b1", 20, true, 100},      // another client is served
        {"b2", 1, false, 100},      // the budget is spent
        {"a1", -40, true, 60},
        {"a2", 6, true, 66},        // a2 is the largest now, a1 beside it within the share
        {"c1", 30, true, 96},
        {"anyone", 4, true, 100},   // a lease for nobody in particular has no share
        {"anyone", 1, false, 100},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.lease) + " " + std::to_string(s.bytes));
        auto& lease = leases.at(s.lease);
        if (s.bytes < 0) lease.give(static_cast<std::size_t>(-s.bytes));
        else EXPECT_EQ(lease.take(static_cast<std::size_t>(s.bytes)), s.taken);
        EXPECT_EQ(budget->in_use(), s.in_use);
    }
    leases.at("c1").take_regardless(50);
    EXPECT_EQ(budget->in_use(), 150u);
    EXPECT_EQ(budget->held_by("c"), 80u);
    EXPECT_FALSE(leases.at("b1").take(1));
    leases.clear();
    EXPECT_EQ(budget->in_use(), 0u);
    EXPECT_EQ(budget->held_by("a"), 0u);
}

namespace {

// A started server of the echo route whose body time-out is `timeout`, over
// TLS (and so HTTP/2) or plain HTTP/1.1; null when it cannot listen.
std::unique_ptr<Server> echo_server_with_body_timeout(bool tls, std::chrono::steady_clock::duration timeout) {
    ListenConfig cfg{"127.0.0.1:0", tls ? test_tls().ctx : nullptr, 2};
    cfg.limits.body_timeout = timeout;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    if (!bound) return nullptr;
    (*bound)->start();
    return std::move(*bound);
}

// A zstd skippable frame of `size` bytes: it decodes to nothing.
std::string skippable_frame(std::uint32_t size) {
    std::string out("\x50\x2A\x4D\x18", 4);
    const std::uint32_t payload = size - 8;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((payload >> (8 * b)) & 0xFF));
    out.append(payload, '\0');
    return out;
}

}  // namespace

// A body that goes on arriving but decodes to nothing, skippable zstd frames
// of 70 KiB every 300 ms, does not move: its connection (HTTP/1.1) or its
// stream (HTTP/2) ends once the body time-out has passed since the head.
TEST(Hostile, ABodyOfSkippableFramesOnlyIsEndedByTheBodyTimeout) {
    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        const auto started = echo_server_with_body_timeout(http2, 2s);
        ASSERT_TRUE(started);
        auto& server = *started;

        const std::string frame = skippable_frame(70 * 1024);
        std::optional<RawH2> h2;
        int h1 = -1;
        std::chrono::steady_clock::time_point head_sent;
        if (http2) {
            h2.emplace(server.port());
            ASSERT_TRUE(h2->ok());
            // Read before the head goes: the server may take it, and start
            // its deadline, before a busy machine lets this thread go on.
            head_sent = std::chrono::steady_clock::now();
            h2->request(1, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"},
                            {":authority", "localhost"}, {"content-type", "application/json"},
                            {"content-encoding", "zstd"}});
        } else {
            h1 = connect_loopback(server.port());
            ASSERT_GE(h1, 0);
            head_sent = std::chrono::steady_clock::now();
            send_all(h1, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         "Content-Encoding: zstd\r\nTransfer-Encoding: chunked\r\n\r\n");
        }
        std::optional<std::chrono::steady_clock::duration> ended;
        while (!ended && std::chrono::steady_clock::now() - head_sent < 8s) {
            if (http2) {
                for (std::size_t at = 0; at < frame.size(); at += 16384)
                    h2->frame(0x0, 0, 1, frame.substr(at, 16384));
                for (const auto& [type, stream] : h2->poll())
                    if (type == 0x3 && stream == 1) ended = std::chrono::steady_clock::now() - head_sent;
            } else {
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", frame.size());
                send_all(h1, size + frame + "\r\n");
                if (closed_within(h1, 300ms)) ended = std::chrono::steady_clock::now() - head_sent;
            }
        }
        ASSERT_TRUE(ended.has_value());
        EXPECT_GE(*ended, 2s);
        EXPECT_LT(*ended, 4s);
        if (h1 >= 0) ::close(h1);
        h2.reset();
        server.stop();
        server.wait();
    }
}

// A reply that the client's closed window keeps from leaving is let go once
// the body time-out has passed without a byte of it sent: the stream is reset
// and the reply budget has room again for the same client.
TEST(Hostile, AReplyHeldBehindAClosedWindowIsResetAfterTheBodyTimeout) {
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 2};
    cfg.limits.body_timeout = 2s;
    cfg.limits.reply_memory_bytes = 8 * 1024 * 1024;
    auto bound = Server::bind(cfg, [] {
        return app_with({Route{"GET", "/gross", false, kDefaultJsonLimit,
                               [](Request&) { return Response::text(200, std::string(6 * 1024 * 1024, 'x')); }}});
    });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();
    const auto ask = [&] {
        Client client(test_tls().cert());
        Call call("GET", "https://localhost:" + std::to_string(server.port()) + "/api/gross");
        return client.call(call).status;
    };

    EXPECT_EQ(ask(), 200);  // the whole budget is free, and the handshakes are warm
    RawH2 holder(server.port());
    ASSERT_TRUE(holder.ok());
    holder.frame(0x4, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6));  // every stream window 0
    // The time-out starts once the reply is made, which is after the request
    // left and before its head reaches a client that a busy machine may wake late.
    const auto asked = std::chrono::steady_clock::now();
    holder.request(1, {{":method", "GET"}, {":scheme", "https"}, {":path", "/api/gross"}, {":authority", "localhost"}});
    holder.frame(0x0, 0x1, 1, "");  // the request ends
    std::optional<std::chrono::steady_clock::time_point> head_came, reset_came;
    const auto start = std::chrono::steady_clock::now();
    while (!reset_came && std::chrono::steady_clock::now() - start < 10s) {
        holder.frame(0x6, 0, 0, std::string(8, 'p'));  // pings carry nothing
        for (const auto& [type, stream] : holder.poll()) {
            if (type == 0x1 && stream == 1 && !head_came) {
                head_came = std::chrono::steady_clock::now();
                EXPECT_EQ(ask(), 503);  // the held reply fills the budget, and the client's share
            }
            if (type == 0x3 && stream == 1) reset_came = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(head_came && reset_came);
    EXPECT_GE(*reset_came - asked, 2s);
    EXPECT_LT(*reset_came - *head_came, 4s);
    EXPECT_EQ(ask(), 200);
    server.stop();
    server.wait();
}

namespace {

// The decoded size of a body, so that a large body needs no large reply.
Route size_route(std::size_t limit) {
    return Route{"POST", "/size", true, limit,
                 [](Request& req) { return Response::text(200, std::to_string(req.body.size())); }};
}

std::string size_head(std::string_view framing) {
    return "POST /api/size HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + std::string(framing) + "\r\n";
}

}  // namespace

// A body whose length is known reserves that length when its head arrives,
// not the 32 MiB its route allows: three bodies of 4 MiB held one byte short
// fit into a budget of 16 MiB side by side. A fourth, which no longer fits,
// is refused with 503 before a byte of it is sent. A chunked body's
// reservation follows what it has decoded: 1.5 MiB fit beside the three,
// 4 MiB do not. Once the three end, each is answered with its whole size.
TEST(Hostile, ABodyReservesWhatItWillBeNotWhatItsRouteAllows) {
    constexpr std::size_t kMiB = 1024 * 1024;
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.body_memory_bytes = 16 * kMiB;
    auto bound = Server::bind(cfg, [] { return app_with({size_route(32 * kMiB)}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const std::size_t size = 4 * kMiB;
    const std::string known = size_head("Content-Length: " + std::to_string(size) + "\r\n");
    std::vector<int> held;
    for (const char* source : {"127.0.3.1", "127.0.3.2", "127.0.3.3"}) {
        held.push_back(connect_loopback(server.port(), {.source = source}));
        ASSERT_GE(held.back(), 0);
        send_all(held.back(), known + std::string(size - 1, ' '));
    }
    for (const int fd : held) ASSERT_TRUE(read_by_server(fd));

    const int fourth = connect_loopback(server.port(), {.source = "127.0.3.4"});
    send_all(fourth, known);
    EXPECT_EQ(status_line(read_head(fourth)), "HTTP/1.1 503 Service Unavailable");
    ::close(fourth);

    const int chunked = connect_loopback(server.port(), {.source = "127.0.3.5"});
    send_all(chunked, size_head("Transfer-Encoding: chunked\r\n") + one_chunk(3 * kMiB / 2));
    ASSERT_TRUE(read_by_server(chunked));
    EXPECT_FALSE(closed_within(chunked, 0ms));
    send_all(chunked, one_chunk(5 * kMiB / 2));
    EXPECT_EQ(status_line(read_head(chunked)), "HTTP/1.1 503 Service Unavailable");
    ::close(chunked);

    for (const int fd : held) {
        send_all(fd, " ");
        const std::string reply = read_reply(fd);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
        EXPECT_TRUE(reply.ends_with("\r\n\r\n" + std::to_string(size))) << reply;
        ::close(fd);
    }
    server.stop();
    server.wait();
}

// A body that keeps growing, however slowly, is never cut by the body
// time-out: 32 bytes every 400 ms for over three seconds, longer than the
// time-out, over HTTP/1.1 and over HTTP/2, are answered with the whole body.
TEST(Hostile, ABodyThatKeepsGrowingIsNotCutByTheBodyTimeout) {
    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
        const auto started = echo_server_with_body_timeout(http2, 2s);
        ASSERT_TRUE(started);
        auto& server = *started;

        const std::string body(256, 'x');
        std::optional<RawH2> h2;
        int h1 = -1;
        if (http2) {
            h2.emplace(server.port());
            ASSERT_TRUE(h2->ok());
            h2->request(1, {{":method", "POST"}, {":scheme", "https"}, {":path", "/api/echo"},
                            {":authority", "localhost"}, {"content-type", "application/json"},
                            {"content-length", std::to_string(body.size())}});
        } else {
            h1 = connect_loopback(server.port());
            ASSERT_GE(h1, 0);
            send_all(h1, "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n");
        }
        bool reset = false;
        bool answered = false;
        const auto look = [&] {
            for (const auto& [type, stream] : h2->poll()) {
                if (type == 0x3 && stream == 1) reset = true;
                if (type == 0x1 && stream == 1) answered = true;
            }
        };
        for (std::size_t at = 0; at < body.size(); at += 32) {
            // A poll waits up to 200 ms itself.
            std::this_thread::sleep_for(http2 ? 200ms : 400ms);
            const bool last = at + 32 >= body.size();
            if (http2) {
                h2->frame(0x0, last ? 0x1 : 0x0, 1, body.substr(at, 32));
                look();
            } else {
                send_all(h1, body.substr(at, 32));
                if (!last && closed_within(h1, 0ms)) reset = true;
            }
        }
        if (http2) {
            for (int i = 0; i < 25 && !answered && !reset; ++i) look();
            EXPECT_FALSE(reset);
            EXPECT_TRUE(answered);
        } else {
            EXPECT_FALSE(reset);
            const std::string reply = read_reply(h1);
            EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
            EXPECT_TRUE(reply.ends_with("\r\n\r\n" + body)) << reply;
            ::close(h1);
        }
        h2.reset();
        server.stop();
        server.wait();
    }
}

// What requests hold counts against a person, not against a token: two
// logins of one person hold replies behind a closed window within one
// share (a reply of 700 KiB, two more beside it under a budget of 8 MiB),
// and so do requests whose invented tokens name no session, which count
// against their address. Another person from the same address is served
// meanwhile.
TEST(Hostile, RequestsCountAgainstTheirPersonOrWithoutALiveSessionTheirAddress) {
    constexpr std::size_t kReply = 700 * 1024;
    ListenConfig cfg{"127.0.0.1:0", test_tls().ctx, 2};
    cfg.limits.reply_memory_bytes = 8 * 1024 * 1024;
    auto bound = Server::bind(cfg, [] {
        App app = app_with({Route{"GET", "/gross", false, kDefaultJsonLimit,
                                  [](Request&) { return Response::text(200, std::string(kReply, 'x')); }}});
        app.person_of = [](const Request& req) -> std::optional<std::string> {
            const std::string* auth = req.header("authorization");
            if (auth == nullptr) return std::nullopt;
            if (*auth == "Bearer anna-1" || *auth == "Bearer anna-2") return "anna";
            if (*auth == "Bearer bert-1") return "bert";
            return std::nullopt;
        };
        return app;
    });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    struct Holder {
        const char* what;
        std::vector<std::string> tokens;  // one request each, in turn
    } holders[] = {
        {"two logins of one person", {"anna-1", "anna-2", "anna-1", "anna-2"}},
        {"invented tokens", {"erfunden-1", "erfunden-2", "erfunden-3", "erfunden-4"}},
    };
    std::vector<std::unique_ptr<H2Client>> connections;
    for (const auto& h : holders) {
        SCOPED_TRACE(h.what);
        connections.push_back(std::make_unique<H2Client>(server.port(), 0));
        auto& c = *connections.back();
        ASSERT_TRUE(c.ok());
        std::vector<int> statuses;
        for (const auto& token : h.tokens) {
            const auto id = c.submit("GET", "/api/gross", {{"authorization", "Bearer " + token}});
            ASSERT_TRUE(c.pump_until([&] { return c.status(id) != 0; }, 10s));
            statuses.push_back(c.status(id));
        }
        EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 503}));
    }

    H2Client other(server.port(), 16 * 1024 * 1024);
    ASSERT_TRUE(other.ok());
    const auto id = other.submit("GET", "/api/gross", {{"authorization", "Bearer bert-1"}});
    ASSERT_TRUE(other.pump_until([&] { return other.status(id) != 0; }, 10s));
    EXPECT_EQ(other.status(id), 200);
    connections.clear();
    server.stop();
    server.wait();
}
