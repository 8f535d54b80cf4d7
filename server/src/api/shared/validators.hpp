#pragma once
// A poll whose answer has not changed costs next to nothing. Every GET that
// answers 200 with JSON carries a validator (ETag) and "Cache-Control:
// no-store" (the page keeps the answer in its memory, never a disk cache);
// a request whose If-None-Match still matches gets 304 with both headers and
// no body (weak comparison; "*" matches any answer).
//
// Two kinds of validator:
// - By revision, for the lists the page polls whose answer follows only from
//   what data.db and the key store hold, the path with its query and the
//   Berlin date, the same for every session that may ask for it: the
//   validator is computed from those and the session before the route runs,
//   so a 304 runs no query at all. The databases' revision is a counter
//   (`ServerState::changes_epoch`) that moves whenever either connection's
//   generation (replaced whenever the file is opened anew, by a login, a
//   restore) or the rows its statements changed have moved; this process is
//   the one writer of both files, so every commit — a colleague's save, a
//   partner's envelope applied by a relay run, a maintenance job — gives
//   every such list a new validator. It is taken by the route's frame under
//   the lock, before the route reads, and each release of the lock publishes
//   it.
//   Such a reply is also kept (core/http/kept_replies.hpp) for its path and
//   query at the revision it was read at: another session asking for the
//   same list before anything changed, a colleague's or another window's,
//   is given the kept reply without a query, so that after a change the
//   list is read once, not once per colleague polling it. While a write
//   holds the lock (an upload, a relay run), a list kept since the last
//   change is given without waiting for it: the answer is the state before
//   that write, which had not ended when the poll came.
// - By body, for everything else (replies that read the clock or the
//   server's memory): the digest of the reply; it saves the bytes, not the
//   work.
// Both are keyed by a secret of this process and include the request's
// credentials, so one session's validator never stands for another's
// answer and a restarted server never takes an old validator.
#include <optional>
#include <string>
#include <string_view>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

enum class Validator { ByRevision, ByBody };

// The route with validators on its 200 JSON replies and 304 for a matching
// If-None-Match. For GET routes only.
http::Route answered_unless_unchanged(http::Route route, Validator how);

// The frame's part, once it holds the lock and the request's session is
// authenticated: for a route validated by revision, takes the validator into
// `req.revision_etag` and gives the 304 when If-None-Match still matches it;
// otherwise the reply kept for the same list at the same revision, when one
// is (an empty 200 that the route's wrapper fills in after the lock is
// released); none otherwise, and the route goes on. Taken under the lock the
// route reads with, a poll never waits for the lock twice.
std::optional<http::Response> unchanged_reply(ServerState& state, const http::Request& req);

// The same answer without the lock, for a frame that found it held: the
// 304, or the list kept since the last release at which anything changed,
// for a session surely live; none otherwise, and the frame waits for the
// lock.
std::optional<http::Response> unchanged_reply_while_busy(const SharedState& shared, const http::Request& req);

// Whether an If-None-Match header value matches `etag` (a quoted tag) by
// weak comparison: any listed tag with the same opaque text, W/ or not, or "*".
bool if_none_match_matches(std::string_view header, std::string_view etag);

}  // namespace veltrano::api
