/*
 * Creates, verifies, thins out and restores snapshots of data.db and keystore.db. A backup run
 * compares the hash of the live data.db with the one noted last time and, if a snapshot is due,
 * has it built in a directory with a provisional name that is renamed once complete. A restore
 * goes the other way: it prepares checked copies beside the live files and then swaps them in,
 * recording how to take each swap back. Both rely on renames within one directory, and the long
 * copying steps report progress through office_work.
 */
#include "keystore/backup.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/util/env.hpp"
#include "core/util/hex.hpp"
#include "core/util/office_work.hpp"
#include "core/util/os_error.hpp"
#include "core/util/uuid.hpp"
#include "keystore/datadb.hpp"

namespace veltrano::keystore {

namespace fs = std::filesystem;

namespace {

// Why the database refused, by its primary result codes, as os_error_reason
// says it for the operating system's.
std::string db_reason(int code) {
    // Extended result codes keep the primary code in their low byte: a read error is 266, and 266
    // & 0xFF is 10, which is SQLITE_IOERR. The default branch prints the full code, so the detail
    // is not lost there.
    switch (code & 0xFF) {
        case 0: return "Anweisung konnte nicht ausgeführt werden";
        case SQLITE_IOERR: return "Ein-/Ausgabefehler des Datenträgers";
        case SQLITE_CANTOPEN: return "Datenbankdatei konnte nicht geöffnet werden";
        case SQLITE_NOTADB: return "Datei ist keine Datenbank oder der Schlüssel passt nicht";
        case SQLITE_CORRUPT: return "Datenbankdatei ist beschädigt";
        case SQLITE_READONLY: return "Datenbank ist schreibgeschützt";
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return "Datenbank ist gesperrt";
        case SQLITE_PERM:
        case SQLITE_AUTH: return "keine Berechtigung";
        case SQLITE_NOMEM: return "zu wenig Arbeitsspeicher";
        default: return "Fehler Nr. " + std::to_string(code) + " der Datenbank";
    }
}

}  // namespace

std::string BackupError::text() const {
    // Tested before the general texts, because a full disk can surface through the database or
    // through a file call and should read the same either way. An exhausted quota counts as a full
    // disk.
    if ((kind == Kind::Db && db::is_disk_full(code)) || (kind == Kind::Io && (code == ENOSPC || code == EDQUOT)))
        return std::string(kBackupDiskFull);
    switch (kind) {
        case Kind::Db: return "Datenbankfehler: " + db_reason(code);
        case Kind::Io: return "Dateifehler: " + os_error_reason(code);
        case Kind::WrongDek: return "falscher DEK für die Quelldatenbank";
        case Kind::NotVerifiable: return "Snapshot ließ sich nicht verifizieren";
        case Kind::SnapshotNotFound: return "Snapshot nicht gefunden";
    }
    return "Dateifehler: " + os_error_reason(code);
}

namespace {

// One MiB, which is also the step in which copying and hashing report progress.
constexpr std::size_t kCopyChunk = 1 << 20;
// SQLite keeps these files beside a database and finds them by name. They belong to one particular
// database file, so a restore has to move them along with the old one.
constexpr std::array<std::string_view, 3> kCompanionSuffixes{"-journal", "-wal", "-shm"};

std::unexpected<BackupError> io_fail(const std::error_code& ec) { return std::unexpected(BackupError::io(ec)); }
// Reads errno, so it has to be called directly after the failed call, before anything else can
// overwrite it.
std::unexpected<BackupError> io_fail_errno() { return io_fail(std::error_code(errno, std::generic_category())); }

class Fd {
public:
    // Takes over the descriptor, a failed -1 included, which ok() reports. Copying is ruled out
    // because two owners would close the same number twice.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports a failure of the close itself.
    std::error_code close() {
        // The member is emptied before the close, so the destructor does not close the number
        // again even if this close fails; by then it could belong to another file. A second call
        // does nothing and reports success.
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) return {errno, std::generic_category()};
        return {};
    }

private:
    int fd_;
};

// Pushes a file's (or a directory's entries') content to the disk, so that a
// rename that follows never points at data the system has not written yet.
std::error_code sync_path(const fs::path& p) {
    // Opened for reading because a directory cannot be opened for writing, and fsync works on such
    // a descriptor too.
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return {errno, std::generic_category()};
    // The returned error is built from errno before the destructor closes the descriptor, so that
    // close cannot replace it.
    if (::fsync(fd.get()) != 0) return {errno, std::generic_category()};
    return fd.close();
}

// Byte copy into a new file (never over an existing one), synced to disk.
std::error_code copy_file_synced(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return {errno, std::generic_category()};
    // O_EXCL makes an existing target an error, and the mode leaves the file to its owner alone.
    // When copying fails later on, the unfinished target stays behind; the callers remove it.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok()) return {errno, std::generic_category()};
    std::vector<char> buf(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        if (n == 0) break;
        ssize_t done = 0;
        // write may take fewer bytes than offered, so the rest is offered again until the chunk is
        // out. An interrupted call is repeated and not treated as a failure.
        while (done < n) {
            const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {errno, std::generic_category()};
            }
            done += w;
        }
        office_work::advanced();
    }
    if (::fsync(out.get()) != 0) return {errno, std::generic_category()};
    // The close is checked as well, since some file systems report a failed write only there.
    return out.close();
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    // Looks at the name itself and not at what a link points to, so a dangling link counts as
    // present. A path that cannot be examined counts as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

// Executes PRAGMA key on a fresh connection without leaving an unwiped copy
// of the statement in our memory.
// ATTACH of the export target under the same key; the path is bound as its
// bytes, so the export lands exactly where it was asked to.
db::DbResult<void> attach_target(db::Connection& conn, const fs::path& target, const DataKey& dek) {
    const SecretString literal = data_key_literal(dek);
    SecretString statement;
    // Reserved before the key is appended: the fixed text has 33 characters, so 40 plus the
    // literal is enough. Without it, a growing string could move and leave a piece of the key in
    // freed memory.
    statement.str().reserve(40 + literal.str().size());
    statement.str() += "ATTACH DATABASE ?1 AS backup KEY ";
    statement.str() += literal.str();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(conn.handle(), statement.str().c_str(), static_cast<int>(statement.str().size()), &st,
                                nullptr);
    if (rc != SQLITE_OK) return std::unexpected(db::last_error(conn.handle(), rc));
    const std::string path_text = target.string();
    rc = sqlite3_bind_text(st, 1, path_text.c_str(), static_cast<int>(path_text.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    db::DbResult<void> result;
    // The error is fetched before the statement is finalized, because it describes the most recent
    // call on the connection.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) result = std::unexpected(db::last_error(conn.handle(), rc));
    sqlite3_finalize(st);
    return result;
}

db::DbResult<std::int64_t> count_of(db::Connection& conn, std::string_view sql) {
    return conn.query_one<std::int64_t>(sql, {}, [](const db::Row& r) { return r.i64(0); });
}

std::string trim_ascii_space(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Removes leftovers of runs that were killed before they could clean up;
// answers the names of the entries removed.
std::vector<std::string> remove_entries_with_prefix(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> removed;
    std::error_code ec;
    // A directory that does not exist sets ec at once, so the loop does not run and the list stays
    // empty.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
            removed.push_back(name);
        }
    }
    return removed;
}

std::string short_random_tag() { return new_uuid_v4().substr(0, 8); }

// The export is one statement that copies the whole office, whose steps are
// few and long where the office keeps large files: it says that it advances
// whenever its target has grown, so that a server told to stop is given the
// time to finish it, and one whose disk stalls is not.
class GrowthWatch {
public:
    explicit GrowthWatch(fs::path file)
        : thread_([file = std::move(file)](std::stop_token stop) {
              // The lock protects no data; the condition variable merely requires one. The wait is
              // used because a stop request can interrupt it, so ending the watch does not have to
              // sit out the interval.
              std::mutex mutex;
              std::condition_variable_any wake;
              std::uintmax_t size = 0;
              std::unique_lock lock(mutex);
              for (;;) {
                  // Wakes early only when the export is done.
                  wake.wait_for(lock, stop, kLookEvery, [] { return false; });
                  if (stop.stop_requested()) return;
                  std::error_code ec;
                  const auto now_size = fs::file_size(file, ec);
                  // A target that does not exist yet or has kept its size reports nothing, which
                  // is how a stalled export is told from a slow one.
                  if (ec || now_size == size) continue;
                  size = now_size;
                  office_work::advanced();
              }
          }) {}

private:
    static constexpr auto kLookEvery = std::chrono::milliseconds(250);
    // Destroying the jthread requests the stop and joins, so the watch ends with its scope and the
    // thread never outlives it.
    std::jthread thread_;
};

}  // namespace

// A provisional directory is named with its own prefix followed by the final snapshot name.
// Cutting that prefix off leaves a name parse_snapshot_time can read; one it cannot read is still
// listed, without a time.
Unfinished remove_unfinished(const fs::path& data_dir, const fs::path& backup_dir) {
    Unfinished found;
    for (const auto& name : remove_entries_with_prefix(backup_dir, kPartialSnapshotPrefix))
        found.snapshots.push_back(parse_snapshot_time(name.substr(kPartialSnapshotPrefix.size())));
    found.restore_copies = remove_entries_with_prefix(data_dir, kRestoreTempPrefix).size();
    return found;
}

BackupResult<std::string> file_sha256_hex(const fs::path& path) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return io_fail_errno();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A context that could not be allocated and a digest that could not be started are both
    // reported as lack of memory, as neither sets errno.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return io_fail(std::make_error_code(std::errc::not_enough_memory));
    std::vector<unsigned char> buf(kCopyChunk);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_fail_errno();
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
        office_work::advanced();
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    return hex_lower(digest);
}

