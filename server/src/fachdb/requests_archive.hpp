#pragma once
// Automatic archiving of finished requests: the one statement that marks
// requests "issued", "rejected" or "completed" as archived once their last
// change lies the organisation's archive delay in the past. Archived rows
// stay in the table. Caller holds the server's one lock and has run
// ensure_fachdb_schema on the connection.
#include <cstdint>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// Without a settings row, or when it cannot be read, the delay is this.
inline constexpr std::int64_t kDefaultArchiveDelayHours = 24;

// Sets `archived_at` to now on every unarchived finished request whose
// `updated_at` is not later than now minus the delay, in one update; answers
// the number of requests archived. A delay whose cut-off lies outside the
// clock's range archives nothing.
FachResult<std::int64_t> archive_finished_requests(db::Connection& conn);

}  // namespace veltrano::fachdb
