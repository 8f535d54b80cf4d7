#pragma once
// A poll whose answer has not changed costs next to nothing. Every GET that
// answers 200 with JSON carries a validator (ETag) and "Cache-Control:
// no-store" (the page keeps the answer in its memory, never a disk cache);
// a request whose If-None-Match still matches gets 304 with both headers and
// no body (weak comparison; "*" matches any answer).
//
// Two kinds of validator:
// - By revision, for the lists the page polls (api/shared/polled_lists.hpp):
//   computed from the revision of the tables the list shows before the
//   route runs, so that a 304 runs no query at all.
// - By body, for everything else (replies that read the clock or the
//   server's memory): the digest of the reply; it saves the bytes, not the
//   work (`answered_unless_unchanged`).
// Both are keyed by a secret of this process and include the request's
// credentials, so one session's validator never stands for another's
// answer and a restarted server never takes an old validator. A reply sent
// compressed carries its validator as a weak one (core/http/reply_coding.hpp).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "core/http/types.hpp"

namespace veltrano::api {

// Builds a validator, or any other name that must say nothing of what it
// stands for, from length-prefixed parts keyed by the process's secret, so
// that no two lists of parts give the same text.
class ValidatorTag {
public:
    // `kind` opens the tag: one letter per kind of validator.
    explicit ValidatorTag(char kind);
    ValidatorTag& add(std::string_view text);
    ValidatorTag& add_number(std::uint64_t n);
    // What the request asks for and who asks: its path and query, and its
    // credentials.
    ValidatorTag& add_request(const http::Request& req);
    // The quoted entity tag.
    std::string finish();

private:
    static constexpr std::size_t kDigestBytes = 16;
    char kind_;
    crypto_generichash_state st_{};
};

// The route with validators by body on its 200 JSON replies and 304 for a
// matching If-None-Match. For GET routes only.
http::Route answered_unless_unchanged(http::Route route);

// `res` with its validator by body, or the 304 in its place.
http::Response validated_by_body(const http::Request& req, http::Response res);

// Whether `res` is a reply that takes a validator: 200 with JSON.
bool takes_validator(const http::Response& res);
// Puts the validator `etag` and "Cache-Control: no-store" on `res`.
void stamp_validator(http::Response& res, std::string etag);
// 304 with the validator.
http::Response not_modified(std::string etag);
// Whether the request's If-None-Match matches `etag`.
bool asked_if_none_match(const http::Request& req, std::string_view etag);

// Whether an If-None-Match header value matches `etag` (a quoted tag) by
// weak comparison: any listed tag with the same opaque text, W/ or not, or "*".
bool if_none_match_matches(std::string_view header, std::string_view etag);

}  // namespace veltrano::api