// The target must already be attached under the name backup. The copying is a side effect of
// evaluating the SELECT; the row it yields holds nothing of use.
db::DbResult<void> export_into_attached(db::Connection& conn) {
    return conn.for_each_row("SELECT sqlcipher_export('backup')", {},
                             [](const db::Row&) -> db::DbResult<bool> { return false; });
}

BackupResult<void> export_data_db(const fs::path& source, const DataKey& dek, const fs::path& target) {
    std::error_code ec;
    // The old target is removed first because the export creates its tables anew and would collide
    // with existing ones. remove also answers false when the file vanished in the meantime, so
    // only a set ec counts as failure.
    if (path_exists(target) && !fs::remove(target, ec) && ec) return io_fail(ec);
    // Connection::open would create a missing source; an export of nothing
    // must fail instead of leaving an empty data.db behind.
    if (!path_exists(source)) return io_fail(std::make_error_code(std::errc::no_such_file_or_directory));

    auto conn = db::Connection::open(source);
    if (!conn) return std::unexpected(BackupError::db(conn.error()));
    if (auto r = apply_data_key(*conn, dek); !r) return std::unexpected(BackupError::db(r.error()));
    // SQLCipher accepts any key without complaint and notices a wrong one only on the first read.
    // This count is that read, and its number does not matter.
    if (!count_of(*conn, "SELECT count(*) FROM sqlite_master")) return std::unexpected(BackupError::of(BackupError::Kind::WrongDek));
    if (auto r = attach_target(*conn, target, dek); !r) return std::unexpected(BackupError::db(r.error()));
    // Started once the target is attached and ended on every return below, so progress is reported
    // just while the export runs.
    const GrowthWatch advancing(target);
    if (auto r = export_into_attached(*conn); !r) {
        (void)conn->execute_script("DETACH DATABASE backup;");
        return std::unexpected(BackupError::db(r.error()));
    }
    // Detaching closes the target file, so a failure here makes the whole export count as failed,
    // even though the copy itself went through.
    if (auto r = conn->execute_script("DETACH DATABASE backup;"); !r) return std::unexpected(BackupError::db(r.error()));
    conn->close();
    return {};
}

