#pragma once
// The backup tick that the maintenance loop (and POST /backup-now) runs, on
// the schedule of core/data_folder.hpp. The tick's
// outcome is kept in the state's four `backup_` fields, the domain audit log
// and the log file.
#include <cstddef>
#include <string_view>

#include "core/data_folder.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// Snapshots beyond this many of the newest may be pruned once old enough.
inline constexpr std::size_t kSnapshotsToKeep = 14;

// Said in the backup status (and the log) at the first start after a backup
// was cut off by the end of its process.
inline constexpr std::string_view kBackupCutText = "Die letzte Datensicherung wurde unterbrochen und nicht abgeschlossen.";

// At start, before the server serves anyone or runs a job: removes what
// backups and restores cut off by the end of an earlier process left behind
// (keystore::remove_unfinished) and says a cut backup in the backup status,
// as a failed run at the time its folder's name holds. Caller holds the
// state lock and the server's address, so no other process of this data
// folder is still at work.
void clear_unfinished_work(ServerState& state);

// Takes the state lock for the whole tick, export and copies included. Does
// nothing while the server is locked or before the interval has passed
// since the last run.
void backup_tick(SharedState& shared);

}  // namespace veltrano
