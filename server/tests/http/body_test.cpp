/*
 * Posts request bodies to a running server and checks what reaches the handler and what is refused
 * before it. The routes echo the body or answer its length, so a reply shows exactly what the
 * server decoded. One server is shared by the whole suite, and every test runs once over HTTP/1.1
 * and once over HTTP/2. Requests go through the fixture's post(), which checks transport and
 * protocol version before the test looks at status and text. The cases cover content type, the
 * size limit, content codings, broken bodies and a route that takes no body.
 */
#include <gtest/gtest.h>

#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;

namespace {

// 20 * 1024 * 1024 bytes, written out apart from the kDefaultJsonLimit the routes use, so a change
// to that constant shows up as a failing test.
constexpr std::size_t kJsonLimit = 20'971'520;
constexpr const char* kText = "text/plain; charset=utf-8";

// POST /api/echo takes a JSON body and answers it; POST /api/size answers its
// length; POST /api/plain takes no body.
App body_app() {
    // Paths are registered without the /api prefix that the requests carry. The flag after the
    // path says whether the route takes a JSON body.
    Router router;
    router.add(Route{"POST", "/echo", true, kDefaultJsonLimit,
                     [](Request& req) { return Response::json(200, req.body); }});
    router.add(Route{"POST", "/size", true, kDefaultJsonLimit,
                     [](Request& req) { return Response::text(200, std::to_string(req.body.size())); }});
    router.add(Route{"POST", "/plain", false, kDefaultJsonLimit,
                     [](Request& req) { return Response::text(200, "plain:" + std::to_string(req.body.size())); }});
    return App{build_cors_policy(false, {}), std::move(router)};
}

// A JSON text of exactly `size` bytes.
std::string json_of_size(std::size_t size) {
    // The opening is 6 bytes and the closing 2, so a size of 20 gets 12 letters. The size must be
    // at least 8, because the subtraction is unsigned and would wrap around below that.
    std::string s = "{\"x\":\"";
    s.append(size - s.size() - 2, 'a');
    s += "\"}";
    return s;
}

// The parameter picks the protocol, true for HTTP/2. The server outlives the single tests, while
// each test has its own client, which it uses for all its posts.
class BodyRules : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { server_ = new RunningServer(body_app); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    veltrano::testing::Reply post(const std::string& path, std::string body, std::vector<std::string> headers,
                        bool without_length = false) {
        Call call{"POST", server_->url(path)};
        call.body = std::move(body);
        call.headers = std::move(headers);
        call.http2 = GetParam();
        call.without_length = without_length;
        auto reply = client_.call(call);
        // Reports a failed transfer with curl's own message, which the status checks in the tests
        // could not explain.
        EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
        // Without this check, a fallback to HTTP/1.1 would let the HTTP/2 runs pass without
        // testing HTTP/2.
        EXPECT_EQ(reply.http_version, GetParam() ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
        return reply;
    }

    static RunningServer* server_;
    Client client_{veltrano::testing::test_tls().cert()};
};

RunningServer* BodyRules::server_ = nullptr;

}  // namespace

TEST_P(BodyRules, ContentTypeMustBeJson) {
    // The type is compared without regard to case, parameters after it are allowed, and a +json
    // suffix counts as JSON. Starting with application/json is not enough, as application/jsonx
    // shows.
    struct Case {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{"Content-Type:"}, 400},  // curl then sends no Content-Type at all
        {{"Content-Type: text/plain"}, 400},
        {{"Content-Type: application/jsonx"}, 400},
        {{"Content-Type: json"}, 400},
        {{"Content-Type: application/json"}, 200},
        {{"Content-Type: application/JSON; charset=utf-8"}, 200},
        {{"Content-Type: application/problem+json"}, 200},
        {{"Content-Type: text/json"}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers[0]);
        const auto reply = post("/api/echo", R"({"a":1})", c.headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(reply.body, "Content type error");
            EXPECT_EQ(reply.header("content-type"), kText);
        } else {
            EXPECT_EQ(reply.body, R"({"a":1})");
        }
    }
}

