/*
 * Builds the list of web origins allowed to read this server's replies, and applies it to
 * requests. While building, every candidate origin, built in or configured, passes through
 * add_origin, which checks it with is_uri and stops collecting at the first refusal. At request
 * time cors_preflight either answers a browser's OPTIONS probe itself or returns nothing, and
 * cors_decorate adds headers to the replies of ordinary requests. Both look the Origin header up
 * through listed_origin and leave the policy unchanged. Neither looks at the policy's error, so a
 * caller has to check that after building.
 */
#include "core/http/cors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/http/webview_origins.hpp"
#include "core/util/env.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::http {

namespace {

// Preflights are checked against this array, while kAllowMethods is the text sent back, so a
// method added to or removed from one must change in the other too.
constexpr std::array<std::string_view, 9> kMethods = {"GET",     "POST",    "PUT",   "DELETE", "HEAD",
                                                      "OPTIONS", "CONNECT", "PATCH", "TRACE"};
constexpr std::string_view kAllowMethods = "GET, POST, PUT, DELETE, HEAD, OPTIONS, CONNECT, PATCH, TRACE";
constexpr std::string_view kVary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Checks `s` against a character class where "%" HEXDIG HEXDIG is also allowed.
template <class Pred>
bool all_chars(std::string_view s, Pred allowed) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both hex digits must lie inside `s`: "%4" fails because 0 + 2 reaches its size of 2.
            // In "a%2Fb" the escape at index 1 moves `i` to 3, and the loop's own step goes on to
            // "b".
            if (i + 2 >= s.size() || hex_digit_value(s[i + 1]) < 0 || hex_digit_value(s[i + 2]) < 0) return false;
            i += 2;
        } else if (!allowed(s[i])) {
            return false;
        }
    }
    // Empty input passes, which is what lets is_uri accept a missing path, query or fragment.
    return true;
}

bool is_pchar(char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@'; }

bool valid_authority(std::string_view a) {
    // Splitting at the last "@" means an earlier one stays in the user part, whose character class
    // lacks it, so "a@b@c" is refused.
    if (const auto at = a.rfind('@'); at != std::string_view::npos) {
        if (!all_chars(a.substr(0, at), [](char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':'; }))
            return false;
        a.remove_prefix(at + 1);
    }
    std::string_view port;
    // Brackets enclose a literal that may itself contain colons, so the port is looked for only
    // after the closing bracket. The literal is checked for its characters, not for being a
    // well-formed address, and "%" is not accepted in it.
    if (!a.empty() && a.front() == '[') {
        const auto close = a.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view literal = a.substr(1, close - 1);
        if (literal.empty()) return false;
        const bool ok = std::all_of(literal.begin(), literal.end(), [](char c) {
            return is_unreserved(c) || is_sub_delim(c) || c == ':';
        });
        if (!ok) return false;
        std::string_view rest = a.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        // With two colons, as in "a:b:80", the host becomes "a:b" and fails because its class has
        // no colon. Without a colon, substr takes the whole text as host.
        const auto colon = a.rfind(':');
        std::string_view host = a.substr(0, colon);
        if (colon != std::string_view::npos) port = a.substr(colon + 1);
        if (!all_chars(host, [](char c) { return is_unreserved(c) || is_sub_delim(c); })) return false;
    }
    // An absent or empty port passes, and no numeric range is checked.
    return std::all_of(port.begin(), port.end(), is_digit);
}

}  // namespace

// The generic URI syntax: scheme ":" hier-part [ "?" query ] [ "#" fragment ].
bool is_uri(std::string_view s) {
    const auto colon = s.find(':');
    // A colon found past index 0 proves that `s` is not empty, so front() is valid here.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(s.front())) return false;
    const std::string_view scheme = s.substr(0, colon);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }))
        return false;
    std::string_view rest = s.substr(colon + 1);
    std::string_view fragment, query;
    // The fragment is cut off before the query because it may contain "?" itself: in "x:p#a?b"
    // there is no query and the fragment is "a?b". A second "#" lands in the fragment and is
    // refused there.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const auto query_char = [](char c) { return is_pchar(c) || c == '/' || c == '?'; };
    if (!all_chars(fragment, query_char) || !all_chars(query, query_char)) return false;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!valid_authority(rest.substr(0, slash))) return false;
        // substr would throw for a start of npos, so an authority without a path needs its own
        // case.
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    return all_chars(rest, [](char c) { return is_pchar(c) || c == '/'; });
}

std::vector<std::string> split_origin_list(std::string_view value) {
    return comma_items(value, trim_unicode_white_space);
}

