#pragma once
// Where the server keeps its files and the backup settings, read from the
// environment at every use so that a changed setting takes effect at the
// next tick. Start-up, the backup job and the administration routes share
// these answers.
#include <cstdint>
#include <filesystem>

namespace veltrano {

std::filesystem::path keystore_path(const std::filesystem::path& data_dir);

// ORG_BACKUP_DIR as it stands (the empty text too), else data_dir/"backups".
std::filesystem::path backup_dir(const std::filesystem::path& data_dir);
// ORG_BACKUP_INTERVAL_HOURS, default 24; never below 1.
std::int64_t backup_interval_hours();
// ORG_BACKUP_MAX_AGE_DAYS, default 30; never below 1.
std::int64_t backup_max_age_days();

}  // namespace veltrano
