// Snapshots, fingerprints, listing, pruning and restore on real files: a key
// store and an encrypted data.db in a temporary data directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "keystore/keystore.hpp"
#include "keystore/login_trail.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::keystore {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Digest from the system's sha256sum, a reference that does not depend on the code under test. The
// tool prints 64 hex digits followed by the file name, so the first 64 characters are the digest.
std::string sha256sum_of(const fs::path& file) {
    return testing::command_output("sha256sum " + testing::shell_quote(file.string())).substr(0, 64);
}

// Sorted, because a directory iterator gives no fixed order. Names that start with a dot are
// included, so an "empty" result also rules out hidden leftovers and the fingerprint file.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A data directory with a key store and a data.db holding a table of notes.
class BackupTest : public ::testing::Test {
protected:
    // Leaves both databases open, as in a running server. Tests that move, delete or replace the
    // live files call close_live() first.
    void SetUp() override {
        fs::create_directories(data_dir());
        auto ks = open_keystore(data_dir() / "keystore.db");
        ASSERT_TRUE(ks) << ks.error().text();
        keystore_.emplace(std::move(*ks));
        ASSERT_TRUE(append_login_audit(*keystore_, "a@example.org", "login_success", std::nullopt));
        auto conn = open_data_db(data_dir() / "data.db", key_);
        ASSERT_TRUE(conn) << conn.error().text();
        data_ = std::move(*conn);
        ASSERT_TRUE(data_.execute_script("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)"));
        add_note("erste");
        add_note("zweite");
    }
    // The clock offset is shared by the whole process, so the hours some tests add would otherwise
    // carry over into the next ones.
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds::zero()); }

    fs::path data_dir() const { return dir_ / "orgdata"; }
    // Beside the data directory and not inside it, so the tests can compare the full listing of
    // either one.
    fs::path backups() const { return dir_ / "backups"; }

    // Needs the live connection, so it cannot be used after close_live().
    void add_note(const std::string& text) {
        ASSERT_TRUE(data_.execute("INSERT INTO notes (text) VALUES (?1)", {text}));
    }

    // Opens any copy of the database, whether live, snapshot or set aside, so it proves both that
    // the key fits and what the file holds. A failure is recorded and gives an empty list, and the
    // caller's comparison then fails too.
    static std::vector<std::string> notes_of(const fs::path& file, const DataKey& key) {
        auto conn = open_data_db(file, key);
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
        if (!conn) return {};
        auto rows = conn->query<std::string>("SELECT text FROM notes ORDER BY id", {},
                                             [](const db::Row& r) { return r.text(0); });
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<std::string>{};
    }

    // Closes both connections, as the restore route does before the file work.
    void close_live() {
        data_.close();
        keystore_.reset();
    }

    // Makes a snapshot directly, without the "has anything changed" question that run_backup()
    // asks first. On failure the test is already marked as failed and goes on with an empty path.
    SnapshotInfo snapshot() {
        auto info = create_snapshot(data_dir(), key_, backups());
        EXPECT_TRUE(info) << (info ? "" : info.error().text());
        return info ? *info : SnapshotInfo{};
    }

    // Declared first and therefore destroyed last: both databases are closed before the directory
    // object goes.
    TempDir dir_;
    DataKey key_ = DataKey::random();
    // Optional so that close_live() can end the connection by destroying the object.
    std::optional<Keystore> keystore_;
    db::Connection data_;
};

TEST_F(BackupTest, SnapshotHoldsAnExportUnderTheSameKeyAndAByteCopyOfTheKeyStore) {
    const SnapshotInfo info = snapshot();
    // UTC time to the second, then eight hex digits that keep snapshots of the same second apart.
    EXPECT_TRUE(std::regex_match(info.path.filename().string(), std::regex(R"(snapshot-\d{8}T\d{6}Z-[0-9a-f]{8})")))
        << info.path;
    EXPECT_EQ(info.path.parent_path(), backups());
    // The name's time and created_at are the same instant.
    const auto parsed = parse_snapshot_time(info.path);
    ASSERT_TRUE(parsed);
    const auto created = parse_rfc3339(info.created_at);
    ASSERT_TRUE(created);
    // created_at may carry fractions of a second while the name cannot, so it is rounded down
    // before the comparison.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*created), *parsed);

    EXPECT_EQ(notes_of(info.path / "data.db", key_), (std::vector<std::string>{"erste", "zweite"}));
    EXPECT_EQ(read_file(info.path / "keystore.db"), read_file(data_dir() / "keystore.db"));
    // Encrypted: no plaintext SQLite header, and another key reads nothing.
    EXPECT_NE(read_file(info.path / "data.db").substr(0, 15), "SQLite format 3");
    // A wrong key must give an error, not an empty database: verification is what a restore relies
    // on before it touches live files.
    auto other = verify_snapshot_db(info.path / "data.db", DataKey::random());
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, BackupError::Kind::NotVerifiable);
    // The exact list shows that no journal or temporary file stayed in the snapshot.
    EXPECT_EQ(names_in(info.path), (std::vector<std::string>{"data.db", "keystore.db"}));
}

