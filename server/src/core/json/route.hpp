#pragma once
// Glue between a route and the JSON layer. A route that takes a body or a
// query record wraps its handler; the wrapper decodes before the handler
// runs (so before any lock or session check) and answers an undecodable
// request itself, in plain text:
//
//   router.add({"POST", "/login", true, http::kDefaultJsonLimit,
//               json::with_body<LoginRequest>([&](http::Request& req, LoginRequest& body) { ... })});
//
// Content type and size of the body are checked by the HTTP layer before.
#include <functional>
#include <string>
#include <utility>

#include "core/http/types.hpp"
#include "core/json/fields.hpp"
#include "core/util/log.hpp"

namespace veltrano::json {

// 200 with the record (declared key order) or value (byte order of keys).
template <class T>
http::Response write_json_reply(const T& record_or_value) {
    return http::Response::json(200, to_json_text(record_or_value));
}

// 400 {"error": "Unbekannter Wert für „key“: „word“"}.
inline http::Response unknown_word_reply(const UnknownWord& unknown) {
    return http::Response::json(400, error_body(unknown_word_text(unknown)));
}

// A body that decodes but holds a word outside its field's closed set is
// refused as well, with a German text that names the field, before the
// handler runs: such a word would otherwise reach the store.
template <Record Body>
http::Handler with_body(std::function<http::Response(http::Request&, Body&)> handler) {
    return [handler = std::move(handler)](http::Request& request) -> http::Response {
        auto body = decode_body<Body>(request.body);
        if (!body) {
            log::debug(log::kHttp, "Failed to deserialize Json from payload. Request path: {}", request.path);
            return http::Response::text(400, "Json deserialize error: " + body.error());
        }
        if (auto unknown = unknown_word(*body)) return unknown_word_reply(*unknown);
        return handler(request, *body);
    };
}

// The handler then sees the request's query as the route understood it:
// its declared keys alone, in one form for every query that asks the same
// (`encode_query_fields`), so that what is validated or kept for a reply
// never tells apart two queries that the route answers alike.
template <Record Query>
http::Handler with_query(std::function<http::Response(http::Request&, Query&)> handler) {
    return [handler = std::move(handler)](http::Request& request) -> http::Response {
        std::string understood;
        auto query = decode_query<Query>(request.query, &understood);
        if (!query) {
            log::debug(log::kHttp, "Failed during Query extractor deserialization. Request path: \"{}\"",
                       request.path);
            return http::Response::text(400, "Query deserialize error: " + query.error());
        }
        request.query = std::move(understood);
        return handler(request, *query);
    };
}

// A route that takes no query: whatever query a request carries is nothing
// the route reads, and the handler sees none, as `with_query` shows it only
// what it understood.
inline http::Handler without_query(http::Handler handler) {
    return [handler = std::move(handler)](http::Request& request) -> http::Response {
        request.query.clear();
        return handler(request);
    };
}

}  // namespace veltrano::json