TEST_P(BodyRules, LimitCountsDecodedBytes) {
    const std::string exact = json_of_size(kJsonLimit);
    const std::string over = json_of_size(kJsonLimit + 1);
    const std::vector<std::string> json = {"Content-Type: application/json"};

    // The limit is inclusive: a body of exactly 20971520 bytes passes, one byte more does not.
    auto reply = post("/api/size", exact, json);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(kJsonLimit));

    // A declared length above the limit is refused before the body is read.
    reply = post("/api/size", over, json);
    EXPECT_EQ(reply.status, 413);
    // The message can name the size because the client declared it. When only the running count
    // passes the limit, the full size is unknown and the text leaves it out.
    EXPECT_EQ(reply.body, R"({"error":"Anfrage zu groß (20971521 Bytes): erlaubt sind höchstens 20 MB"})");
    EXPECT_EQ(reply.header("content-type"), "application/json");

    // Without a declared length the count stops the body.
    reply = post("/api/size", over, json, true);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"error":"Anfrage zu groß: erlaubt sind höchstens 20 MB"})");

    // A small compressed body that decodes to more than the limit.
    auto gz = json;
    gz.push_back("Content-Encoding: gzip");
    reply = post("/api/size", veltrano::testing::gzip(over), gz);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"error":"Anfrage zu groß: erlaubt sind höchstens 20 MB"})");
    // The same coding at exactly the limit passes, so the refusal above came from the decoded size
    // and not from the compression.
    reply = post("/api/size", veltrano::testing::gzip(exact), gz);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(kJsonLimit));

    // A zstd frame that asks for a 128 MiB window is too large before a byte
    // is decoded, and the window is never allocated.
    auto zs = json;
    zs.push_back("Content-Encoding: zstd");
    // 2^27 is 128 MiB, while the body itself is only 7 bytes, so nothing but the window can cause
    // the 413. The 2^25 window in CompressedBodiesAreDecoded is accepted.
    reply = post("/api/size", veltrano::testing::zstd_with_window_log(R"({"a":1})", 27), zs);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"error":"Anfrage zu groß: erlaubt sind höchstens 20 MB"})");

    // The connection is still usable after a refusal.
    reply = post("/api/echo", "{}", json);
    EXPECT_EQ(reply.status, 200);
}

TEST_P(BodyRules, CompressedBodiesAreDecoded) {
    std::string body = R"({"patienten":[)";
    // Each entry leaves a trailing comma, which the empty object added after the loop turns into
    // valid JSON.
    for (int i = 0; i < 2000; ++i) body += R"({"name":"Müller","id":)" + std::to_string(i) + "},";
    body += "{}]}";
    // A decoded size that ends exactly where a decoder's output piece ends.
    const std::string exact = "[" + std::string(2 * 64 * 1024 - 2, ' ') + "]";
    // exact has 1 + 131070 + 1 = 131072 bytes, twice 64 KiB. The name deflate stands for data with
    // and without the zlib wrapper, and both must decode; the coding's name may also be in
    // capitals.
    struct Case {
        const char* coding;
        const std::string& plain;
        std::string encoded;
    } cases[] = {
        {"gzip", body, veltrano::testing::gzip(body)},
        {"deflate", body, veltrano::testing::zlib_deflate(body)},
        {"deflate", body, veltrano::testing::raw_deflate(body)},
        {"br", body, veltrano::testing::brotli(body)},
        {"zstd", body, veltrano::testing::zstd(body)},
        {"zstd", body, veltrano::testing::zstd_with_window_log(body, 25)},
        {"identity", body, body},
        {"GZIP", body, veltrano::testing::gzip(body)},
        {"gzip", exact, veltrano::testing::gzip(exact)},
        {"br", exact, veltrano::testing::brotli(exact)},
        {"zstd", exact, veltrano::testing::zstd(exact)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.coding) + " " + std::to_string(c.plain.size()));
        // A helper that returned its input unchanged would let a case pass with nothing decoded.
        // Only identity may send the plain bytes.
        ASSERT_NE(c.encoded, c.coding == std::string("identity") ? std::string() : c.plain);
        // Sends every body with and without a declared length, since the server then learns in
        // different ways where it ends.
        for (const bool without_length : {false, true}) {
            const auto reply = post("/api/echo", c.encoded,
                                    {"Content-Type: application/json", std::string("Content-Encoding: ") + c.coding},
                                    without_length);
            EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 200);
            EXPECT_EQ(reply.body, c.plain);
        }
    }
}

TEST_P(BodyRules, UndecodableBodiesAreRefused) {
    // A gzip member ends with 8 bytes of checksum and length. Cutting off 6 leaves the compressed
    // data whole, so that case is refused only if the decoder insists on the complete ending.
    const std::string good = veltrano::testing::gzip(R"({"a":1})");
    struct Case {
        const char* coding;
        std::string body;
    } cases[] = {
        {"gzip", "not gzip at all"},
        {"gzip", good.substr(0, good.size() - 6)},  // cut short
        {"br", "\xFF\xFF\xFF\xFF"},
        {"zstd", "not zstd"},
        {"deflate", std::string("\x78\x9C\xFF\xFF", 4)},
        {"compress", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        const auto reply =
            post("/api/echo", c.body, {"Content-Type: application/json", std::string("Content-Encoding: ") + c.coding});
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.body.starts_with(R"({"error":"Anfrage konnte nicht gelesen werden: )")) << reply.body;
        // The fixed text around the reason is the shortest possible reply, so a longer body proves
        // that a reason is given.
        EXPECT_GT(reply.body.size(), std::string(R"({"error":"Anfrage konnte nicht gelesen werden: "})").size());
        EXPECT_EQ(reply.header("content-type"), "application/json");
    }
}

TEST_P(BodyRules, RoutesWithoutJsonBodyIgnoreIt) {
    // The type would be refused on a JSON route. Here the request passes, and the handler sees 0
    // bytes although 18 were sent.
    const auto reply = post("/api/plain", "whatever, not JSON", {"Content-Type: text/plain"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "plain:0");
}

// Names the runs h1 and h2 in the test output instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Http, BodyRules, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "h2" : "h1"; });