// Shows that the file opens under this key and that its schema can be read, and answers the number
// of tables. The files it is used on are the export, the snapshot to restore and the copy made
// from it.
BackupResult<std::int64_t> verify_snapshot_db(const fs::path& path, const DataKey& dek) {
    // Opening would create a missing file inside a snapshot; a file that is
    // not there cannot be verified.
    if (!path_exists(path)) return std::unexpected(BackupError::of(BackupError::Kind::NotVerifiable));
    auto conn = db::Connection::open(path);
    if (!conn) return std::unexpected(BackupError::db(conn.error()));
    if (auto r = apply_data_key(*conn, dek); !r) return std::unexpected(BackupError::db(r.error()));
    auto tables = count_of(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
    // A wrong key and a damaged file both surface at this first read and are not told apart.
    if (!tables) return std::unexpected(BackupError::of(BackupError::Kind::NotVerifiable));
    conn->close();
    return *tables;
}

BackupResult<std::vector<fs::path>> list_snapshots(const fs::path& backup_dir) {
    std::error_code ec;
    (void)fs::status(backup_dir, ec);
    // A backup directory that cannot be looked up means no snapshots yet and is no error, so a
    // first backup run and pruning work without it.
    if (ec) return std::vector<fs::path>{};
    fs::directory_iterator it(backup_dir, ec);
    if (ec) return io_fail(ec);
    std::vector<fs::path> out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.size() < kSnapshotPrefix.size() || !name.starts_with(kSnapshotPrefix)) continue;
        std::error_code dir_ec;
        if (!fs::is_directory(it->path(), dir_ec)) continue;  // follows symbolic links
        out.push_back(it->path());
    }
    // Newest first by name alone, which works because the time is written in fixed width from year
    // to second: 20240301T101500Z sorts before 20240229T235959Z. Pruning depends on this order.
    std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    return out;
}