// A missing key store is no error for a backup, while one that exists but cannot be copied is;
// FailureHalfWayRemovesTheUnfinishedSnapshot covers that case.
TEST_F(BackupTest, WithoutAKeyStoreOnlyDataDbIsSaved) {
    close_live();
    fs::remove(data_dir() / "keystore.db");
    const SnapshotInfo info = snapshot();
    EXPECT_EQ(names_in(info.path), (std::vector<std::string>{"data.db"}));
}

TEST_F(BackupTest, SecondRunWithoutChangeMakesNoSnapshotAndTheFingerprintIsTheFilesSha256) {
    auto first = run_backup(data_dir(), key_, backups());
    // There are two layers: the outer one says whether the run worked, the inner one whether it
    // made a snapshot. An unchanged source gives a successful run with nothing inside.
    ASSERT_TRUE(first && *first) << (first ? "" : first.error().text());
    const std::string sha = sha256sum_of(data_dir() / "data.db");
    // Compared as a whole, so the file holds the 64 digits and no line end.
    EXPECT_EQ(read_file(backups() / ".last-source-fingerprint"), sha);

    auto second = run_backup(data_dir(), key_, backups());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    // A line end after the digest still counts as unchanged.
    write_file(backups() / ".last-source-fingerprint", sha + "\n");
    auto third = run_backup(data_dir(), key_, backups());
    ASSERT_TRUE(third);
    EXPECT_FALSE(*third);
    // Three runs, one snapshot: only the first found something new.
    EXPECT_EQ(list_snapshots(backups())->size(), 1u);

    // The new row changes the bytes of data.db and so its digest, which makes the fourth run save
    // again.
    add_note("dritte");
    auto fourth = run_backup(data_dir(), key_, backups());
    ASSERT_TRUE(fourth && *fourth);
    EXPECT_EQ(notes_of((*fourth)->path / "data.db", key_), (std::vector<std::string>{"erste", "zweite", "dritte"}));
    EXPECT_EQ(list_snapshots(backups())->size(), 2u);
}

TEST_F(BackupTest, DeletedSnapshotsAreMadeAgainAlthoughTheFingerprintIsUnchanged) {
    auto first = run_backup(data_dir(), key_, backups());
    ASSERT_TRUE(first && *first);
    // The fingerprint file stays behind and still matches data.db. Trusting it alone would leave
    // no backup at all until the next change, so the run has to check that a snapshot exists.
    fs::remove_all((*first)->path);
    auto again = run_backup(data_dir(), key_, backups());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
}

TEST(BackupFingerprint, StreamedDigestMatchesSha256sumOverSeveralChunks) {
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 3'500'000; ++i) content += std::to_string(i * 7919) + ",";
    write_file(dir / "big", content);
    auto digest = file_sha256_hex(dir / "big");
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, sha256sum_of(dir / "big"));
    // A file that cannot be opened gives an error with a German text, not the digest of empty
    // content.
    auto missing = file_sha256_hex(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Dateifehler: Datei oder Verzeichnis nicht gefunden");
}

