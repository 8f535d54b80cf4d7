#pragma once
// One request on its way through the application, shared by the HTTP/1.1 and
// the HTTP/2 connection code: the head decides first (preflight, path, route,
// content type, declared length), then the body arrives in pieces and is
// decoded under the route's limit, then the handler runs. Every reply except
// a preflight's gets the CORS headers for listed origins.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/http/body.hpp"
#include "core/http/server.hpp"
#include "core/http/types.hpp"

namespace veltrano::http {

class Exchange {
public:
    Exchange(const App& app, Request request, std::optional<std::uint64_t> content_length);

    // The reply when the head alone decides it; none when the body is wanted.
    std::optional<Response> begin();

    // A piece of the body as it arrives. A reply means the body is refused
    // (or, for a route that takes no body, that reading it is not worth
    // going on): the caller stops reading and sends it.
    std::optional<Response> body(std::string_view chunk);

    // The body has ended: decodes the rest and runs the handler.
    Response complete();

    const Request& request() const { return request_; }

private:
    Response finish(Response res) const;
    Response run_handler();

    const App& app_;
    Request request_;
    std::optional<std::uint64_t> content_length_;
    const Route* route_ = nullptr;
    std::unique_ptr<ContentDecoder> decoder_;  // JSON routes only
    std::uint64_t discarded_ = 0;              // routes that take no body
};

// Splits an origin-form request target into path and query.
void split_target(std::string_view target, Request& req);

}  // namespace veltrano::http
