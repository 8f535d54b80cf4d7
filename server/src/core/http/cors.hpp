#pragma once
// The cross-origin policy: an ordered list of exact origins (compared byte for
// byte with the `Origin` header), every method and any request header allowed,
// no credentials, no max-age. Preflights are answered by the layer itself;
// other requests from listed origins get the allow-origin and Vary headers;
// requests from other origins are served without CORS headers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/types.hpp"

namespace veltrano::http {

struct CorsPolicy {
    std::vector<std::string> origins;
    // Set when an origin was refused ("*" or not a URI); the policy is then
    // unusable and the server refuses to start.
    std::optional<std::string> error;
};

// Web-view origins, then (unless production) the four development origins,
// then `extra` in order.
CorsPolicy build_cors_policy(bool production, const std::vector<std::string>& extra);

// Reads the mode variable (production when it equals "production" ignoring
// ASCII case, nothing trimmed) and the comma-separated origins variable.
CorsPolicy cors_from_env(const char* mode_variable, const char* origins_variable);

// Answers a preflight (OPTIONS with Access-Control-Request-Method), or none
// when the request is not a preflight.
std::optional<Response> cors_preflight(const CorsPolicy& policy, const Request& req);

// Adds the allow-origin and Vary headers when the request's origin is listed,
// and exposes the reply's ETag to the page when it carries one.
void cors_decorate(const CorsPolicy& policy, const Request& req, Response& res);

// Cuts a comma-separated origin list, trims Unicode white space from each
// piece and drops empty pieces. `value` must be valid UTF-8.
std::vector<std::string> split_origin_list(std::string_view value);

// The generic URI syntax: a scheme, ":" and a hier-part with optional query
// and fragment, each made of the characters the syntax allows.
bool is_uri(std::string_view text);

}  // namespace veltrano::http
