/*
 * Makes entity tags from a keyed hash and compares them with those a request says it already has.
 * A `ValidatorTag` takes its parts in order and is finished once; changing the parts or their
 * order changes the tag. Validation by body lets the route run first, hashes the request with the
 * reply's content, and then either stamps the reply or puts a 304 in its place.
 */
#include "api/shared/validators.hpp"

#include <utility>
#include <vector>

#include "core/util/hex.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"

namespace veltrano::api {

namespace {

constexpr std::string_view kCacheControl = "no-store";

// Keys every validator of this process: a validator says nothing about what
// it stands for, and one from before a restart never matches.
const std::vector<std::uint8_t>& process_secret() {
    // Drawn on first use, once even when several threads arrive together; every later tag needs
    // the same key to match.
    static const std::vector<std::uint8_t> secret = random_bytes(crypto_generichash_KEYBYTES);
    return secret;
}

std::string body_tag(const http::Request& req, const http::Response& res) {
    return ValidatorTag('b').add_request(req).add(res.content()).finish();
}

}  // namespace

// The kind is not hashed, only written in front of the digest, which keeps tags of two kinds apart
// even when their parts agree.
ValidatorTag::ValidatorTag(char kind) : kind_(kind) {
    const auto& key = process_secret();
    crypto_generichash_init(&st_, key.data(), key.size(), kDigestBytes);
}

// The length goes first so that parts cannot run together: "ab", "c" hashes as 2, ab, 1, c, but
// "a", "bc" as 1, a, 2, bc.
ValidatorTag& ValidatorTag::add(std::string_view text) {
    add_number(text.size());
    crypto_generichash_update(&st_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return *this;
}

// Eight bytes, lowest first, whatever the platform's byte order: 258 becomes 2, 1 and six zeros.
ValidatorTag& ValidatorTag::add_number(std::uint64_t n) {
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
    crypto_generichash_update(&st_, bytes.data(), bytes.size());
    return *this;
}

// A request without credentials adds an empty part, so there are three parts either way.
ValidatorTag& ValidatorTag::add_request(const http::Request& req) {
    const std::string* credentials = req.header("authorization");
    return add(req.path).add(req.query).add(credentials ? *credentials : std::string_view{});
}

// Ends the hash, so nothing may be added afterwards. Sixteen digest bytes give 32 hex digits, 35
// characters with the kind and both quotes.
std::string ValidatorTag::finish() {
    std::array<std::uint8_t, kDigestBytes> digest{};
    crypto_generichash_final(&st_, digest.data(), digest.size());
    std::string out = "\"";
    out.push_back(kind_);
    out += hex_lower(digest);
    out.push_back('"');
    return out;
}

// A prefix test, so a content type with a charset after it passes too.
bool takes_validator(const http::Response& res) {
    return res.status == 200 && res.content_type.starts_with("application/json");
}

// Appends without looking for headers already there, so a reply should be stamped once.
void stamp_validator(http::Response& res, std::string etag) {
    res.headers.push_back({"etag", std::move(etag)});
    res.headers.push_back({"cache-control", std::string(kCacheControl)});
}

http::Response not_modified(std::string etag) {
    http::Response res = http::Response::empty(304);
    stamp_validator(res, std::move(etag));
    return res;
}

bool asked_if_none_match(const http::Request& req, std::string_view etag) {
    const std::string* header = req.header("if-none-match");
    return header != nullptr && if_none_match_matches(*header, etag);
}

// For `W/"b1", "b2"` against `"b2"`, the first item is stripped to `"b1"` and fails, the second is
// trimmed and matches. Splitting at every comma suits the tags made here, which contain none.
bool if_none_match_matches(std::string_view header, std::string_view etag) {
    const auto opaque = [](std::string_view tag) {
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag;
    };
    const std::string_view wanted = opaque(etag);
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view item = trim_blanks_and_tabs(header.substr(0, comma));
        if (item == "*") return true;
        if (item.size() >= 2 && opaque(item) == wanted) return true;
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

http::Response validated_by_body(const http::Request& req, http::Response res) {
    if (!takes_validator(res)) return res;
    std::string etag = body_tag(req, res);
    if (asked_if_none_match(req, etag)) {
        http::Response unchanged = not_modified(std::move(etag));
        // The 304 is a new response, so the work due after sending has to be carried over.
        unchanged.after_send = std::move(res.after_send);
        return unchanged;
    }
    stamp_validator(res, std::move(etag));
    return res;
}

http::Route answered_unless_unchanged(http::Route route) {
    route.handler = [inner = std::move(route.handler)](http::Request& req) { return validated_by_body(req, inner(req)); };
    return route;
}

}  // namespace veltrano::api