std::optional<TimePoint> parse_snapshot_time(const fs::path& snapshot_dir) {
    const std::string name = snapshot_dir.filename().string();
    if (!is_valid_utf8(name) || !name.starts_with(kSnapshotPrefix)) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(kSnapshotPrefix.size());
    // Cuts off the random tag: 20240301T101500Z-1a2b3c4d becomes 20240301T101500Z, 16 characters
    // with T at index 8 and Z at 15. A name without a tag is accepted too.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) rest = rest.substr(0, dash);
    // Exactly "%Y%m%dT%H%M%SZ": eight digits, T, six digits, Z.
    if (rest.size() != 16 || rest[8] != 'T' || rest[15] != 'Z') return std::nullopt;
    // Accepts digits only, so that signs and blanks, which the usual conversions would let pass,
    // make the name unreadable.
    auto number = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
            v = v * 10 + (rest[i] - '0');
        }
        return v;
    };
    const auto y = number(0, 4), mo = number(4, 2), d = number(6, 2);
    const auto h = number(9, 2), mi = number(11, 2), s = number(13, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // Fixed width does not make a date real: 20240230 fails in ymd.ok(), and a second of 60 is
    // refused as well.
    if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    return TimePoint(sys_days(ymd)) + hours(*h) + minutes(*mi) + seconds(*s);
}

BackupResult<std::vector<fs::path>> prune_snapshots(const fs::path& backup_dir, std::size_t keep,
                                                    std::int64_t max_age_days) {
    return prune_snapshots_at(backup_dir, keep, max_age_days, now());
}

