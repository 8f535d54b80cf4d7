/*
 * Takes a snapshot when one is due and records how it went, holding the state lock throughout. A
 * tick that is due writes its result to the audit log first, prunes old snapshots only if a new
 * one was made, and updates the state's backup fields last. The last-run time is set after failure
 * as well as success, and the next tick measures its interval from it.
 */
#include "core/backup_tick.hpp"

#include <limits>

#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/backup.hpp"

namespace veltrano {

namespace {

// An optional sign and decimal digits only, within 64 bits; anything else
// (blanks, letters, overflow) is no number.
std::optional<std::int64_t> parse_i64_strict(const std::string& text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == text.size()) return std::nullopt;
    __extension__ using Wide = __int128;
    Wide value = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        // One past the maximum is let through because the sign is applied later:
        // "-9223372036854775808" is valid, while the same digits without the minus fail the range
        // check below. Stopping here also keeps a long run of digits from overflowing the 128
        // bits.
        if (value > Wide(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < Wide(std::numeric_limits<std::int64_t>::min()) || value > Wide(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::int64_t positive_setting(const char* name, std::int64_t fallback) {
    const auto text = env_var(name);
    if (!text) return fallback;
    const auto value = parse_i64_strict(*text);
    // "0", "-3" and "12h" all give the fallback, just as an unset variable does.
    return value && *value > 0 ? *value : fallback;
}

}  // namespace

std::filesystem::path backup_dir(const std::filesystem::path& data_dir) {
    if (auto dir = env_var("ORG_BACKUP_DIR")) return std::filesystem::path(*dir);
    return data_dir / "backups";
}

std::int64_t backup_interval_hours() { return positive_setting("ORG_BACKUP_INTERVAL_HOURS", 24); }

std::int64_t backup_max_age_days() { return positive_setting("ORG_BACKUP_MAX_AGE_DAYS", 30); }

void backup_tick(SharedState& shared) {
    auto state = shared.lock();
    if (!state->unlocked) return;
    // Read once before the work, so the time a backup takes does not push back the next one.
    const TimePoint tick_time = now();

    if (state->backup_last_run_at) {
        const auto elapsed = tick_time - *state->backup_last_run_at;
        // In 128 bits, so that an interval too large for a time span means
        // "not yet" rather than wrapping around into "long overdue".
        __extension__ using Wide = __int128;
        // The right side is in nanoseconds, so the clock's ticks must be too: 24 hours make
        // 86,400,000,000,000. Exactly that much elapsed time is enough to run.
        if (Wide(elapsed.count()) < Wide(backup_interval_hours()) * 3600 * 1'000'000'000) return;
    }

    const auto dir = backup_dir(state->data_dir);
    UnlockedState& u = *state->unlocked;
    // Three results are possible: an error, a snapshot, or success without a snapshot. The last
    // writes no audit entry and prunes nothing, yet still counts as a successful run below.
    auto outcome = keystore::run_backup(state->data_dir, u.dek, dir);

    if (fachdb::ensure_fachdb_schema(u.data_db)) {
        if (!outcome) {
            (void)fachdb::append_audit_entry(u.data_db, "system", "backup.failed", std::nullopt, std::nullopt,
                                             outcome.error().text());
        } else if (*outcome) {
            (void)fachdb::append_audit_entry(u.data_db, "system", "backup.created", std::nullopt, std::nullopt,
                                             (*outcome)->path.string());
        }
    }

    if (!outcome) {
        const std::string text = outcome.error().text();
        log::error(log::kServer, "Backup fehlgeschlagen: {}", text);
        // A failed run also uses up the interval, so the next try waits for it in full. The last
        // success time stays as it was.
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
    state->backup_last_run_at = tick_time;
    state->backup_last_success_at = tick_time;
    state->backup_last_error.reset();
    state->backup_last_error_at.reset();
}

}  // namespace veltrano
