#pragma once
// A save carries the version of the record it was made from: the record's
// `updated_at` as the page last showed it, in the standard request header
// If-Match as a strong entity tag (`If-Match: "2026-12-17T09:30:00.123+00:00"`;
// without the quotes too). When the stored version differs, or the record
// was deleted meanwhile, the write is refused with 409 and changes nothing;
// a request without If-Match is not checked. Caller holds the server's one
// lock (Frame) from the check through the write, and has run the schema
// check.
#include <optional>
#include <string>
#include <vector>

#include "core/http/types.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/record_versions.hpp"

namespace veltrano::api {

// The versions an If-Match header names, quotes taken off; a list for "*"
// holds "*" alone. None without the header (or with an empty one).
std::optional<std::vector<std::string>> if_match_versions(const http::Request& req);

// None when the write may go on; otherwise the 409 reply:
// {"changed_by", "conflict": "changed" | "deleted", "current_updated_at", "error"}.
// A record that is gone or marked deleted is "deleted" whatever version is
// named, so no save made before a deletion brings the record back.
std::optional<http::Response> refuse_stale_write(db::Connection& conn, const http::Request& req,
                                                 const fachdb::RecordRef& record);

}  // namespace veltrano::api