BackupResult<std::vector<fs::path>> prune_snapshots_at(const fs::path& backup_dir, std::size_t keep,
                                                       std::int64_t max_age_days, TimePoint at) {
    auto list = list_snapshots(backup_dir);
    if (!list) return std::unexpected(list.error());
    // In 128 bits, so that an age reaching before any representable time
    // simply deletes nothing instead of wrapping around.
    __extension__ using Wide = __int128;
    // Counted in nanoseconds, of which 64 bits hold about 106751 days. An age of 200000 days would
    // already overflow them, while here it just puts the cutoff far in the past.
    const Wide cutoff_ns =
        Wide(at.time_since_epoch().count()) - Wide(max_age_days) * 86'400 * 1'000'000'000;
    std::vector<fs::path> deleted;
    // Starting at keep spares the newest ones whatever their age. With keep 3 and five snapshots,
    // only the entries at index 3 and 4 are examined; with three or fewer, none is.
    for (std::size_t i = keep; i < list->size(); ++i) {
        const fs::path& dir = (*list)[i];
        const auto t = parse_snapshot_time(dir);
        // Entries without a readable time are kept, since their age is unknown, and so is one
        // lying exactly on the cutoff.
        if (!t || Wide(t->time_since_epoch().count()) >= cutoff_ns) continue;
        std::error_code ec;
        fs::remove_all(dir, ec);
        // Stops at the first failure. Snapshots removed before it stay removed, though the error
        // is returned in place of their list.
        if (ec) return io_fail(ec);
        deleted.push_back(dir);
    }
    return deleted;
}

BackupResult<SnapshotInfo> create_snapshot(const fs::path& data_dir, const DataKey& dek, const fs::path& backup_dir) {
    // One moment serves both the directory name and the reported time, so the two agree.
    const TimePoint t = now();
    const std::string name = std::string(kSnapshotPrefix) + compact_utc(t) + "-" + short_random_tag();

    std::error_code ec;
    fs::create_directories(backup_dir, ec);
    if (ec) return io_fail(ec);
    // Takes away every provisional directory, so no other snapshot may be in the making in this
    // backup directory at the same time.
    remove_entries_with_prefix(backup_dir, kPartialSnapshotPrefix);

    const fs::path partial = backup_dir / (std::string(kPartialSnapshotPrefix) + name);
    // create_directory answers false without an error when the name already exists; that is turned
    // into an error, so that a snapshot never mixes with older content.
    if (!fs::create_directory(partial, ec)) return io_fail(ec ? ec : std::make_error_code(std::errc::file_exists));

    auto assemble = [&]() -> BackupResult<void> {
        if (auto r = export_data_db(data_dir / "data.db", dek, partial / "data.db"); !r) return r;
        if (path_exists(data_dir / "keystore.db")) {
            // A plain byte copy takes no database lock, so nobody may write to the key store while
            // it runs.
            if (auto e = copy_file_synced(data_dir / "keystore.db", partial / "keystore.db")) return io_fail(e);
        }
        if (auto r = verify_snapshot_db(partial / "data.db", dek); !r) return std::unexpected(r.error());
        // The file first, then the directory that lists it, both before the rename: the final name
        // must not appear on disk ahead of its content.
        if (auto e = sync_path(partial / "data.db")) return io_fail(e);
        if (auto e = sync_path(partial)) return io_fail(e);
        return {};
    };
    if (auto r = assemble(); !r) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return std::unexpected(r.error());
    }

    const fs::path final_path = backup_dir / name;
    // The rename publishes the snapshot in one step, as both names lie in the same directory.
    // Until then it carries the provisional prefix.
    fs::rename(partial, final_path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return io_fail(ec);
    }
    (void)sync_path(backup_dir);
    return SnapshotInfo{final_path, rfc3339(t)};
}