// Whatever the operating system or the database answered, the text a person
// reads is German: it never carries their own (English) message.
TEST(BackupErrorText, NeverCarriesTheSystemsOrTheDatabasesOwnMessage) {
    // A full disk is said as such, whoever met it.
    for (int code = 1; code < 134; ++code) {
        const std::string text = BackupError::io(std::error_code(code, std::generic_category())).text();
        // A user's exceeded quota counts as a full disk too, since the remedy is the same.
        const bool full = code == ENOSPC || code == EDQUOT;
        EXPECT_TRUE(text.starts_with(full ? "Der Speicherplatz ist voll: " : "Dateifehler: ")) << code;
        EXPECT_EQ(text.find(std::strerror(code)), std::string::npos) << text;
    }
    // Primary and extended result codes are mixed, so the mapping has to cope with codes such as
    // SQLITE_IOERR_WRITE as well as plain SQLITE_IOERR.
    for (int code : {SQLITE_ERROR, SQLITE_BUSY, SQLITE_NOMEM, SQLITE_READONLY, SQLITE_IOERR, SQLITE_CORRUPT, SQLITE_FULL,
                     SQLITE_CANTOPEN, SQLITE_NOTADB, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC, SQLITE_CANTOPEN_ISDIR}) {
        const std::string text = BackupError::db(db::DbError{"english words", code}).text();
        const bool full = code == SQLITE_FULL;
        EXPECT_TRUE(text.starts_with(full ? "Der Speicherplatz ist voll: " : "Datenbankfehler: ")) << code;
        // Two sources of English are ruled out: SQLite's standard text for the code, and below it
        // the message carried inside the DbError.
        EXPECT_EQ(text.find(sqlite3_errstr(code)), std::string::npos) << text;
        EXPECT_EQ(text.find("english"), std::string::npos) << text;
    }
    EXPECT_EQ(BackupError::io(std::make_error_code(std::errc::not_a_directory)).text(),
              "Dateifehler: ein Teil des Pfads ist kein Verzeichnis");
    // The extended write error gets the wording for I/O errors in general, and the original "disk
    // I/O error" is dropped.
    EXPECT_EQ(BackupError::db(db::DbError{"disk I/O error", SQLITE_IOERR_WRITE}).text(),
              "Datenbankfehler: Ein-/Ausgabefehler des Datenträgers");
}

// The source database is opened with the key given, so a wrong one shows up during the export. It
// is reported as WrongDek, apart from the NotVerifiable that a finished snapshot gives.
TEST_F(BackupTest, WrongKeyFailsTheExportAndLeavesNoSnapshotBehind) {
    auto r = create_snapshot(data_dir(), DataKey::random(), backups());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BackupError::Kind::WrongDek);
    EXPECT_EQ(r.error().text(), "falscher DEK für die Quelldatenbank");
    // The backup directory exists by now but must be empty, hidden names included.
    EXPECT_TRUE(names_in(backups()).empty());
    EXPECT_FALSE(fs::exists(backups() / ".last-source-fingerprint"));
}

TEST_F(BackupTest, FailureHalfWayRemovesTheUnfinishedSnapshot) {
    // A key store that cannot be copied fails the run after the export.
    close_live();
    fs::rename(data_dir() / "keystore.db", data_dir() / "ks-away");
    // A directory under the key store's name can be found but not copied as a file, which makes
    // the failure come after data.db was exported.
    fs::create_directory(data_dir() / "keystore.db");
    auto r = run_backup(data_dir(), key_, backups());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BackupError::Kind::Io);
    EXPECT_EQ(r.error().text(), "Dateifehler: ist ein Verzeichnis");
    // Shows two things at once: the half-made snapshot is gone, and no fingerprint was written
    // that would make the next run believe this state was saved.
    EXPECT_TRUE(names_in(backups()).empty());
    EXPECT_TRUE(list_snapshots(backups())->empty());
}

TEST_F(BackupTest, LeftoversOfAKilledRunAreNeverListedAndAreClearedByTheNextRun) {
    // A snapshot is built under this hidden prefix, so a run killed half-way leaves a name that
    // the listing does not accept.
    fs::create_directories(backups() / ".unfertig-snapshot-20260101T000000Z-deadbeef");
    write_file(backups() / ".unfertig-snapshot-20260101T000000Z-deadbeef" / "data.db", "halb");
    EXPECT_TRUE(list_snapshots(backups())->empty());
    const SnapshotInfo info = snapshot();
    // The new snapshot is the only entry left, so the run removed the old leftover and its own
    // working directory as well.
    EXPECT_EQ(names_in(backups()), (std::vector<std::string>{info.path.filename().string()}));
}

