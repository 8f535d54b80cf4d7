/*
 * Checks a CORS policy at three depths: how its origin list is built, how it acts on requests and
 * responses held in memory, and what a client sees from a running server over HTTP/1.1 and HTTP/2.
 * Policies come from build_cors_policy directly, or from cors_from_env, which reads process-wide
 * variables that EnvGuard sets and puts back around each case. Expected lists are compared whole,
 * so the order of origins is part of what is pinned down. For the wire test, echo_app wraps a
 * policy and one GET route into an App, once for development and once for production.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/http/cors.hpp"
#include "core/http/webview_origins.hpp"
#include "test_client.hpp"

using namespace veltrano;
using namespace veltrano::http;
using veltrano::testing::Call;
using veltrano::testing::Client;
using veltrano::testing::RunningServer;

namespace {

// Listed in the order the policy must hold them. These four added to the two fixed origins give
// the 6 that the environment test expects outside production.
const std::vector<std::string> kDevOrigins = {"http://localhost:5174", "http://localhost:5175",
                                              "http://localhost:5176", "http://localhost:5177"};
// Compared as a whole string, so order and spacing of the names count.
constexpr const char* kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

// Sets or clears variables for one test and restores them afterwards.
class EnvGuard {
public:
    // A null value unsets the variable. The old state is saved before the change, and a second
    // call for the same name saves the intermediate value too.
    void set(const char* name, const char* value) {
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = ::getenv(name)) saved_.emplace_back(name, std::string(old));
        else saved_.emplace_back(name, std::nullopt);
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvGuard() {
        // Undone newest first: after two calls for one name, the value from before the first call
        // is written last and so stays.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    // nullopt marks a variable that was unset, as distinct from one set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Serves GET only, so an OPTIONS request that is not taken as a preflight ends in a 404 from the
// router. The handler's fixed body is what the wire test expects from each GET.
App echo_app(CorsPolicy policy) {
    Router router;
    router.add(Route{"GET", "/status", false, kDefaultJsonLimit, [](Request&) { return Response::json(200, "{}"); }});
    return App{std::move(policy), std::move(router)};
}

}  // namespace

TEST(CorsPolicy, FixedOriginsComeFirstAndDevelopmentOnesOnlyOutsideProduction) {
    const auto dev = build_cors_policy(false, {"https://praxis.example"});
    std::vector<std::string> want = {webview::kSchemeOrigin, webview::kHttpsOrigin};
    want.insert(want.end(), kDevOrigins.begin(), kDevOrigins.end());
    want.emplace_back("https://praxis.example");
    EXPECT_EQ(dev.origins, want);
    EXPECT_FALSE(dev.error);

    // With no configured origins, production leaves just the two fixed ones.
    const auto prod = build_cors_policy(true, {});
    EXPECT_EQ(prod.origins, (std::vector<std::string>{webview::kSchemeOrigin, webview::kHttpsOrigin}));
}

// The mode is read off the number of origins: 2 in production, 2 + 4 = 6 otherwise. Letter case is
// ignored but blanks are not trimmed, so " production" counts as development.
TEST(CorsPolicy, ProductionModeFromEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        bool production;
    } cases[] = {{"production", true}, {"PRODUCTION", true}, {"PrOdUcTiOn", true}, {"prod", false},
                 {" production", false}, {"production ", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EnvGuard env;
        env.set("VELTRANO_TEST_ENV", c.value);
        // Cleared so that a value from the surrounding environment cannot change the count.
        env.set("VELTRANO_TEST_ORIGINS", nullptr);
        const auto policy = cors_from_env("VELTRANO_TEST_ENV", "VELTRANO_TEST_ORIGINS");
        EXPECT_EQ(policy.origins.size(), c.production ? 2u : 6u);
    }
}

TEST(CorsPolicy, OriginListIsSplitTrimmedAndCheckedInOrder) {
    struct Case {
        const char* value;
        std::vector<std::string> added;
        const char* error_part;  // nullptr: no error
    } cases[] = {
        {"  https://a.example , ,\t\xC2\xA0https://b.example\xE3\x80\x80,", {"https://a.example", "https://b.example"},
         nullptr},
        {"https://a.example,https://a.example", {"https://a.example", "https://a.example"}, nullptr},
        {"\xE2\x80\xA8,\xC2\x85, ,", {}, nullptr},
        {"https://x.example/with inner blank", {}, "Ungültiger Eintrag in ORG_ALLOWED_ORIGINS"},
        {"https://ok.example, *, https://late.example", {"https://ok.example"}, "'*'"},
        {"keine uri, https://late.example", {}, "keine uri"},
        {"http://[::1]:5174,app://x", {"http://[::1]:5174", "app://x"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EnvGuard env;
        env.set("VELTRANO_TEST_ENV", "production");
        env.set("VELTRANO_TEST_ORIGINS", c.value);
        const auto policy = cors_from_env("VELTRANO_TEST_ENV", "VELTRANO_TEST_ORIGINS");
        // Skips the two fixed origins; production mode ensures that no development origins stand
        // between them and the configured ones.
        const std::vector<std::string> added(policy.origins.begin() + 2, policy.origins.end());
        EXPECT_EQ(added, c.added);
        if (c.error_part == nullptr) {
            EXPECT_FALSE(policy.error);
        } else {
            // Ends the test here if there is no error, since the next line dereferences it.
            ASSERT_TRUE(policy.error);
            EXPECT_NE(policy.error->find(c.error_part), std::string::npos) << *policy.error;
        }
    }
}

// The check is for URI syntax, not for origins, so paths, user names and urn: pass.
// "localhost:5174" passes because "localhost" reads as the scheme, while "localhost" alone has no
// colon and fails.
TEST(CorsPolicy, UriSyntax) {
    for (const char* ok : {"http://localhost:5174", "https://hegewarte.localhost", "hegewarte://localhost",
                           "https://user@host.example:8443/p?q=1#f", "urn:isbn:0451450523", "http://[fe80::1]:80",
                           "localhost:5174"}) {
        EXPECT_TRUE(is_uri(ok)) << ok;
    }
    for (const char* bad : {"*", "", "localhost", "://x", "1http://x", "http://x y", "http://[::1", "http://h:80a",
                            "http://x/%zz", "http://x/\xC3\xA4"}) {
        EXPECT_FALSE(is_uri(bad)) << bad;
    }
}

TEST(CorsPolicy, OnlyExactOriginsAreDecorated) {
    const auto policy = build_cors_policy(false, {});
    struct Case {
        const char* origin;
        bool decorated;
    } cases[] = {{"http://localhost:5174", true}, {" http://localhost:5174", false},
                 {"http://localhost:5174/", false}, {"HTTP://localhost:5174", false}, {"http://localhost:5178", false}};
    for (const auto& c : cases) {
        Request req;
        req.method = "GET";
        // Put straight into the request, so the leading blank of the second case reaches the
        // comparison; an HTTP parser would strip it.
        req.headers.push_back({"origin", c.origin});
        Response res = Response::empty(404);
        cors_decorate(policy, req, res);
        // A match adds two headers; anything else, even a trailing slash or an upper-case scheme,
        // leaves the response as it was.
        EXPECT_EQ(res.headers.size(), c.decorated ? 2u : 0u) << c.origin;
    }
}

// A save names its version in If-Match: every origin the page may come
// from gets the header admitted, beside the two every call sends.
TEST(CorsPolicy, IfMatchIsAdmittedForEveryAdmittedOrigin) {
    const auto policy = build_cors_policy(false, {"https://praxis.example"});
    // Makes sure the loop covers more than the two fixed origins.
    ASSERT_GE(policy.origins.size(), 3u);
    for (const auto& origin : policy.origins) {
        Request req;
        req.method = "OPTIONS";
        req.headers = {{"origin", origin},
                       {"access-control-request-method", "PUT"},
                       {"access-control-request-headers", "authorization, content-type, if-match"}};
        const auto res = cors_preflight(policy, req);
        ASSERT_TRUE(res) << origin;
        EXPECT_EQ(res->status, 200) << origin;
        // Stays empty when the header is missing, which makes the search below fail.
        std::string allowed;
        for (const auto& h : res->headers)
            if (h.name == "access-control-allow-headers") allowed = h.value;
        EXPECT_NE(allowed.find("if-match"), std::string::npos) << origin << ": " << allowed;
    }
}

// A refused preflight gets a 400 with its reason as text, but a plain GET from a foreign origin is
// still served, merely without the CORS headers. Without Access-Control-Request-Method, OPTIONS is
// no preflight and goes to the router, yet its 404 is decorated.
TEST(CorsLayer, PreflightsAndDecorationOverTheWire) {
    RunningServer dev([] { return echo_app(build_cors_policy(false, {"https://praxis.example"})); });
    RunningServer prod([] { return echo_app(build_cors_policy(true, {})); });
    struct Case {
        RunningServer* server;
        const char* method;
        std::vector<std::string> headers;
        long status;
        const char* body;
        const char* allow_origin;  // nullptr: header absent
    } cases[] = {
        {&dev, "OPTIONS",
         {"Origin: http://localhost:5175", "Access-Control-Request-Method: POST",
          "Access-Control-Request-Headers: content-type,authorization"},
         200, "", "http://localhost:5175"},
        {&dev, "OPTIONS", {"Origin: https://praxis.example", "Access-Control-Request-Method: DELETE"}, 200, "",
         "https://praxis.example"},
        {&prod, "OPTIONS", {"Origin: http://localhost:5175", "Access-Control-Request-Method: POST"}, 400,
         "Origin is not allowed to make this request", nullptr},
        {&dev, "OPTIONS", {"Access-Control-Request-Method: POST"}, 400,
         "Request header `Origin` is required but was not provided", nullptr},
        {&dev, "OPTIONS", {"Origin: http://localhost:5175", "Access-Control-Request-Method: FETCH"}, 400,
         "Requested method is not allowed", nullptr},
        {&dev, "OPTIONS",
         {"Origin: http://localhost:5175", "Access-Control-Request-Method: GET",
          "Access-Control-Request-Headers: x(y)"},
         400, "Request header `Access-Control-Request-Headers` has an invalid value", nullptr},
        // Not a preflight: no route serves OPTIONS.
        {&dev, "OPTIONS", {"Origin: http://localhost:5175"}, 404, "", "http://localhost:5175"},
        {&dev, "GET", {"Origin: http://localhost:5175"}, 200, "{}", "http://localhost:5175"},
        {&dev, "GET", {"Origin: https://fremd.example"}, 200, "{}", nullptr},
        {&dev, "GET", {}, 200, "{}", nullptr},
        {&prod, "GET", {"Origin: hegewarte://localhost"}, 200, "{}", "hegewarte://localhost"},
    };
    for (const bool h2 : {false, true}) {
        Client client(veltrano::testing::test_tls().cert());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + (c.headers.empty() ? "" : c.headers[0]) + (h2 ? " h2" : ""));
            Call call{c.method, c.server->url(c.method == std::string("GET") ? "/api/status" : "/api/status")};
            call.headers = c.headers;
            call.http2 = h2;
            const auto reply = client.call(call);
            // Stops at a failed transfer, whose other reply fields would say nothing about CORS.
            ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
            // Shows that the second round really ran over HTTP/2 and did not fall back.
            EXPECT_EQ(reply.http_version, h2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(reply.header("access-control-allow-origin"),
                      c.allow_origin ? std::optional<std::string>(c.allow_origin) : std::nullopt);
            // Vary comes and goes together with the allowed origin, on preflights and ordinary
            // replies alike.
            if (c.allow_origin) {
                EXPECT_EQ(reply.header("vary"), kVary);
            } else {
                EXPECT_EQ(reply.header("vary"), std::nullopt);
            }
            if (c.status == 400) {
                EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
            }
            if (c.status == 200 && std::string(c.method) == "OPTIONS") {
                // A missing header becomes "", so each method below is reported as absent.
                const auto methods = reply.header("access-control-allow-methods").value_or("");
                for (const char* m : {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "CONNECT", "PATCH", "TRACE"})
                    EXPECT_NE(methods.find(m), std::string::npos) << m;
                EXPECT_EQ(reply.header("access-control-allow-credentials"), std::nullopt);
                EXPECT_EQ(reply.header("access-control-max-age"), std::nullopt);
            }
        }
    }
    // The requested headers are echoed.
    Call echo{"OPTIONS", dev.url("/api/status")};
    echo.headers = {"Origin: http://localhost:5174", "Access-Control-Request-Method: PUT",
                    "Access-Control-Request-Headers: content-type,authorization"};
    Client client(veltrano::testing::test_tls().cert());
    // The match is exact: the list comes back as sent, with no blank added after the comma.
    EXPECT_EQ(client.call(echo).header("access-control-allow-headers"), "content-type,authorization");
}
