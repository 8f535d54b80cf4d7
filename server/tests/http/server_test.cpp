#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/util/log.hpp"
#include "support/process.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;

namespace {

App app_with(std::vector<Route> routes) {
    Router router;
    for (auto& r : routes) router.add(std::move(r));
    return App{build_cors_policy(false, {}), std::move(router)};
}

Route get(std::string pattern, Handler h) {
    return Route{"GET", std::move(pattern), false, kDefaultJsonLimit, std::move(h)};
}

Route peer_route() {
    return get("/peer", [](Request& req) { return Response::text(200, req.peer_ip.value_or("none")); });
}

}  // namespace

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

    const std::string connect = fmt::format("openssl s_client -connect 127.0.0.1:{} -servername localhost", server.port());
    const auto tls12 = veltrano::testing::run_command(connect + " -tls1_2 </dev/null 2>&1");
    EXPECT_NE(tls12.first, 0) << tls12.second;
    const auto tls13 = veltrano::testing::run_command(connect + " -tls1_3 -alpn h2,http/1.1 </dev/null 2>&1");
    EXPECT_EQ(tls13.first, 0) << tls13.second;
    EXPECT_NE(tls13.second.find("ALPN protocol: h2"), std::string::npos) << tls13.second;
    const auto h1only = veltrano::testing::run_command(connect + " -tls1_3 -alpn http/1.1 </dev/null 2>&1");
    EXPECT_NE(h1only.second.find("ALPN protocol: http/1.1"), std::string::npos) << h1only.second;
}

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
    auto reply = client.call(Call{"GET", fmt::format("https://127.0.0.1:{}/api/peer", v4.port())});
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "127.0.0.1");

    // A dual-stack listener sees IPv4 clients as IPv4-mapped addresses; they
    // are shown in their IPv4 form.
    auto dual = Server::bind(ListenConfig{"[::]:0", veltrano::testing::test_tls().ctx, 2},
                             [] { return app_with({peer_route()}); });
    if (!dual) GTEST_SKIP() << "no IPv6 on this machine: " << dual.error().message;
    (*dual)->start();
    reply = client.call(Call{"GET", fmt::format("https://127.0.0.1:{}/api/peer", (*dual)->port())});
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "127.0.0.1");
    Call v6{"GET", fmt::format("https://localhost:{}/api/peer", (*dual)->port())};
    v6.resolve = {fmt::format("localhost:{}:::1", (*dual)->port())};
    reply = client.call(v6);
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "::1");
    (*dual)->stop();
    (*dual)->wait();
}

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
            call.http2 = i % 2 == 1;
            call.headers = {"Origin: http://localhost:5174"};
            const auto reply = fresh.call(call);
            ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body, R"({"error":"interner Serverfehler"})");
            EXPECT_EQ(reply.header("content-type"), "application/json");
            EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:5174");
        }
        const auto ok = client.call(Call{"GET", server.url("/api/peer")});
        EXPECT_EQ(ok.status, 200);
    }
}

TEST(Server, AfterSendRunsOnceTheReplyIsOut) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunningServer server([&ran, released] {
        return app_with({get("/change", [&ran, released](Request&) {
            Response res = Response::json(200, R"({"ok":true})");
            // Blocks until the test has its reply: had the reply waited for
            // this, the call would time out.
            res.after_send = [&ran, released] {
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
        call.timeout_ms = 5000;
        const auto reply = client.call(call);
        ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.body, R"({"ok":true})");
    }
    release.set_value();
    for (int i = 0; i < 200 && ran.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ran.load(), 2);
}

TEST(Server, BindErrorsAreReported) {
    RunningServer first([] { return app_with({}); });
    const auto taken = Server::bind(ListenConfig{fmt::format("127.0.0.1:{}", first.port()), nullptr, 1},
                                    [] { return app_with({}); });
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message.find(std::to_string(first.port())), std::string::npos) << taken.error().message;
    for (const char* bad : {"nonsense", "127.0.0.1:notaport", "127.0.0.1:99999", "127.0.0.1:"}) {
        const auto r = Server::bind(ListenConfig{bad, nullptr, 1}, [] { return app_with({}); });
        EXPECT_FALSE(r) << bad;
    }
}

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
    std::thread stopper([&] { server.stop(); });
    server.wait();
    stopper.join();

    auto again = Server::bind(ListenConfig{"127.0.0.1:0", nullptr, 2}, [] { return app_with({}); });
    ASSERT_TRUE(again);
    (*again)->start();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    (*again)->wait();
}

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
    EXPECT_NE(text.find("ERROR veltrano_backend::cors] Platzhalter '*'"), std::string::npos) << text;
    EXPECT_NE(text.find("can not start worker: "), std::string::npos) << text;
}

TEST(Server, OversizedRequestHeadIsRefused) {
    RunningServer server([] { return app_with({peer_route()}); });
    Client client(veltrano::testing::test_tls().cert());
    Call call{"GET", server.url("/api/peer")};
    call.headers = {"X-Gross: " + std::string(40 * 1024, 'a')};
    auto reply = client.call(call);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 431);

    call.headers = {"X-Klein: " + std::string(8 * 1024, 'a')};
    reply = client.call(call);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 200);
}
