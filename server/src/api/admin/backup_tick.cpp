/*
 * Makes scheduled snapshots of the data folder and, at start, clears away what an interrupted run
 * left in it. Both paths report through the same backup fields of the server state, which the
 * status reply reads. A tick checks that the server is unlocked and the interval has passed, then
 * makes the snapshot, writes the audit entry, prunes and sets the fields. The lock is held
 * throughout, so no reader of the state sees a half-finished run.
 */
#include "api/admin/backup_tick.hpp"

#include "core/data_folder.hpp"
#include "core/util/log.hpp"
#include "core/util/office_work.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/backup.hpp"

namespace veltrano {

void clear_unfinished_work(ServerState& state) {
    const auto found = keystore::remove_unfinished(state.data_dir, backup_dir(state.data_dir));
    if (found.restore_copies > 0)
        log::warn(log::kServer, "Reste einer unterbrochenen Wiederherstellung entfernt ({} Dateien)", found.restore_copies);
    if (found.snapshots.empty()) return;
    std::optional<TimePoint> latest;
    // Entries without a time are skipped: with 08:00, none and 12:00 the result is 12:00. If no
    // entry has one, the current time is used below.
    for (const auto& at : found.snapshots)
        if (at && (!latest || *at > *latest)) latest = at;
    log::warn(log::kServer, "{} Unvollständige Datensicherung entfernt.", kBackupCutText);
    state.backup_last_error = std::string(kBackupCutText);
    state.backup_last_error_at = latest ? *latest : now();
}

void backup_tick(SharedState& shared) {
    auto state = shared.lock();
    if (!state->unlocked) return;
    const TimePoint tick_time = now();

    if (state->backup_last_run_at) {
        const auto elapsed = tick_time - *state->backup_last_run_at;
        // In 128 bits, so that an interval too large for a time span means
        // "not yet" rather than wrapping around into "long overdue".
        __extension__ using Wide = __int128;
        // The product assumes a clock that counts nanoseconds: 24 hours give 86,400,000,000,000. A
        // clock set back makes the elapsed time negative, which also counts as not yet due.
        if (Wide(elapsed.count()) < Wide(backup_interval_hours()) * 3600 * 1'000'000'000) return;
    }

    const auto dir = backup_dir(state->data_dir);
    const office_work::Running running(office_work::kBackup);
    UnlockedState& u = *state->unlocked;
    auto outcome = keystore::run_backup(state->data_dir, u.dek, dir);

    // The entry records an outcome that stands either way (the snapshot is
    // on disk or it is not), so one that cannot be written is only logged.
    if (!outcome || *outcome) {
        auto audited = fachdb::ensure_fachdb_schema(u.data_db);
        if (audited)
            audited = outcome ? fachdb::append_audit_entry(u.data_db, "system", "backup.created", std::nullopt,
                                                           std::nullopt, (*outcome)->path.string())
                              : fachdb::append_audit_entry(u.data_db, "system", "backup.failed", std::nullopt,
                                                           std::nullopt, outcome.error().text());
        if (!audited) log::warn(log::kServer, "Audit-Eintrag des Backups nicht geschrieben: {}", audited.error().text());
    }

    if (!outcome) {
        const std::string text = outcome.error().text();
        log::error(log::kServer, "Backup fehlgeschlagen: {}", text);
        // A failed run also starts a new interval, so the next attempt waits for it instead of
        // following at the next tick.
        state->backup_last_run_at = tick_time;
        state->backup_last_error_at = tick_time;
        state->backup_last_error = text;
        return;
    }
    if (*outcome) {
        if (auto pruned = keystore::prune_snapshots(dir, kSnapshotsToKeep, backup_max_age_days()); !pruned) {
            log::warn(log::kServer, "Backup-Bereinigung fehlgeschlagen (Backup selbst war erfolgreich): {}",
                      pruned.error().text());
        }
        log::info(log::kServer, "Backup erstellt unter {}", (*outcome)->path.string());
    }
    // Also reached when the run gave neither an error nor a snapshot; that clears an earlier error
    // too. The time is the tick's start, so a long export does not push back the next run.
    state->backup_last_run_at = tick_time;
    state->backup_last_success_at = tick_time;
    state->backup_last_error.reset();
    state->backup_last_error_at.reset();
}

}  // namespace veltrano
