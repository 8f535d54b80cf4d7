#pragma once
// A body whose array form must hold every field, also the optional ones
// (the object form may still leave them out). `Full` declares the same
// fields, all required and of any JSON kind; it only checks the length, and
// the body itself is decoded as usual. Refusals are the plain-text replies of
// json::with_body.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/http/types.hpp"
#include "core/json/fields.hpp"

namespace veltrano::api {

// The failure text is the decoder's, as json::decode_body gives it.
template <json::Record Body, json::Record Full>
std::expected<Body, std::string> decode_whole_array_body(std::string_view text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text[start] == '[') {
        if (auto whole = json::decode_body<Full>(text); !whole) return std::unexpected(std::move(whole.error()));
    }
    return json::decode_body<Body>(text);
}

template <json::Record Body, json::Record Full>
http::Handler with_whole_array_body(std::function<http::Response(http::Request&, Body&)> handler) {
    return [handler = std::move(handler)](http::Request& request) -> http::Response {
        auto body = decode_whole_array_body<Body, Full>(request.body);
        if (!body) return http::Response::text(400, "Json deserialize error: " + body.error());
        return handler(request, *body);
    };
}

}  // namespace veltrano::api