BackupResult<std::optional<SnapshotInfo>> run_backup(const fs::path& data_dir, const DataKey& dek,
                                                     const fs::path& backup_dir) {
    // Hashed before the snapshot is made. If the data changes in between, the noted hash is the
    // older one, and the next run makes one snapshot too many rather than one too few.
    auto digest = file_sha256_hex(data_dir / "data.db");
    if (!digest) return std::unexpected(digest.error());

    const fs::path fingerprint_file = backup_dir / kFingerprintFileName;
    std::ifstream in(fingerprint_file, std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.bad() && trim_ascii_space(text.str()) == *digest) {
            auto list = list_snapshots(backup_dir);
            if (!list) return std::unexpected(list.error());
            // A matching hash alone is not enough: if the snapshots were deleted, a new one is
            // made although the data is unchanged. The empty optional tells the caller that
            // nothing had to be done.
            if (!list->empty()) return std::optional<SnapshotInfo>{};
        }
    }

    auto info = create_snapshot(data_dir, dek, backup_dir);
    if (!info) return std::unexpected(info.error());

    std::error_code ec;
    fs::create_directories(backup_dir, ec);
    if (ec) return io_fail(ec);
    // Written only after the snapshot succeeded; noted earlier, a failed backup would look done to
    // the next run. If this write fails, the error is returned but the snapshot stays.
    std::ofstream out(fingerprint_file, std::ios::binary | std::ios::trunc);
    out << *digest;
    out.close();
    // A stream need not set errno when it fails, so EIO stands in where there is none.
    if (!out) return io_fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    return std::optional<SnapshotInfo>(std::move(*info));
}

namespace {

// One swap step of a restore, with the action that takes it back.
struct Undo {
    std::vector<std::function<void()>> steps;
    void add(std::function<void()> f) { steps.push_back(std::move(f)); }
    void run() {
        // Runs backwards, because later steps build on earlier ones. The list is then emptied, so
        // a second run does nothing.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
        steps.clear();
    }
};

// "<live>.vor-restore-<stamp>", or with "-2", "-3", ... when that name (or a
// companion of it) is taken: an earlier set-aside file is never replaced.
fs::path free_aside_name(const fs::path& live, const std::string& stamp) {
    const std::string base = live.filename().string() + ".vor-restore-" + stamp;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const fs::path candidate = live.parent_path() / name;
        bool taken = path_exists(candidate);
        // The companions will be moved to this name plus their suffix, and a rename replaces an
        // existing target silently, so those names have to be free as well.
        for (auto suffix : kCompanionSuffixes) taken = taken || path_exists(fs::path(candidate.string() + std::string(suffix)));
        if (!taken) return candidate;
    }
}

// Puts `replacement` under the live name. The live file is first linked to
// its set-aside name and its companions moved beside it; then one rename
// replaces the live name, so a complete file stands there at every moment.
std::error_code swap_in(const fs::path& live, const fs::path& replacement, const std::string& stamp, Undo& undo) {
    const fs::path aside = free_aside_name(live, stamp);
    const bool had_live = path_exists(live);
    if (had_live) {
        // A second link keeps the live name in place, where a rename would leave a gap until the
        // replacement arrives. It needs both names on one file system, which the shared directory
        // provides.
        if (::link(live.c_str(), aside.c_str()) != 0) return {errno, std::generic_category()};
        undo.add([live, aside] {
            // Either puts the old file back over the replacement, or (when
            // both names are still the same file) leaves it and drops the link.
            std::error_code ignored;
            fs::rename(aside, live, ignored);
            fs::remove(aside, ignored);
        });
    }
    // Moved before the replacement takes the live name, since SQLite would otherwise apply the old
    // journal or write-ahead log to the new database.
    for (auto suffix : kCompanionSuffixes) {
        const fs::path companion(live.string() + std::string(suffix));
        if (!path_exists(companion)) continue;
        const fs::path companion_aside(aside.string() + std::string(suffix));
        std::error_code ec;
        fs::rename(companion, companion_aside, ec);
        if (ec) return ec;
        // Recorded only after the rename worked, so the way back holds nothing that did not
        // happen.
        undo.add([companion, companion_aside] {
            std::error_code ignored;
            fs::rename(companion_aside, companion, ignored);
        });
    }
    std::error_code ec;
    fs::rename(replacement, live, ec);
    if (ec) return ec;
    // With no earlier file to put back, undoing means removing the new one, so that the directory
    // is as empty as before.
    if (!had_live) {
        undo.add([live] {
            std::error_code ignored;
            fs::remove(live, ignored);
        });
    }
    return {};
}

}  // namespace

