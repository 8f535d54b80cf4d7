#pragma once
// The route table: routes are tried in registration order; the first whose
// method equals the request's and whose pattern matches the path serves it.
// A literal segment matches exactly (case-sensitive); "{name}" matches one
// non-empty segment and hands it on percent-decoded. No wildcards, no
// trailing "/", no 405: an unmatched request is a 404 with an empty body.
#include <string>
#include <string_view>
#include <vector>

#include "core/http/types.hpp"

namespace veltrano::http {

class Router {
public:
    void add(Route route);

    // `path` is the part after "/api" (beginning with "/"), not yet decoded.
    // On a match, `params` holds the decoded parameter segments in order.
    const Route* match(std::string_view method, std::string_view path, std::vector<std::string>& params) const;

    const std::vector<Route>& routes() const { return routes_; }
    // For the application to wrap routes already added; their order stays.
    std::vector<Route>& routes() { return routes_; }

private:
    std::vector<Route> routes_;
};

}  // namespace veltrano::http
