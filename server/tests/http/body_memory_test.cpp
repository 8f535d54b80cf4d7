// Compression bombs against a running server in this process: each gets the
// 413 of the decoded-size limit, and the process's peak resident memory grows
// by no more than the limit, the decoder's window (4 MiB for the brotli stream
// here) and a little more while it is refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;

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

}  // namespace

TEST(BodyMemory, BombsGetTheLimitsReplyWithoutTheirDecodedSizeInMemory) {
    RunningServer server([] {
        Router router;
        router.add(Route{"POST", "/size", true, kDefaultJsonLimit,
                         [](Request& req) { return Response::text(200, std::to_string(req.body.size())); }});
        return App{build_cors_policy(false, {}), std::move(router)};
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
        EXPECT_EQ(reply.body, "JSON payload has exceeded limit (20971520 bytes).");
        // Memory that an earlier case left may be given back meanwhile.
        const std::size_t peak = memory_of_self("VmHWM");
        const std::size_t growth = peak > before ? peak - before : 0;
        std::printf("[ Speicher ] %-4s %zu Bytes gesendet, Spitze +%.1f MiB\n", c.coding, c.body.size(),
                    growth / double(kMiB));
        EXPECT_LE(growth, kLimit + 8 * kMiB);
    }
}