TEST(BackupListing, KeepsDirectoriesNamedSnapshotNewestFirst) {
    TempDir dir;
    // A backup directory that does not exist yet is an empty list, not an error.
    EXPECT_TRUE(list_snapshots(dir / "absent")->empty());
    for (const char* d : {"snapshot-20260102T000000Z-aaaaaaaa", "snapshot-20260103T000000Z-00000000",
                          "snapshot-20260102T000000Z-bbbbbbbb", "snapshot-kein-datum", "snapshot-", "other",
                          ".unfertig-snapshot-20260104T000000Z-cccccccc"})
        fs::create_directories(dir / "b" / d);
    // A plain file, which must be left out although its name starts the right way.
    write_file(dir / "b" / "snapshot-20269999T000000Z-datei", "x");
    fs::create_directories(dir / "target");
    // A link to a directory counts as a directory and is listed under its own name, not under the
    // name of its target.
    fs::create_directory_symlink(dir / "target", dir / "b" / "snapshot-20260101T000000Z-link0000");

    auto list = list_snapshots(dir / "b");
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& p : *list) {
        EXPECT_EQ(p.parent_path(), dir / "b");
        names.push_back(p.filename().string());
    }
    // Descending order of the plain names. Two snapshots of the same second are ordered by their
    // suffix, b before a. "snapshot-kein-datum" comes first because letters sort after digits, and
    // the bare "snapshot-" last because it is the beginning of all the others.
    EXPECT_EQ(names, (std::vector<std::string>{"snapshot-kein-datum", "snapshot-20260103T000000Z-00000000",
                                               "snapshot-20260102T000000Z-bbbbbbbb",
                                               "snapshot-20260102T000000Z-aaaaaaaa",
                                               "snapshot-20260101T000000Z-link0000", "snapshot-"}));
}

TEST(BackupListing, ParsesOnlyTheExactTimeForm) {
    using namespace std::chrono;
    // 2026-12-13 14:07:48 UTC, the time written in the accepted names below.
    const TimePoint expected = sys_days(year(2026) / 12 / 13) + hours(14) + minutes(7) + seconds(48);
    struct Case {
        const char* name;
        std::optional<TimePoint> time;
    };
    // The suffix after the Z may be missing, the Z itself may not. The refused names have a month
    // 13, a 30 February, an hour 24, a digit too few, a letter among the digits or a different
    // prefix, so both the shape and the calendar are checked.
    const Case cases[] = {
        {"snapshot-20261213T140748Z-3f9a0c2e", expected},
        {"snapshot-20261213T140748Z", expected},
        {"snapshot-20261213T140748Z-", expected},
        {"snapshot-20261213T140748-3f9a0c2e", std::nullopt},
        {"snapshot-20261313T140748Z-3f9a0c2e", std::nullopt},
        {"snapshot-20260230T140748Z-3f9a0c2e", std::nullopt},
        {"snapshot-20261213T240748Z-3f9a0c2e", std::nullopt},
        {"snapshot-2026121T140748Z-3f9a0c2e", std::nullopt},
        {"snapshot-x0261213T140748Z-3f9a0c2e", std::nullopt},
        {"snapshot-", std::nullopt},
        {"Snapshot-20261213T140748Z-3f9a0c2e", std::nullopt},
        {"20261213T140748Z", std::nullopt},
    };
    // Only the last part of the path is parsed; the directory "/b" need not exist.
    for (const auto& c : cases) EXPECT_EQ(parse_snapshot_time(fs::path("/b") / c.name), c.time) << c.name;
}

// Snapshot directories dated `days_ago` whole days before now (at second precision).
std::vector<std::string> make_dated(const fs::path& dir, const std::vector<double>& days_ago) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < days_ago.size(); ++i) {
        // Days may be fractions; the ratio of 86400 seconds turns them into nanoseconds, which are
        // then taken off the current time.
        const auto t = now() - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::duration<double, std::ratio<86400>>(days_ago[i]));
        char tag[24];
        // The position in the list becomes eight hex digits, so index 10 gives "0000000a". Names
        // stay distinct even if two entries fall into the same second.
        std::snprintf(tag, sizeof tag, "%08zx", i);
        names.push_back("snapshot-" + compact_utc(t) + "-" + tag);
        fs::create_directories(dir / names.back());
    }
    return names;
}

