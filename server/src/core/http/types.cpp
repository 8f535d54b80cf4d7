/*
 * Looks up request headers and builds plain replies; the builders leave headers, shared_body and
 * after_send unset for the caller.
 */
#include "core/http/types.hpp"

#include <strings.h>

#include "core/json/writer.hpp"

namespace veltrano::http {

const std::string* Request::header(std::string_view name) const {
    for (const auto& h : headers) {
        // Equal sizes are required first, or "content" would match "content-type"; the view need
        // not end in a null.
        if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0)
            return &h.value;
    }
    return nullptr;
}

Response Response::json(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

Response Response::text(int status, std::string body) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

Response over_budget_reply() { return Response::json(503, json::error_body("Server ausgelastet, bitte später erneut versuchen")); }

// With content_type left empty, the reply carries no Content-Type header.
Response Response::empty(int status) {
    Response r;
    r.status = status;
    return r;
}

}  // namespace veltrano::http
