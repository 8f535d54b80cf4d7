#pragma once
// How a new order enters the system, from the order route and from the
// medication automations alike: the request, its audit entry and the
// `request_new` envelope for its partner. The request and its outbox row are
// written in one savepoint, so an order is stored only together with the
// envelope that tells the partner; a lost audit entry undoes nothing. Starts
// no relay run: callers start an immediate one once they have released the
// lock. Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <string>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/requests.hpp"

namespace veltrano::api {

// The new request's id; on failure nothing of it stays.
fachdb::FachResult<std::string> create_request(db::Connection& conn, const fachdb::NewRequest& request);

}  // namespace veltrano::api
