#pragma once
// The lists the page polls, answered without being read again while
// nothing they show has changed.
//
// A polled list names the tables its reply shows (app/routes.cpp). Its
// reply follows only from those tables, the path with its query and the
// Berlin date, and is the same for every session that may ask for it; a
// route that reads the clock or the server's memory, or answers each person
// or role differently, is no polled list. The revision of its tables
// (keystore/table_changes.hpp) with the date is what the reply follows from,
// its stamp; the validator is made of the stamp, the request with its token
// and the person. A change to any other table (a relay run's bookkeeping, a
// login, an audit entry of a list that shows none) leaves the list's
// validator where it was.
//
// Under the lock, as the frame's first step once the session is
// authenticated and before any statement of the route, the tables' changes
// are counted; a request whose If-None-Match matches the validator is
// answered 304, and one for a list kept at the stamp in its slot (the path
// with the query as the route understood it, so that a parameter the route
// does not take makes no slot of its own) is answered the kept reply
// (api/shared/kept_lists.hpp). Otherwise the route reads the list, and its
// reply is kept for the next session that asks.
//
// Without the lock: a poll that finds the lock held (an upload's write, a
// relay run, a colleague's save) is answered at once, without waiting for
// it, when both hold:
// - its token names a session that was live when the lock was last
//   released and whose idle limit cannot have passed since
//   (`live_person_of`);
// - the list is kept in its slot at the stamp that release published (the
//   tables' revisions then, and today's date).
// Its answer, the 304 or the kept reply, is the state as it stood at that
// release, before the write in progress, which had not ended when the poll
// came: the answer the poll would have had a moment sooner, had it come
// before the write took the lock. That is safe because such a poll reads
// nothing a writer changes: the revisions, the sessions' owners and the kept
// replies it reads are snapshots that never change once published (each
// release swaps them atomically, the owners first), and a session that the
// write in progress ends is ended for polls after that write, as for a poll
// that came first. Any other poll waits for the lock like every request.
//
// The answers are made once the lock is released: a kept reply's compressed
// form may take a while the first time it is asked for.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/shared/kept_lists.hpp"
#include "core/http/types.hpp"
#include "keystore/state.hpp"
#include "keystore/table_changes.hpp"

namespace veltrano::api {

// One request of a polled list on its way through the frame.
struct Poll {
    // The tables the list shows.
    const std::vector<TableName>* tables = nullptr;
    // Once the validator is known: the validator, where the list is kept,
    // its slot there and its stamp.
    std::string etag;
    std::shared_ptr<KeptLists> kept;
    std::string slot;
    std::string stamp;
    // Answered without the route: 304, or the kept reply `found`.
    bool answered = false;
    std::shared_ptr<const KeptReply> found;
};

// The route, a GET of a list that shows `tables`, answered as the header
// says: validators by revision on its 200 JSON replies, 304 for a matching
// If-None-Match, its replies kept and shared.
http::Route polled_list(http::Route route, std::vector<TableName> tables);

// The request's poll, when its route is a polled list.
Poll* poll_of(const http::Request& req);

// The frame's step under the lock, with the session authenticated: counts
// the tables' changes, takes the validator into `poll`, and says whether
// the request is answered unchanged (a 304, or the list kept at the stamp);
// otherwise the route goes on and its reply is kept.
bool unchanged_under_lock(ServerState& state, const http::Request& req, Poll& poll);

// The same question without the lock, for a frame that found it held:
// whether the request is answered unchanged from what the last release of
// the lock published; otherwise the frame waits for the lock.
bool unchanged_while_busy(const SharedState& shared, const http::Request& req, Poll& poll);

// The answer of a poll found unchanged, made once the lock is released.
http::Response unchanged_answer(const http::Request& req, Poll& poll);

}  // namespace veltrano::api