TEST(BackupPruning, DeletesOnlyBeyondTheNewestToKeepAndOlderThanTheMaximumAge) {
    struct Case {
        const char* what;
        std::vector<double> days_ago;  // one per snapshot
        std::size_t expected_deleted;
    };
    std::vector<double> all_old, three_old;
    // Ages of 40 to 59 days, all beyond the limit of 30.
    for (int i = 0; i < 20; ++i) all_old.push_back(40 + i);
    // Seventeen snapshots aged 1 to 17 days and three aged 48, 49 and 50 days.
    for (int i = 0; i < 20; ++i) three_old.push_back(i < 17 ? 1 + i : 31 + i);
    // With 14 to keep, 20 old ones lose 6. In the second case six lie beyond the newest 14, but
    // those aged 15, 16 and 17 days are too young, so 3 go. Three snapshots are fewer than 14, so
    // they all stay however old they are.
    const Case cases[] = {
        {"20 old, keep 14", all_old, 6},
        {"3 oldest old", three_old, 3},
        {"few snapshots", {90, 91, 92}, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make_dated(dir.path(), c.days_ago);
        // Keeps the newest 14 and allows 30 days; a snapshot has to fail both conditions to be
        // deleted.
        auto deleted = prune_snapshots(dir.path(), 14, 30);
        ASSERT_TRUE(deleted) << c.what;
        EXPECT_EQ(deleted->size(), c.expected_deleted) << c.what;
        EXPECT_EQ(list_snapshots(dir.path())->size(), c.days_ago.size() - c.expected_deleted) << c.what;
        // The deleted ones are the oldest.
        auto left = list_snapshots(dir.path());
        // The list runs from newest to oldest, so back() is the oldest one left. The names start
        // with the time, so comparing them as text compares their age.
        for (const auto& d : *deleted) EXPECT_LT(d.filename().string(), left->back().filename().string()) << c.what;
    }
}

TEST(BackupPruning, TimeEqualToTheCutOffIsKeptAndUnparsableNamesNeverGo) {
    TempDir dir;
    // Cut to whole seconds because the names hold no fractions; otherwise the first snapshot would
    // land just before the cut-off.
    const TimePoint at = std::chrono::floor<std::chrono::seconds>(now());
    const std::string at_cutoff = "snapshot-" + compact_utc(at - std::chrono::days(30)) + "-00000001";
    // One second older than the limit, the smallest difference a name can express.
    const std::string before = "snapshot-" + compact_utc(at - std::chrono::days(30) - std::chrono::seconds(1)) + "-00000002";
    fs::create_directories(dir / at_cutoff);
    fs::create_directories(dir / before);
    fs::create_directories(dir / "snapshot-19990101-kaputt");
    // With 0 to keep, age alone decides. The time is passed in, so the cut-off does not move
    // between naming the directories and pruning.
    auto deleted = prune_snapshots_at(dir.path(), 0, 30, at);
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->size(), 1u);
    EXPECT_EQ(deleted->front().filename(), before);
    EXPECT_TRUE(fs::exists(dir / at_cutoff));
    // Its age cannot be read from its name, so it stays even with nothing protected by number.
    EXPECT_TRUE(fs::exists(dir / "snapshot-19990101-kaputt"));

    // An age beyond every representable time deletes nothing and fails nothing.
    make_dated(dir.path(), {400, 500});
    // Subtracting that many days from now would leave the range of the time type; the limit then
    // has to mean "nothing is old enough".
    auto none = prune_snapshots(dir.path(), 0, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BackupTest, RestoreSwapsBothFilesAndKeepsTheOldOnesComplete) {
    const SnapshotInfo info = snapshot();
    // Both databases change after the snapshot, so the old and the restored files differ and a
    // swap that did not happen would be noticed.
    add_note("nach dem Backup");
    ASSERT_TRUE(append_login_audit(*keystore_, "b@example.org", "logout", std::nullopt));
    // Before the files are read, so that the bytes compared later are the final ones and no open
    // connection holds them during the swap.
    close_live();
    const std::string old_keystore = read_file(data_dir() / "keystore.db");
    const std::string old_data = read_file(data_dir() / "data.db");
    const std::string snapshot_keystore = read_file(info.path / "keystore.db");

    // Moves the restore two hours past the snapshot, so the stamp in the set-aside names is
    // clearly the time of the restore and not that of the snapshot.
    set_clock_offset(std::chrono::hours(2));
    const std::string stamp = compact_utc(now());
    ASSERT_TRUE(restore_snapshot(info.path, key_, data_dir()));

    EXPECT_EQ(notes_of(data_dir() / "data.db", key_), (std::vector<std::string>{"erste", "zweite"}));
    EXPECT_EQ(read_file(data_dir() / "keystore.db"), snapshot_keystore);
    // The set-aside files are the complete old ones, under their stamped names.
    const fs::path data_aside = data_dir() / ("data.db.vor-restore-" + stamp);
    const fs::path keystore_aside = data_dir() / ("keystore.db.vor-restore-" + stamp);
    EXPECT_EQ(read_file(data_aside), old_data);
    EXPECT_EQ(read_file(keystore_aside), old_keystore);
    // The set-aside file is still a working database under the same key, with the note added after
    // the snapshot.
    EXPECT_EQ(notes_of(data_aside, key_), (std::vector<std::string>{"erste", "zweite", "nach dem Backup"}));
    // Exactly four files: two restored, two set aside, and none of the temporary copies made on
    // the way.
    EXPECT_EQ(names_in(data_dir()), (std::vector<std::string>{"data.db", data_aside.filename().string(), "keystore.db",
                                                              keystore_aside.filename().string()}));
}

TEST_F(BackupTest, RestoresInOneSecondNeverOverwriteAnEarlierSetAsideFile) {
    const SnapshotInfo info = snapshot();
    close_live();
    // Hold the clock on one second for both restores.
    const auto real = now();
    // Moves the clock to the very start of a second, which leaves nearly a full second for both
    // restores. At 48.25 s this adds 0.75 s, and then the three hours.
    set_clock_offset(std::chrono::ceil<std::chrono::seconds>(real) - real + std::chrono::hours(3));
    const std::string stamp = compact_utc(now());
    const std::string first_data = read_file(data_dir() / "data.db");
    ASSERT_TRUE(restore_snapshot(info.path, key_, data_dir()));
    // A leftover companion under the plain name must not be taken either.
    write_file(data_dir() / ("data.db.vor-restore-" + stamp + "-2-journal"), "fremd");
    ASSERT_TRUE(restore_snapshot(info.path, key_, data_dir()));
    // Guards the premise of the test: if the second had changed, the names would differ anyway and
    // the checks below would mean nothing.
    EXPECT_EQ(compact_utc(now()), stamp) << "the test took longer than a second";
    // The first set-aside file still holds the state from before both restores, so the second
    // restore did not write over it.
    EXPECT_EQ(read_file(data_dir() / ("data.db.vor-restore-" + stamp)), first_data);
    // The plain name is taken by the first restore and "-2" is ruled out by the stray journal, so
    // data.db goes to "-3".
    EXPECT_TRUE(fs::exists(data_dir() / ("data.db.vor-restore-" + stamp + "-3")));
    // The key store has no such obstacle and gets "-2": each file finds its own free name.
    EXPECT_TRUE(fs::exists(data_dir() / ("keystore.db.vor-restore-" + stamp + "-2")));
    EXPECT_EQ(read_file(data_dir() / ("data.db.vor-restore-" + stamp + "-2-journal")), "fremd");
}

TEST_F(BackupTest, RestoreMovesAJournalOfTheOldFileAlongWithIt) {
    const SnapshotInfo info = snapshot();
    close_live();
    // SQLite finds a journal by the name of its database. Left in place, this one would be taken
    // as belonging to the restored data.db and could be played back into it.
    write_file(data_dir() / "data.db-journal", "alt");
    set_clock_offset(std::chrono::hours(4));
    const std::string stamp = compact_utc(now());
    ASSERT_TRUE(restore_snapshot(info.path, key_, data_dir()));
    EXPECT_FALSE(fs::exists(data_dir() / "data.db-journal"));
    // The suffix follows the new name, so journal and old database still belong together if
    // someone opens the set-aside file.
    EXPECT_EQ(read_file(data_dir() / ("data.db.vor-restore-" + stamp + "-journal")), "alt");
}

// A snapshot made without a key store is still restorable. Only data.db is swapped, and the live
// key store is neither replaced nor set aside.
TEST_F(BackupTest, RestoreWithoutKeyStoreInTheSnapshotLeavesTheLiveKeyStore) {
    const SnapshotInfo info = snapshot();
    fs::remove(info.path / "keystore.db");
    close_live();
    const std::string live_keystore = read_file(data_dir() / "keystore.db");
    ASSERT_TRUE(restore_snapshot(info.path, key_, data_dir()));
    EXPECT_EQ(read_file(data_dir() / "keystore.db"), live_keystore);
    for (const auto& name : names_in(data_dir())) EXPECT_FALSE(name.starts_with("keystore.db.vor-restore-")) << name;
}

// Every file of the directory with its content.
std::map<std::string, std::string> contents_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Read in full, so comparing two of these maps finds any added, removed, renamed or altered
    // file.
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
    return out;
}

