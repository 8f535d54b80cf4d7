#pragma once
// The backup schedule: where snapshots go, how often they are made and how
// long they are kept, all read from the environment at every use, and the
// tick that the maintenance loop (and POST /backup-now) runs. The tick's
// outcome is kept in the state's four `backup_` fields, the domain audit log
// and the log file.
#include <cstdint>
#include <filesystem>

#include "core/state.hpp"

namespace veltrano {

// Snapshots beyond this many of the newest may be pruned once old enough.
inline constexpr std::size_t kSnapshotsToKeep = 14;

// ORG_BACKUP_DIR as it stands (the empty text too), else data_dir/"backups".
std::filesystem::path backup_dir(const std::filesystem::path& data_dir);
// ORG_BACKUP_INTERVAL_HOURS, default 24; never below 1.
std::int64_t backup_interval_hours();
// ORG_BACKUP_MAX_AGE_DAYS, default 30; never below 1.
std::int64_t backup_max_age_days();

// Takes the state lock for the whole tick, export and copies included. Does
// nothing while the server is locked or before the interval has passed
// since the last run.
void backup_tick(SharedState& shared);

}  // namespace veltrano
