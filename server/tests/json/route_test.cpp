// A route's handler receives decoded records or never runs; undecodable
// requests are answered in plain text.
#include <gtest/gtest.h>

#include <string>

#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/records/queries.hpp"
#include "core/json/route.hpp"

namespace veltrano::json {
namespace {

using namespace veltrano::api;

// The handler's 204 differs from the expected 400, and the counter captured by reference would
// reveal a call even if its reply were replaced.
TEST(Route, BodyFailureIsPlainTextAndHandlerDoesNotRun) {
    int calls = 0;
    auto handler = with_body<LoginRequest>([&](http::Request&, LoginRequest&) {
        ++calls;
        return http::Response::empty(204);
    });
    http::Request request;
    request.method = "POST";
    request.path = "/api/login";
    // Columns count the characters read so far: an empty body fails at column 0, "[]" after its
    // second character, and {"email":"a"} at 13, its closing brace, since a missing field is known
    // only once the object ends.
    for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
             {"", "Json deserialize error: EOF while parsing a value at line 1 column 0"},
             {"[]", "Json deserialize error: invalid length 0, expected struct LoginRequest with 3 elements at line 1 column 2"},
             {R"({"email":"a"})", "Json deserialize error: missing field `password` at line 1 column 13"},
         }) {
        // One request object serves all rows; the handler keeps nothing from the previous body
        // that would change the next reply.
        request.body = body;
        const http::Response response = handler(request);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(response.body, text);
    }
    EXPECT_EQ(calls, 0);
}

TEST(Route, HandlerGetsTheDecodedBody) {
    auto handler = with_body<LoginRequest>([](http::Request&, LoginRequest& body) {
        // Joins all three fields into one token so that the reply shows what arrived; a missing
        // totp_code would appear as "-".
        return write_json_reply(TokenResponse{body.email + "/" + body.password + "/" + body.totp_code.value_or("-")});
    });
    http::Request request;
    // The key "extra" belongs to no field, and its array value is skipped without failing the
    // request.
    request.body = R"({"email":"a@b.de","password":"geheim","totp_code":"123456","extra":[1,2]})";
    const http::Response response = handler(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.content_type, "application/json");
    EXPECT_EQ(response.body, R"({"token":"a@b.de/geheim/123456"})");
}

TEST(Route, QueryFailureIsPlainTextAndHandlerDoesNotRun) {
    int calls = 0;
    // The reply is the decoded query itself turned back into JSON, so the last check can read both
    // fields from the body.
    auto handler = with_query<AuditLogQuery>([&](http::Request&, AuditLogQuery& q) {
        ++calls;
        return write_json_reply(to_json_value(q));
    });
    http::Request request;
    request.path = "/api/audit-log";
    // Both numbers are valid by themselves; it is the repeated key that fails, and no value wins.
    request.query = "limit=10&limit=20";
    http::Response response = handler(request);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "Query deserialize error: duplicate field `limit`");
    request.query = "limit=abc";
    EXPECT_EQ(handler(request).body, "Query deserialize error: invalid digit found in string");
    // Checked before the good request below, so the count of 1 there belongs to that request
    // alone.
    EXPECT_EQ(calls, 0);

    // "%2B" is a plus sign after decoding: it stays as a character in target_id, but is accepted
    // as the sign of the number in limit, giving 10 without the plus.
    request.query = "target_id=x%2By&limit=%2B10";
    response = handler(request);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(response.body, R"({"limit":10,"target_id":"x+y"})");
}

}  // namespace
}  // namespace veltrano::json
