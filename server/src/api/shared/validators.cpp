#include "api/shared/validators.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

#include "core/util/berlin.hpp"
#include "core/util/hex.hpp"
#include "core/util/random.hpp"
#include "core/util/text.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

constexpr std::string_view kCacheControl = "no-store";

// Keys every validator of this process: a validator says nothing about what
// it stands for, and one from before a restart never matches.
const std::vector<std::uint8_t>& process_secret() {
    static const std::vector<std::uint8_t> secret = random_bytes(crypto_generichash_KEYBYTES);
    return secret;
}

// Builds a validator from length-prefixed parts, so that no two lists of
// parts give the same text.
class Tag {
public:
    explicit Tag(char kind) : kind_(kind) {
        const auto& key = process_secret();
        crypto_generichash_init(&st_, key.data(), key.size(), kDigestBytes);
    }
    Tag& add(std::string_view text) {
        add_number(text.size());
        crypto_generichash_update(&st_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        return *this;
    }
    Tag& add_number(std::uint64_t n) {
        std::array<unsigned char, 8> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(n >> (8 * i));
        crypto_generichash_update(&st_, bytes.data(), bytes.size());
        return *this;
    }
    // The quoted entity tag.
    std::string finish() {
        std::array<std::uint8_t, kDigestBytes> digest{};
        crypto_generichash_final(&st_, digest.data(), digest.size());
        std::string out = "\"";
        out.push_back(kind_);
        out += hex_lower(digest);
        out.push_back('"');
        return out;
    }

private:
    static constexpr std::size_t kDigestBytes = 16;
    char kind_;
    crypto_generichash_state st_{};
};

// What the request asks for and who asks: the same path for two sessions,
// or two queries, never share a validator.
Tag& add_request(Tag& tag, const http::Request& req) {
    const std::string* credentials = req.header("authorization");
    return tag.add(req.path).add(req.query).add(credentials ? *credentials : std::string_view{});
}

// What a reply validated by revision follows from beside the request: no
// change to either database since `changes_epoch` moved last
// (`count_changes`), and the Berlin date. The same under the lock as from
// what a release of the lock published.
std::string revision_stamp(std::uint64_t changes_epoch) {
    const auto today = std::chrono::sys_days(berlin_today());
    Tag tag('v');
    return tag.add_number(changes_epoch).add_number(static_cast<std::uint64_t>(today.time_since_epoch().count())).finish();
}

// The request's reply validator, for its session alone: the request with
// its token, its person and what the reply follows from.
std::string revision_tag(const http::Request& req, std::string_view person, std::string_view stamp) {
    Tag tag('r');
    return add_request(tag, req).add(person).add(stamp).finish();
}

// Where the request's reply is kept: the same for every session that asks
// for the same path and query, whoever's it is, as the answer of every list
// validated by revision is the same for everyone who may ask for it
// (app/routes.cpp).
std::string kept_slot(const http::Request& req) {
    Tag tag('s');
    return tag.add(req.path).add(req.query).finish();
}

std::string body_tag(const http::Request& req, const http::Response& res) {
    Tag tag('b');
    add_request(tag, req);
    return tag.add(res.body).finish();
}

bool is_json(const http::Response& res) { return res.content_type.starts_with("application/json"); }

void stamp(http::Response& res, std::string etag) {
    res.headers.push_back({"etag", std::move(etag)});
    res.headers.push_back({"cache-control", std::string(kCacheControl)});
}

http::Response not_modified(std::string etag) {
    http::Response res = http::Response::empty(304);
    stamp(res, std::move(etag));
    return res;
}

bool asked_if_none_match(const http::Request& req, std::string_view etag) {
    const std::string* header = req.header("if-none-match");
    return header != nullptr && if_none_match_matches(*header, etag);
}

}  // namespace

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

std::optional<http::Response> unchanged_reply(ServerState& state, const http::Request& req) {
    if (!req.validated_by_revision || !state.unlocked) return std::nullopt;
    // A commit since the data file was last looked at gives it a new
    // generation once the schema check sees its header. That check comes
    // first, so that the first poll after a change is answered under the
    // validator the next poll computes too, not under one that no later
    // poll can match. A check that fails leaves the reply to the route.
    if (!fachdb::ensure_fachdb_schema(state.unlocked->data_db)) return std::nullopt;
    count_changes(state);
    req.revision_stamp = revision_stamp(state.changes_epoch);
    req.revision_etag = revision_tag(req, ascii_lower(state.unlocked->current_email), req.revision_stamp);
    if (asked_if_none_match(req, *req.revision_etag)) return not_modified(*req.revision_etag);
    req.revision_keep = state.unlocked->kept_replies;
    req.revision_slot = kept_slot(req);
    req.revision_reply = req.revision_keep->find(req.revision_slot, req.revision_stamp);
    // The kept reply is copied into this one by the route's wrapper, after
    // the lock is released.
    if (req.revision_reply) return http::Response::json(200, {});
    return std::nullopt;
}

std::optional<http::Response> unchanged_reply_while_busy(const SharedState& shared, const http::Request& req) {
    if (!req.validated_by_revision) return std::nullopt;
    const auto view = shared.status_view();
    if (!view || !view->kept_replies) return std::nullopt;
    const auto person = live_person_of(shared, req);
    if (!person) return std::nullopt;
    const std::string stamp = revision_stamp(view->changes_epoch);
    auto found = view->kept_replies->find(kept_slot(req), stamp);
    if (!found) return std::nullopt;
    req.revision_etag = revision_tag(req, *person, stamp);
    if (asked_if_none_match(req, *req.revision_etag)) return not_modified(*req.revision_etag);
    req.revision_reply = std::move(found);
    return http::Response::json(200, {});
}

http::Route answered_unless_unchanged(http::Route route, Validator how) {
    route.handler = [inner = std::move(route.handler), how](http::Request& req) {
        req.validated_by_revision = how == Validator::ByRevision;
        http::Response res = inner(req);
        if (req.revision_reply && res.status == 200 && res.body.empty()) {
            res = *req.revision_reply;
            req.revision_reply.reset();
        } else if (req.revision_keep && res.status == 200 && is_json(res) && !res.after_send) {
            req.revision_keep->keep(std::move(req.revision_slot), std::move(req.revision_stamp), res);
        }
        if (res.status != 200 || !is_json(res)) return res;
        // A route whose frame took no revision validator (it answered
        // without a session) is validated by its body.
        std::string etag = req.revision_etag ? *req.revision_etag : body_tag(req, res);
        if (!req.revision_etag && asked_if_none_match(req, etag)) {
            http::Response unchanged = not_modified(std::move(etag));
            unchanged.after_send = std::move(res.after_send);
            return unchanged;
        }
        stamp(res, std::move(etag));
        return res;
    };
    return route;
}

}  // namespace veltrano::api
