#pragma once
// What a route's wrappers tell the frame that its handler opens, carried in
// the request's application slot (`http::Request::application`), which the
// HTTP layer never looks at: the record a save names
// (api/shared/versions.hpp), the poll of a polled list
// (api/shared/polled_lists.hpp) and the keyed write a request with an
// Idempotency-Key runs as (api/shared/idempotency.hpp). Each points into
// its wrapper, which outlives the handler's call.
#include <any>

#include "core/http/types.hpp"

namespace veltrano::api {

struct SavedRecord;
struct Poll;
class KeyedWrite;

struct RequestNotes {
    const SavedRecord* saves = nullptr;
    Poll* poll = nullptr;
    KeyedWrite* keyed = nullptr;
};

// The request's notes, empty until a wrapper writes one.
inline RequestNotes& notes_of(http::Request& req) {
    if (auto* notes = std::any_cast<RequestNotes>(&req.application)) return *notes;
    return req.application.emplace<RequestNotes>();
}

// None when no wrapper noted anything.
inline const RequestNotes* notes_of(const http::Request& req) { return std::any_cast<RequestNotes>(&req.application); }

}  // namespace veltrano::api
