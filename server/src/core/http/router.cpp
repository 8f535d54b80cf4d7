/*
 * Finds the route for a request by cutting its path and each candidate pattern at the slashes and
 * comparing them piece by piece. The path is split before anything is decoded, so "%2F" in a
 * parameter becomes a slash in its value and not a segment boundary.
 */
#include "core/http/router.hpp"

#include <optional>

#include "core/util/hex.hpp"

namespace veltrano::http {

namespace {

// A "%" that is not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_digit_value(s[i + 1]);
            const int lo = hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%41" gives 4 * 16 + 1 = 65, "A". Decoded output is not scanned again: "%2541"
                // becomes "%41".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Splits "/a/b" into {"a", "b"}; "/a/" gives {"a", ""}, so a trailing slash
// never matches a pattern (patterns have no empty segment).
std::optional<std::vector<std::string_view>> split_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        // Without a further slash this takes the whole rest, so "/" gives one empty segment.
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool is_param(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(Route route) { routes_.push_back(std::move(route)); }

const Route* Router::match(std::string_view method, std::string_view path, std::vector<std::string>& params) const {
    const auto segments = split_path(path);
    if (!segments) return nullptr;
    for (const auto& route : routes_) {
        if (route.method != method) continue;
        const auto pattern = split_path(route.pattern);
        // Equal counts keep the indexing below within both vectors.
        if (!pattern || pattern->size() != segments->size()) continue;
        // Collected per route, so a route that fails at a later segment leaves nothing in
        // `params`.
        std::vector<std::string> found;
        bool ok = true;
        for (std::size_t i = 0; i < segments->size() && ok; ++i) {
            const std::string_view want = (*pattern)[i];
            const std::string_view have = (*segments)[i];
            if (is_param(want)) {
                if (have.empty()) ok = false;
                else found.push_back(percent_decode(have));
            } else {
                // Literals are compared undecoded: "%61" does not match "a".
                ok = want == have;
            }
        }
        if (ok) {
            params = std::move(found);
            // Points into `routes_`; a later `add` may reallocate and invalidate it.
            return &route;
        }
    }
    return nullptr;
}

}  // namespace veltrano::http