TEST_F(BackupTest, RefusedRestoresChangeNothing) {
    const SnapshotInfo info = snapshot();
    // A directory that exists but has no data.db gets the same answer as one that does not exist.
    fs::create_directories(backups() / "snapshot-leer");
    close_live();
    const auto before = contents_of(data_dir());
    struct Case {
        fs::path snapshot;
        DataKey key;
        BackupError::Kind kind;
        const char* text;
    };
    // The first case has a real snapshot and a wrong key, which is noticed only when the copy is
    // opened; the other two fail before any key matters.
    const Case cases[] = {
        {info.path, DataKey::random(), BackupError::Kind::NotVerifiable, "Snapshot ließ sich nicht verifizieren"},
        {backups() / "snapshot-leer", key_, BackupError::Kind::SnapshotNotFound, "Snapshot nicht gefunden"},
        {backups() / "fehlt", key_, BackupError::Kind::SnapshotNotFound, "Snapshot nicht gefunden"},
    };
    for (const auto& c : cases) {
        auto r = restore_snapshot(c.snapshot, c.key, data_dir());
        ASSERT_FALSE(r) << c.snapshot;
        EXPECT_EQ(r.error().kind, c.kind) << c.snapshot;
        EXPECT_EQ(r.error().text(), c.text);
        // Checked after each refusal, so nothing was set aside and no temporary copy was left.
        EXPECT_EQ(contents_of(data_dir()), before) << c.snapshot;
    }
}

