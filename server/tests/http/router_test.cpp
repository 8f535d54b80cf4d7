/*
 * Checks how requests find their route, first on the router alone and then through a running
 * server. One shared route table serves both tests, and its handlers echo their method, pattern
 * and decoded parameters, so a reply body shows which route ran. The first test calls match
 * directly with paths that have no prefix. The second sends requests under /api over HTTP/1.1 and
 * HTTP/2 and expects an empty 404 wherever no route fits.
 */
#include <gtest/gtest.h>

#include "core/http/router.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;

namespace {

// Each handler answers with its own name and the parameters it received.
Route named(std::string method, std::string pattern) {
    // The name is built before method and pattern are moved into the route; built afterwards, it
    // would read moved-from strings.
    const std::string name = method + " " + pattern;
    Route r{std::move(method), std::move(pattern), false, kDefaultJsonLimit, nullptr};
    // The name is captured by value because the handler runs long after this function has
    // returned.
    r.handler = [name](Request& req) {
        std::string body = name;
        // A request for /requests/batch-note/history therefore answers "GET
        // /requests/batch-note/{batch_id}|history".
        for (const auto& p : req.path_params) body += "|" + p;
        return Response::text(200, body);
    };
    return r;
}

// The order of the add calls matters because the first match wins. /requests/archive must come
// before /requests/{id}, which would otherwise take "archive" as an id, and batch-note/{batch_id}
// must come before {id}/history and {id}/attachments, which match the same two-segment paths.
Router sample_router() {
    Router router;
    router.add(named("GET", "/status"));
    router.add(named("POST", "/setup"));
    router.add(named("POST", "/users"));
    router.add(named("GET", "/users"));
    router.add(named("PUT", "/users/{email}/active"));
    router.add(named("GET", "/requests/archive"));
    router.add(named("GET", "/requests/batch-note/{batch_id}"));
    router.add(named("GET", "/requests/{id}"));
    router.add(named("GET", "/requests/{id}/history"));
    router.add(named("GET", "/requests/{id}/attachments"));
    router.add(named("GET", "/requests/{id}/attachments/{attachment_id}"));
    return router;
}

}  // namespace

// Parameters are decoded after the path is split, so a%2Fb stays one segment and arrives as "a/b".
// A broken escape is kept as it stands: in 100%25%zz only %25 is decoded, giving "100%%zz". A
// trailing slash, an empty segment, another letter case or a missing leading slash gives no route.
TEST(Router, FirstMatchingRouteInRegistrationOrder) {
    const Router router = sample_router();
    struct Case {
        const char* method;
        const char* path;
        const char* route;  // nullptr: no route
        std::vector<std::string> params;
    } cases[] = {
        {"GET", "/requests/archive", "/requests/archive", {}},
        {"GET", "/requests/abc", "/requests/{id}", {"abc"}},
        {"GET", "/requests/batch-note/history", "/requests/batch-note/{batch_id}", {"history"}},
        {"GET", "/requests/batch-note/attachments", "/requests/batch-note/{batch_id}", {"attachments"}},
        {"GET", "/requests/r1/history", "/requests/{id}/history", {"r1"}},
        {"GET", "/requests/r1/attachments/a%2Fb", "/requests/{id}/attachments/{attachment_id}", {"r1", "a/b"}},
        {"PUT", "/users/anna%40pflege.de/active", "/users/{email}/active", {"anna@pflege.de"}},
        {"PUT", "/users/100%25%zz/active", "/users/{email}/active", {"100%%zz"}},
        {"GET", "/status", "/status", {}},
        {"PATCH", "/requests/abc", nullptr, {}},
        {"DELETE", "/users", nullptr, {}},
        {"GET", "/setup", nullptr, {}},
        {"GET", "/status/", nullptr, {}},
        {"GET", "/Status", nullptr, {}},
        {"GET", "/requests//history", nullptr, {}},
        {"GET", "/requests/", nullptr, {}},
        {"GET", "", nullptr, {}},
        {"GET", "status", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        std::vector<std::string> params;
        const Route* r = router.match(c.method, c.path, params);
        // Leaving here keeps the null route from being dereferenced below.
        if (c.route == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pattern, c.route);
        EXPECT_EQ(params, c.params);
    }
}

// The query string plays no part in matching, and the prefix must be a whole first segment:
// /apistatus and /other/api/status both get 404. A HEAD request is not served by the GET route of
// the same path.
TEST(Router, DispatchOverTheWireIsBoundToTheApiPrefix) {
    RunningServer server([] { return App{build_cors_policy(false, {}), sample_router()}; });
    struct Case {
        const char* method;
        const char* target;
        long status;
        const char* body;
    } cases[] = {
        {"GET", "/api/status", 200, "GET /status"},
        {"GET", "/api/status?x=1&y=%20", 200, "GET /status"},
        {"GET", "/api/requests/batch-note/history", 200, "GET /requests/batch-note/{batch_id}|history"},
        {"PUT", "/api/users/anna%40pflege.de/active", 200, "PUT /users/{email}/active|anna@pflege.de"},
        {"GET", "/status", 404, ""},
        {"GET", "/api/status/", 404, ""},
        {"GET", "/api", 404, ""},
        {"GET", "/api/", 404, ""},
        {"GET", "/apistatus", 404, ""},
        {"GET", "/other/api/status", 404, ""},
        {"PATCH", "/api/requests/abc", 404, ""},
        {"DELETE", "/api/users", 404, ""},
        {"GET", "/api/setup", 404, ""},
        {"HEAD", "/api/status", 404, ""},
    };
    // Each protocol gets its own client, so no connection is carried over from the other one.
    for (const bool h2 : {false, true}) {
        Client client(veltrano::testing::test_tls().cert());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.target + (h2 ? " h2" : " h1"));
            Call call{c.method, server.url(c.target)};
            call.http2 = h2;
            const auto reply = client.call(call);
            ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
            EXPECT_EQ(reply.http_version, h2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            if (c.status == 404) {
                // The explicit zero length tells the client that the reply is complete without a
                // body.
                EXPECT_EQ(reply.header("content-length"), "0");
            }
        }
    }
}
