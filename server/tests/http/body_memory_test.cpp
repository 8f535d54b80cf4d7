// Compression bombs against a running server in this process: each gets the
// 413 of the decoded-size limit, and the process's peak resident memory grows
// by no more than the limit, the decoder's window (4 MiB for the brotli stream
// here) and a little more while it is refused. Bodies decoded side by side
// stay within the shared body budget, windows included, and their memory
// goes back to the system once they are gone.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <barrier>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "support/wait.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;
using veltrano::testing::connect_loopback;
using veltrano::testing::read_head;
using veltrano::testing::send_all;
using veltrano::testing::status_line;
using veltrano::testing::wait_until;

namespace {

constexpr std::size_t kLimit = 20'971'520;
constexpr std::size_t kMiB = 1024 * 1024;

// VmHWM (peak) or VmRSS of this process in bytes.
std::size_t memory_of_self(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
    ADD_FAILURE() << field << " fehlt";
    return 0;
}

// Sets the peak back to the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The smallest gzip member that decodes to `size` zero bytes, made without
// holding them.
std::string gzip_bomb(std::size_t size) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string zeros(kMiB, '\0');
    std::string out;
    std::string buf(64 * 1024, '\0');
    for (std::size_t done = 0; done < size; done += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// A zstd frame that asks for a 1 GiB window and expands to 25 MiB of blanks
// in 200 run-length blocks, under a kilobyte on the wire.
std::string zstd_bomb() {
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');                           // no content size, no checksum
    out.push_back(static_cast<char>((30 - 10) << 3));  // window 2^30
    constexpr std::uint32_t kBlock = 128 * 1024;
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t header = (i == 199 ? 1u : 0u) | (1u << 1) | (kBlock << 3);
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>((header >> (8 * b)) & 0xFF));
        out.push_back(' ');
    }
    return out;
}

// A zstd frame of `blocks` run-length blocks of 128 KiB blanks that asks for
// a window of 2^window_log bytes and names no content size, so that the
// decoder sets up the whole window.
std::string zstd_blanks(int window_log, int blocks) {
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');
    out.push_back(static_cast<char>((window_log - 10) << 3));
    constexpr std::uint32_t kBlock = 128 * 1024;
    for (int i = 0; i < blocks; ++i) {
        const std::uint32_t header = (i == blocks - 1 ? 1u : 0u) | (1u << 1) | (kBlock << 3);
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>((header >> (8 * b)) & 0xFF));
        out.push_back(' ');
    }
    return out;
}

// The status line of one HTTP/1.1 request sent as a whole on a new
// connection; empty when the connection failed.
std::string post_once(std::uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port, {.read_limit = std::chrono::seconds(20)});
    if (fd < 0) return {};
    const std::string reply = send_all(fd, request) ? read_head(fd) : std::string();
    ::close(fd);
    return status_line(reply);
}

}  // namespace

// Eight bodies arrive at once, each 18.75 MiB of blanks behind a 16 MiB
// window, at a server whose body budget holds one of them: those that do not
// fit get 503, the process never holds much more than the budget, and once
// the replies are out the budget is free again and the memory back with the
// system.
TEST(BodyMemory, BodiesDecodedSideBySideStayWithinTheBudgetWindowsIncluded) {
    constexpr std::size_t kBudget = 48 * kMiB;
    ListenConfig cfg{"127.0.0.1:0", nullptr, 8};
    cfg.limits.body_memory_bytes = kBudget;
    auto bound = Server::bind(cfg, [] {
        Router router;
        router.add(Route{"POST", "/size", true, kDefaultJsonLimit,
                         [](Request& req) { return Response::text(200, std::to_string(req.body.size())); }});
        App app{build_cors_policy(false, {}), std::move(router)};
        app.decode_cpu_budget = std::chrono::seconds(60);  // a busy machine must not turn a 503 into a 400
        return app;
    });
    ASSERT_TRUE(bound);
    auto& server = **bound;
    server.start();

    const std::string body = zstd_blanks(24, 150);
    const std::string request = "POST /api/size HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                "Content-Encoding: zstd\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(post_once(server.port(), request), "HTTP/1.1 200 OK");  // threads and buffers in place

    constexpr int kClients = 8;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t before = memory_of_self("VmRSS");
    reset_peak();
    std::barrier start(kClients);
    std::vector<std::string> statuses(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            start.arrive_and_wait();
            statuses[i] = post_once(server.port(), request);
        });
    for (auto& t : clients) t.join();
    const std::size_t peak = memory_of_self("VmHWM");

    int passed = 0;
    for (const auto& status : statuses) {
        if (status == "HTTP/1.1 200 OK") ++passed;
        else EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable");
    }
    const std::size_t growth = peak > before ? peak - before : 0;
    std::printf("[ Speicher ] %d Körper zugleich, %d angenommen, Spitze +%.1f MiB bei %zu MiB Budget\n", kClients,
                passed, growth / double(kMiB), kBudget / kMiB);
    EXPECT_LE(growth, kBudget + 16 * kMiB);

    // The memory of the bodies and their windows goes back to the system.
    std::size_t after = 0;
    wait_until(std::chrono::seconds(10), [&] {
        after = memory_of_self("VmRSS");
        return after <= before + 16 * kMiB;
    });
    std::printf("[ Speicher ] danach +%.1f MiB\n", (double(after) - double(before)) / double(kMiB));
    EXPECT_LE(after, before + 16 * kMiB);
    EXPECT_EQ(post_once(server.port(), request), "HTTP/1.1 200 OK");
    server.stop();
    server.wait();
}

TEST(BodyMemory, BombsGetTheLimitsReplyWithoutTheirDecodedSizeInMemory) {
    RunningServer server([] {
        Router router;
        router.add(Route{"POST", "/size", true, kDefaultJsonLimit,
                         [](Request& req) { return Response::text(200, std::to_string(req.body.size())); }});
        App app{build_cors_policy(false, {}), std::move(router)};
        // Writing 20 MiB of blanks out of brotli takes about 200 ms here and
        // more than the default budget on a slow machine; the size limit is
        // what this test is about.
        app.decode_cpu_budget = std::chrono::seconds(60);
        return app;
    });
    Client client(veltrano::testing::test_tls().cert());

    struct Case {
        const char* coding;
        std::string body;
    } cases[] = {
        {"gzip", gzip_bomb(32 * kMiB)},
        {"zstd", zstd_bomb()},
        {"br", veltrano::testing::brotli(std::string(64 * kMiB, ' '))},
    };
    // A warm-up request leaves the server's threads and buffers in place.
    Call warm{"POST", server.url("/api/size")};
    warm.body = "{}";
    warm.headers = {"Content-Type: application/json"};
    ASSERT_EQ(client.call(warm).status, 200);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        EXPECT_LT(c.body.size(), 64 * 1024u);
        const std::size_t before = memory_of_self("VmRSS");
        reset_peak();
        Call call{"POST", server.url("/api/size")};
        call.body = c.body;
        call.headers = {"Content-Type: application/json", std::string("Content-Encoding: ") + c.coding};
        const auto reply = client.call(call);
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, R"({"error":"Anfrage zu groß: erlaubt sind höchstens 20 MB"})");
        // Memory that an earlier case left may be given back meanwhile.
        const std::size_t peak = memory_of_self("VmHWM");
        const std::size_t growth = peak > before ? peak - before : 0;
        std::printf("[ Speicher ] %-4s %zu Bytes gesendet, Spitze +%.1f MiB\n", c.coding, c.body.size(),
                    growth / double(kMiB));
        EXPECT_LE(growth, kLimit + 8 * kMiB);
    }
}