namespace {

void add_origin(CorsPolicy& policy, const std::string& origin) {
    // The first error is the one reported. Origins accepted before it stay in the list, so a
    // filled list does not mean that the policy is usable.
    if (policy.error) return;  // a refused origin freezes the policy
    if (origin == "*") {
        policy.error = "Platzhalter '*' ist als Origin nicht erlaubt (ORG_ALLOWED_ORIGINS)";
        log::error(log::kCors, "{}", *policy.error);
        return;
    }
    if (!is_uri(origin)) {
        policy.error = fmt::format("Ungültiger Eintrag in ORG_ALLOWED_ORIGINS: \"{}\" ist keine gültige URI", origin);
        return;
    }
    policy.origins.push_back(origin);
}

bool is_production(const std::optional<std::string>& mode) { return mode && ascii_iequal(*mode, "production"); }

// Returns a pointer into the request's own header, valid only as long as that header is unchanged.
// Null means either no Origin header or an unlisted one; cors_preflight tells the two apart
// itself.
const std::string* listed_origin(const CorsPolicy& policy, const Request& req) {
    const std::string* origin = req.header("origin");
    if (origin == nullptr) return nullptr;
    return std::find(policy.origins.begin(), policy.origins.end(), *origin) != policy.origins.end() ? origin
                                                                                                    : nullptr;
}

bool is_token_char(char c) {
    return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// A list of header names separated by commas, blanks around each allowed.
bool valid_header_list(std::string_view v) {
    while (true) {
        const auto comma = v.find(',');
        const std::string_view item = trim_blanks_and_tabs(v.substr(0, comma));
        // Empty items are tolerated, so "a,,b" and an empty header value both pass, while "a b"
        // fails because a blank inside a name is no token character.
        if (!item.empty() && !is_token(item)) return false;
        if (comma == std::string_view::npos) return true;
        v.remove_prefix(comma + 1);
    }
}

}  // namespace

CorsPolicy build_cors_policy(bool production, const std::vector<std::string>& extra) {
    CorsPolicy policy;
    add_origin(policy, webview::kSchemeOrigin);
    add_origin(policy, webview::kHttpsOrigin);
    if (!production)
        for (const auto origin : webview::kDevOrigins) add_origin(policy, std::string(origin));
    for (const auto& origin : extra) add_origin(policy, origin);
    return policy;
}

CorsPolicy cors_from_env(const char* mode_variable, const char* origins_variable) {
    // An unset mode variable counts as not production, which adds the development origins.
    const bool production = is_production(env_var(mode_variable));
    std::vector<std::string> extra;
    if (const auto list = env_var(origins_variable)) extra = split_origin_list(*list);
    return build_cors_policy(production, extra);
}

std::optional<Response> cors_preflight(const CorsPolicy& policy, const Request& req) {
    if (req.method != "OPTIONS") return std::nullopt;
    const std::string* requested_method = req.header("access-control-request-method");
    // OPTIONS without a well-formed requested method is not a preflight, so it goes on to normal
    // routing instead of getting a 400.
    if (requested_method == nullptr || !is_token(*requested_method)) return std::nullopt;

    const std::string* origin = req.header("origin");
    if (origin == nullptr) return Response::text(400, "Request header `Origin` is required but was not provided");
    if (listed_origin(policy, req) == nullptr) return Response::text(400, "Origin is not allowed to make this request");
    // The comparison is case-sensitive: "patch" is a valid token but is refused here.
    if (std::find(kMethods.begin(), kMethods.end(), *requested_method) == kMethods.end())
        return Response::text(400, "Requested method is not allowed");
    const std::string* requested_headers = req.header("access-control-request-headers");
    if (requested_headers != nullptr && !valid_header_list(*requested_headers))
        return Response::text(400, "Request header `Access-Control-Request-Headers` has an invalid value");

    Response res = Response::empty(200);
    res.headers.push_back({"access-control-allow-origin", *origin});
    res.headers.push_back({"access-control-allow-methods", std::string(kAllowMethods)});
    // The requested names are echoed as received, which permits any header without keeping a list.
    if (requested_headers != nullptr) res.headers.push_back({"access-control-allow-headers", *requested_headers});
    res.headers.push_back({"vary", std::string(kVary)});
    return res;
}

// Call this once per reply: a second call would append another allow-origin header and repeat the
// Vary names.
void cors_decorate(const CorsPolicy& policy, const Request& req, Response& res) {
    const std::string* origin = listed_origin(policy, req);
    if (origin == nullptr) return;
    // `origin` points into the request, so growing the reply's header list cannot invalidate it.
    res.headers.push_back({"access-control-allow-origin", *origin});
    // The page reads a reply's validator to ask next time whether it changed.
    const bool has_etag = std::any_of(res.headers.begin(), res.headers.end(),
                                      [](const Header& h) { return ascii_iequal(h.name, "etag"); });
    if (has_etag) res.headers.push_back({"access-control-expose-headers", "ETag"});
    for (auto& h : res.headers) {
        if (ascii_iequal(h.name, "vary")) {
            // An existing Vary header is extended rather than replaced, so "Accept-Encoding"
            // becomes "Accept-Encoding, Origin, ..." and caches still see the handler's own entry.
            h.value += ", ";
            h.value += kVary;
            return;
        }
    }
    res.headers.push_back({"vary", std::string(kVary)});
}

}  // namespace veltrano::http
