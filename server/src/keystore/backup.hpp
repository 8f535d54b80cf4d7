#pragma once
// Point-in-time copies of the two databases. A snapshot is a directory
// "snapshot-<compact UTC time>-<8 hex digits>" in the backup directory holding
// `data.db` (a SQLCipher export under the same data key) and `keystore.db` (a
// byte copy). A snapshot is assembled under a temporary name that does not
// begin with "snapshot-" and takes its final name only after it verified, so
// a listed snapshot is always complete; a failed run removes its temporary.
//
// A restore copies the snapshot's files into the data directory under
// temporary names, verifies them, and only then swaps them in: the old files
// stay as "data.db.vor-restore-<time>" / "keystore.db.vor-restore-<time>"
// (never overwriting an existing one), and at every moment a complete file
// stands under the live name. Any failure undoes every step. The restore
// works on closed files: the caller closes its connections to the live files
// first and opens them again afterwards.
//
// Callers hold the server's one lock for the whole operation, so no write to
// either database is in progress meanwhile.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"

namespace veltrano::keystore {

// A failure of a backup or a restore. `text()` is its German text for the
// people who read it (the dashboard, a restore's refusal, the audit log and
// the log): what failed and why, in the words of this module's one table,
// never the operating system's or the database's own (English) message. A
// full disk, whether the database or a file copy met it, says so and what
// to do.
struct BackupError {
    enum class Kind { Db, Io, WrongDek, NotVerifiable, SnapshotNotFound };
    Kind kind;
    int code = 0;  // Db: SQLite's extended result code (0: this program's own); Io: the error number (errno)

    std::string text() const;
    static BackupError db(const db::DbError& e) { return {Kind::Db, e.code}; }
    static BackupError io(const std::error_code& ec) { return {Kind::Io, ec.value()}; }
    static BackupError of(Kind k) { return {k, 0}; }
};

// The text of a backup or restore that met a full disk: either leaves
// nothing of itself behind.
inline constexpr std::string_view kBackupDiskFull =
    "Der Speicherplatz ist voll: Es wurde nichts angelegt oder geändert. Bitte auf dem Datenträger Platz schaffen "
    "und es dann erneut versuchen.";

template <class T>
using BackupResult = std::expected<T, BackupError>;

struct SnapshotInfo {
    std::filesystem::path path;
    std::string created_at;  // RFC 3339, the same instant as the name's time part
};

inline constexpr std::string_view kSnapshotPrefix = "snapshot-";
inline constexpr std::string_view kFingerprintFileName = ".last-source-fingerprint";
// Prefix of a snapshot directory still being assembled; never listed.
inline constexpr std::string_view kPartialSnapshotPrefix = ".unfertig-";
// Prefix of the copies a restore prepares in the data directory.
inline constexpr std::string_view kRestoreTempPrefix = ".restore-";

// SHA-256 of the file's bytes as 64 lower-case hex digits, read in pieces so
// that a large database is never held in memory whole.
BackupResult<std::string> file_sha256_hex(const std::filesystem::path& path);

// Snapshot when data.db changed since the last one (or no snapshot is left),
// then records the new fingerprint; none when nothing changed.
BackupResult<std::optional<SnapshotInfo>> run_backup(const std::filesystem::path& data_dir, const DataKey& dek,
                                                     const std::filesystem::path& backup_dir);

BackupResult<SnapshotInfo> create_snapshot(const std::filesystem::path& data_dir, const DataKey& dek,
                                           const std::filesystem::path& backup_dir);

// Exports `source` through a second connection of its own into `target`,
// encrypted under the same key. An existing target is replaced.
BackupResult<void> export_data_db(const std::filesystem::path& source, const DataKey& dek,
                                  const std::filesystem::path& target);

// Copies schema and content of the main database into the one attached as "backup".
db::DbResult<void> export_into_attached(db::Connection& conn);

// Number of tables in the encrypted file; a file this key cannot read is
// `NotVerifiable`. The file must exist.
BackupResult<std::int64_t> verify_snapshot_db(const std::filesystem::path& path, const DataKey& dek);

// Snapshot directories, newest first; an absent backup directory gives none.
BackupResult<std::vector<std::filesystem::path>> list_snapshots(const std::filesystem::path& backup_dir);

std::optional<TimePoint> parse_snapshot_time(const std::filesystem::path& snapshot_dir);

// Deletes the snapshots beyond the newest `keep` whose time lies strictly
// before now minus `max_age_days` days; answers the deleted directories.
BackupResult<std::vector<std::filesystem::path>> prune_snapshots(const std::filesystem::path& backup_dir,
                                                                 std::size_t keep, std::int64_t max_age_days);
// The same as of the time `at` in place of now.
BackupResult<std::vector<std::filesystem::path>> prune_snapshots_at(const std::filesystem::path& backup_dir,
                                                                    std::size_t keep, std::int64_t max_age_days,
                                                                    TimePoint at);

// What backups and restores cut off by the end of their process (a kill, a
// crash, a power cut) left behind, as `remove_unfinished` found and removed
// it: each partial snapshot's time as its name holds it (none when it holds
// none), and how many of a restore's copies lay in the data directory.
struct Unfinished {
    std::vector<std::optional<TimePoint>> snapshots;
    std::size_t restore_copies = 0;
};

// Removes the partial snapshots from `backup_dir` and a restore's copies
// from `data_dir`. Only for the one process that works on these folders,
// before it starts any backup or restore: another one's running backup
// would lose its folder.
Unfinished remove_unfinished(const std::filesystem::path& data_dir, const std::filesystem::path& backup_dir);

// Lets a test make a restore step fail: called before each step with its
// name ("copy data.db", "copy keystore.db", "place data.db",
// "place keystore.db"); a returned error fails that step.
using RestoreFault = std::function<std::error_code(std::string_view step)>;

// Puts the snapshot's files in place of the live ones in `data_dir`. The
// caller has closed every connection to the live files. On failure the data
// directory is as before the call.
BackupResult<void> restore_snapshot(const std::filesystem::path& snapshot_dir, const DataKey& dek,
                                    const std::filesystem::path& data_dir, const RestoreFault& fault = {});

}  // namespace veltrano::keystore
