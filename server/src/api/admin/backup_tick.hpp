#pragma once
// The backup tick that the maintenance loop (and POST /backup-now) runs, on
// the schedule of core/data_folder.hpp. The tick's
// outcome is kept in the state's four `backup_` fields, the domain audit log
// and the log file.
#include <cstddef>

#include "core/data_folder.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// Snapshots beyond this many of the newest may be pruned once old enough.
inline constexpr std::size_t kSnapshotsToKeep = 14;

// Takes the state lock for the whole tick, export and copies included. Does
// nothing while the server is locked or before the interval has passed
// since the last run.
void backup_tick(SharedState& shared);

}  // namespace veltrano
