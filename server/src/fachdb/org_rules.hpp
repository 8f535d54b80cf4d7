#pragma once
// The organisation's own rules in the domain database: settings rows with the
// fixed id 'singleton'. Caller holds the server's one lock and has run
// ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

struct ArchiveSettingsRow {
    std::int64_t archive_delay_hours = 0;
    std::string updated_at;
};

// The archive delay row; absent before the first write.
FachResult<std::optional<ArchiveSettingsRow>> get_archive_settings(db::Connection& conn);

}  // namespace veltrano::fachdb