TEST_F(BackupTest, AFailureAtAnyStepOfTheRestoreLeavesTheDataDirectoryAsItWas) {
    const SnapshotInfo info = snapshot();
    add_note("live");
    close_live();
    const auto before = contents_of(data_dir());
    // In the order in which the restore does them: both copies are made before the first live file
    // is replaced.
    for (const char* step : {"copy data.db", "copy keystore.db", "place data.db", "place keystore.db"}) {
        std::vector<std::string> seen;
        // The hook is called with the name of each step and can make it fail by returning an
        // error. The names are recorded to see how far the restore got.
        auto r = restore_snapshot(info.path, key_, data_dir(), [&](std::string_view s) -> std::error_code {
            seen.emplace_back(s);
            if (s == step) return std::make_error_code(std::errc::no_space_on_device);
            return {};
        });
        ASSERT_FALSE(r) << step;
        EXPECT_EQ(r.error().text(), kBackupDiskFull) << step;
        // The failed step is the last one announced, so the restore stops there and does not go on
        // with the next file.
        EXPECT_EQ(seen.back(), step);
        // The hardest case is "place keystore.db": data.db has already been swapped by then and
        // has to be put back under its old name.
        EXPECT_EQ(contents_of(data_dir()), before) << step;
        EXPECT_EQ(notes_of(data_dir() / "data.db", key_), (std::vector<std::string>{"erste", "zweite", "live"}));
    }
    // A snapshot key store that cannot be read fails before anything is swapped.
    fs::remove(info.path / "keystore.db");
    // Verification looks at data.db, which is intact, so the restore gets as far as copying the
    // key store and fails there.
    fs::create_directory(info.path / "keystore.db");
    auto r = restore_snapshot(info.path, key_, data_dir());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Dateifehler: ist ein Verzeichnis");
    EXPECT_EQ(contents_of(data_dir()), before);
}

}  // namespace
}  // namespace veltrano::keystore
