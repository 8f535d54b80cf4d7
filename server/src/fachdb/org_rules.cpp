#include "fachdb/org_rules.hpp"

#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<std::optional<ArchiveSettingsRow>> get_archive_settings(db::Connection& conn) {
    return query_optional<ArchiveSettingsRow>(
        conn, "SELECT archive_delay_hours, updated_at FROM archive_settings WHERE id = 'singleton'", {},
        [](const db::Row& row) -> db::DbResult<ArchiveSettingsRow> {
            auto delay = row.i64(0);
            if (!delay) return std::unexpected(delay.error());
            auto updated = row.text(1);
            if (!updated) return std::unexpected(updated.error());
            return ArchiveSettingsRow{*delay, std::move(*updated)};
        });
}

}  // namespace veltrano::fachdb