// Works in two stages: prepare makes checked copies beside the live files, then place swaps them
// in. A connection still open on a live file would go on using the old, set-aside one, so the
// caller has to close them before and open anew afterwards.
BackupResult<void> restore_snapshot(const fs::path& snapshot_dir, const DataKey& dek, const fs::path& data_dir,
                                    const RestoreFault& fault) {
    const fs::path snapshot_data = snapshot_dir / "data.db";
    const fs::path snapshot_keystore = snapshot_dir / "keystore.db";
    if (!path_exists(snapshot_data)) return std::unexpected(BackupError::of(BackupError::Kind::SnapshotNotFound));
    // Checked before anything in the data directory changes, so a wrong key or a damaged snapshot
    // costs nothing.
    if (auto r = verify_snapshot_db(snapshot_data, dek); !r) return std::unexpected(r.error());

    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return io_fail(ec);
    const std::string stamp = compact_utc(now());
    remove_entries_with_prefix(data_dir, kRestoreTempPrefix);

    const std::string tag = short_random_tag();
    // The copies lie in the data directory itself, so that swapping them in is a rename within one
    // file system and not another copy.
    const fs::path tmp_data = data_dir / (std::string(kRestoreTempPrefix) + tag + "-data.db");
    const fs::path tmp_keystore = data_dir / (std::string(kRestoreTempPrefix) + tag + "-keystore.db");
    // Settled once, so that preparing and placing agree. A snapshot without a key store leaves the
    // live one in place.
    const bool with_keystore = path_exists(snapshot_keystore);
    // An empty fault function means that no step fails artificially; otherwise an error it returns
    // for a step's name is handled like a real one.
    auto injected = [&](std::string_view step) { return fault ? fault(step) : std::error_code{}; };

    auto remove_temporaries = [&] {
        std::error_code ignored;
        fs::remove(tmp_data, ignored);
        fs::remove(tmp_keystore, ignored);
    };

    // Prepare complete, verified copies before the live files are touched.
    auto prepare = [&]() -> BackupResult<void> {
        if (auto e = injected("copy data.db")) return io_fail(e);
        if (auto e = copy_file_synced(snapshot_data, tmp_data)) return io_fail(e);
        // The copy is checked again although the snapshot passed, because it is the copy that goes
        // live.
        if (auto r = verify_snapshot_db(tmp_data, dek); !r) return std::unexpected(r.error());
        if (!with_keystore) return {};
        if (auto e = injected("copy keystore.db")) return io_fail(e);
        if (auto e = copy_file_synced(snapshot_keystore, tmp_keystore)) return io_fail(e);
        auto conn = db::Connection::open(tmp_keystore);
        if (!conn) return std::unexpected(BackupError::db(conn.error()));
        // Opened without a key, unlike data.db; reading the schema shows that the file is a
        // database.
        if (!count_of(*conn, "SELECT count(*) FROM sqlite_master"))
            return std::unexpected(BackupError::of(BackupError::Kind::NotVerifiable));
        return {};
    };
    if (auto r = prepare(); !r) {
        remove_temporaries();
        return r;
    }

    Undo undo;
    auto place = [&]() -> std::error_code {
        if (auto e = injected("place data.db")) return e;
        if (auto e = swap_in(data_dir / "data.db", tmp_data, stamp, undo)) return e;
        if (!with_keystore) return {};
        if (auto e = injected("place keystore.db")) return e;
        // Shares the undo list with data.db: if the key store cannot be placed, the data.db
        // swapped in just before is taken back too, so the two never come from different states.
        return swap_in(data_dir / "keystore.db", tmp_keystore, stamp, undo);
    };
    if (auto e = place()) {
        undo.run();
        remove_temporaries();
        (void)sync_path(data_dir);
        return io_fail(e);
    }
    (void)sync_path(data_dir);
    // The set-aside files stay in the data directory after a successful restore; nothing here
    // removes them.
    return {};
}

}  // namespace veltrano::keystore
