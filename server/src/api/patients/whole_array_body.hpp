#pragma once
// A body whose array form must hold every field, also the optional ones
// (the object form may still leave them out). `Full` declares the same
// fields, all required and of any JSON kind; it only checks the length, and
// the body itself is decoded as usual. Refusals are the plain-text replies of
// json::with_body.
#include <functional>
#include <string>

#include "core/http/types.hpp"
#include "core/json/fields.hpp"

namespace veltrano::api {

template <json::Record Body, json::Record Full>
http::Handler with_whole_array_body(std::function<http::Response(http::Request&, Body&)> handler) {
    return [handler = std::move(handler)](http::Request& request) -> http::Response {
        const auto start = request.body.find_first_not_of(" \t\r\n");
        if (start != std::string::npos && request.body[start] == '[') {
            if (auto whole = json::decode_body<Full>(request.body); !whole)
                return http::Response::text(400, "Json deserialize error: " + whole.error());
        }
        auto body = json::decode_body<Body>(request.body);
        if (!body) return http::Response::text(400, "Json deserialize error: " + body.error());
        return handler(request, *body);
    };
}

}  // namespace veltrano::api
