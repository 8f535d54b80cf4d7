#include "api/shared/polled_lists.hpp"

#include <chrono>
#include <utility>

#include "api/shared/request_notes.hpp"
#include "api/shared/validators.hpp"
#include "core/http/budget.hpp"
#include "core/util/berlin.hpp"
#include "core/util/text.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

constexpr std::size_t kLargeList = 1024 * 1024;

// What a list's reply follows from beside the request: the revision of the
// tables it shows, and the Berlin date. The same under the lock as from
// what a release of the lock published.
std::string revision_stamp(const TableRevisions& revisions, const std::vector<TableName>& tables) {
    const auto today = std::chrono::sys_days(berlin_today());
    return ValidatorTag('v')
        .add_number(revisions.of(tables))
        .add_number(static_cast<std::uint64_t>(today.time_since_epoch().count()))
        .finish();
}

// The request's validator, for its session alone: the request with its
// token, its person and what the reply follows from.
std::string revision_tag(const http::Request& req, std::string_view person, std::string_view stamp) {
    return ValidatorTag('r').add_request(req).add(person).add(stamp).finish();
}

// Where the request's reply is kept: the same for every session that asks
// for the same path and query, whoever's it is.
std::string kept_slot(const http::Request& req) { return ValidatorTag('s').add(req.path).add(req.query).finish(); }

std::shared_ptr<KeptLists> kept_lists_of(UnlockedState& unlocked) {
    auto kept = std::dynamic_pointer_cast<KeptLists>(unlocked.kept);
    if (!kept) {
        kept = std::make_shared<KeptLists>();
        unlocked.kept = kept;
    }
    return kept;
}

// The poll's answer when the request has not seen its list at the stamp:
// the list kept there, if any.
bool answered_from(const std::shared_ptr<KeptLists>& kept, const http::Request& req, Poll& poll,
                   std::shared_ptr<const KeptReply> found) {
    poll.kept = kept;
    poll.answered = true;
    if (!asked_if_none_match(req, poll.etag)) poll.found = std::move(found);
    return true;
}

}  // namespace

Poll* poll_of(const http::Request& req) {
    const RequestNotes* notes = notes_of(req);
    return notes ? notes->poll : nullptr;
}

bool unchanged_under_lock(ServerState& state, const http::Request& req, Poll& poll) {
    if (!state.unlocked) return false;
    // A commit by another connection is seen by the schema check; it comes
    // first, so that the first poll after such a change is answered under
    // the validator the next poll computes too. A check that fails leaves
    // the reply to the route.
    if (!fachdb::ensure_fachdb_schema(state.unlocked->data_db)) return false;
    count_changes(state);
    poll.stamp = revision_stamp(*state.table_changes.revisions(), *poll.tables);
    poll.etag = revision_tag(req, ascii_lower(state.unlocked->current_email), poll.stamp);
    if (asked_if_none_match(req, poll.etag)) {
        poll.answered = true;
        return true;
    }
    poll.kept = kept_lists_of(*state.unlocked);
    poll.slot = kept_slot(req);
    auto found = poll.kept->find(poll.slot, poll.stamp);
    if (!found) return false;
    return answered_from(poll.kept, req, poll, std::move(found));
}

bool unchanged_while_busy(const SharedState& shared, const http::Request& req, Poll& poll) {
    const auto view = shared.status_view();
    if (!view || !view->revisions) return false;
    const auto kept = std::dynamic_pointer_cast<KeptLists>(view->kept);
    if (!kept) return false;
    const auto person = live_person_of(shared, req);
    if (!person) return false;
    const std::string stamp = revision_stamp(*view->revisions, *poll.tables);
    auto found = kept->find(kept_slot(req), stamp);
    if (!found) return false;
    poll.etag = revision_tag(req, *person, stamp);
    return answered_from(kept, req, poll, std::move(found));
}

http::Response unchanged_answer(const http::Request& req, Poll& poll) {
    if (!poll.found) return not_modified(poll.etag);
    return poll.kept->answer(poll.found, req, poll.etag);
}

http::Route polled_list(http::Route route, std::vector<TableName> tables) {
    route.handler = [inner = std::move(route.handler), tables = std::move(tables)](http::Request& req) {
        Poll poll;
        poll.tables = &tables;
        notes_of(req).poll = &poll;
        http::Response res = inner(req);
        notes_of(req).poll = nullptr;
        if (poll.answered || !takes_validator(res)) return res;
        // A route that answered without taking a validator (its schema
        // check failed before the poll's, say) is validated by its body.
        if (poll.etag.empty()) return validated_by_body(req, std::move(res));
        if (!poll.kept || res.after_send) {
            stamp_validator(res, std::move(poll.etag));
            return res;
        }
        auto kept = poll.kept->keep(std::move(poll.slot), std::move(poll.stamp), std::move(res));
        http::Response answer = poll.kept->answer(kept, req, std::move(poll.etag));
        // Reading a list of thousands left its rows' memory, and the list
        // this one replaced, in the allocator's pools, where it stays
        // resident unless handed back: once the reply is on its way.
        if (kept->content().size() >= kLargeList) answer.after_send = [] { http::give_back_freed_memory(); };
        return answer;
    };
    return route;
}

}  // namespace veltrano::api
