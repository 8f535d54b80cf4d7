// The HTTP layer against clients that misbehave on purpose: broken framing,
// bodies held open to pin memory, and handlers that wait for a lock while
// other requests must still be answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using namespace std::chrono_literals;
using veltrano::testing::RunningServer;

namespace {

App app_with(std::vector<Route> routes) {
    Router router;
    for (auto& r : routes) router.add(std::move(r));
    return App{build_cors_policy(false, {}), std::move(router)};
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the server sends until it closes or goes quiet; empty when it
// sent nothing.
std::string read_reply(int fd) {
    std::string in;
    char buf[4096];
    while (true) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return in;
        in.append(buf, static_cast<std::size_t>(n));
        if (in.find("\r\n\r\n") != std::string::npos) return in;
    }
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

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
    const std::vector<Case> cases = {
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
        const int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        send_all(fd, c.request);
        EXPECT_EQ(status_line(read_reply(fd)), c.status);
        ::close(fd);
    }
    // HTTP/1.0 has no Host duty, and plain chunked still works.
    const int fd = connect_to(server.port());
    send_all(fd,
             "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhallo\r\n0\r\n\r\n");
    EXPECT_EQ(status_line(read_reply(fd)), "HTTP/1.1 200 OK");
    ::close(fd);
    const int old = connect_to(server.port());
    send_all(old, "GET /api/nirgends HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_line(read_reply(old)), "HTTP/1.0 404 Not Found");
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
            veltrano::testing::Client c(veltrano::testing::test_tls().cert());
            EXPECT_EQ(c.call(veltrano::testing::Call("GET", server.url("/api/wait"))).status, 200);
        });
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, 10s, [&] { return waiting == 4; }));
    }
    for (const bool http2 : {false, true}) {
        veltrano::testing::Client c(veltrano::testing::test_tls().cert());
        veltrano::testing::Call call("GET", server.url("/api/nirgends"));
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

// Bodies held open one byte short share one memory budget: once it is
// spent, the next such body is refused with 503 instead of being kept.
TEST(Hostile, BodiesInFlightShareOneMemoryBudget) {
    ListenConfig cfg{"127.0.0.1:0", nullptr, 2};
    cfg.limits.body_memory_bytes = 12 * 1024 * 1024;
    auto bound = Server::bind(cfg, [] { return app_with({echo_route()}); });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const std::size_t size = 3 * 1024 * 1024;
    const std::string head = "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    const std::string almost(size - 1, ' ');
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(connect_to(server.port()));
        send_all(held.back(), head);
        send_all(held.back(), almost);
    }
    std::this_thread::sleep_for(300ms);
    const int third = connect_to(server.port());
    send_all(third, head);
    send_all(third, almost);
    EXPECT_EQ(status_line(read_reply(third)), "HTTP/1.1 503 Service Unavailable");
    ::close(third);

    // Once one of the held bodies ends, its share is free again.
    send_all(held[0], " ");
    EXPECT_EQ(status_line(read_reply(held[0])), "HTTP/1.1 200 OK");
    ::close(held[0]);
    std::this_thread::sleep_for(100ms);
    const int fourth = connect_to(server.port());
    send_all(fourth, head);
    send_all(fourth, almost + " ");
    EXPECT_EQ(status_line(read_reply(fourth)), "HTTP/1.1 200 OK");
    ::close(fourth);
    ::close(held[1]);
    server.stop();
    server.wait();
}
