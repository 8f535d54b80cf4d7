// The backup tick and the maintenance cycle in-process, on a real key store
// and an encrypted data.db, with the settings taken from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

#include "api/accounts/accounts.hpp"
#include "api/admin/backup_tick.hpp"
#include "app/kernhalle.hpp"
#include "app/maintenance.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/backup.hpp"
#include "support/temp_dir.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets or removes an environment variable for one test and puts it back after.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so it has to outlive the object; the callers pass string
    // literals or a constant. The current value is saved before set() overwrites it.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The text is copied into old_ because a later setenv may invalidate the pointer getenv
        // returned. If the variable was unset, old_ stays empty and the destructor unsets it
        // again.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    // Can be called repeatedly during a test: old_ is not touched, so the destructor still goes
    // back to the value from before construction. An empty optional unsets the variable, while an
    // empty string sets it to nothing.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(BackupSettings, NumbersAreStrictPositiveIntegersElseTheDefault) {
    struct Case {
        std::optional<std::string> value;
        std::int64_t hours;
    };
    // The last two values straddle the 64-bit limit: the largest signed number is accepted as it
    // is, one more falls back to the default. A leading plus is accepted, but not on its own.
    const Case cases[] = {{std::nullopt, 24}, {"6", 6},      {"+12", 12}, {"0", 24},   {"-5", 24},
                          {" 12", 24},        {"12 ", 24},   {"12a", 24}, {"", 24},    {"+", 24},
                          {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 24}};
    for (const auto& c : cases) {
        // Both guards end with the iteration, so each case starts from the environment the test
        // found.
        ScopedEnv interval("ORG_BACKUP_INTERVAL_HOURS", c.value);
        ScopedEnv age("ORG_BACKUP_MAX_AGE_DAYS", c.value);
        EXPECT_EQ(backup_interval_hours(), c.hours) << c.value.value_or("<unset>");
        // In this table 24 doubles as the mark for "default used", for which the age default is
        // 30. That holds as long as no case passes a literal "24": it would be valid for both
        // variables and the expected age would be 24, not 30.
        EXPECT_EQ(backup_max_age_days(), c.hours == 24 ? 30 : c.hours) << c.value.value_or("<unset>");
    }
}

TEST(BackupSettings, DirectoryIsTakenAsItStandsEvenWhenEmpty) {
    {
        ScopedEnv dir("ORG_BACKUP_DIR", std::nullopt);
        EXPECT_EQ(backup_dir("/daten/org"), fs::path("/daten/org/backups"));
    }
    {
        // Set but empty is not the same as unset: the empty string is taken as the path and does
        // not lead to the backups folder under the data directory.
        ScopedEnv dir("ORG_BACKUP_DIR", "");
        EXPECT_EQ(backup_dir("/daten/org"), fs::path(""));
    }
    {
        ScopedEnv dir("ORG_BACKUP_DIR", " /mit Leerzeichen ");
        EXPECT_EQ(backup_dir("/daten/org"), fs::path(" /mit Leerzeichen "));
    }
}

TEST(MaintenanceSettings, PeriodIsWholeSecondsOrTheDefault) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::seconds period;
    };
    // "1.5" gives 300 seconds and not 1, so a number followed by other characters is rejected as a
    // whole instead of being cut off.
    const Case cases[] = {{std::nullopt, std::chrono::seconds(300)}, {"1", std::chrono::seconds(1)},
                          {"45", std::chrono::seconds(45)},         {"0", std::chrono::seconds(300)},
                          {"-1", std::chrono::seconds(300)},        {"1.5", std::chrono::seconds(300)},
                          {"", std::chrono::seconds(300)}};
    for (const auto& c : cases) {
        ScopedEnv period(kMaintenancePeriodVariable, c.value);
        EXPECT_EQ(maintenance_period(), c.period) << c.value.value_or("<unset>");
    }
}

// A server state over a fresh data directory, unlocked with one session.
class BackupTick : public ::testing::Test {
protected:
    // The data directory must exist before the state is built over it, which is why shared_ is an
    // optional filled here and not in a constructor.
    void SetUp() override {
        fs::create_directories(data_dir());
        auto built = build_server_state(data_dir());
        ASSERT_TRUE(built) << built.error().message;
        shared_.emplace(std::move(*built));
        ASSERT_TRUE(log::install_log_file(dir_ / "test.log", "info"));
    }
    // The clock offset and the log target outlive the fixture, so without this a shifted clock or
    // a log file in a deleted directory would carry over into the next test.
    void TearDown() override {
        set_clock_offset(std::chrono::nanoseconds::zero());
        log::reset();
    }

    fs::path data_dir() const { return dir_ / "orgdata"; }
    fs::path backups() const { return data_dir() / "backups"; }
    SharedState& shared() { return *shared_; }

    // The lock is held until the function returns, so a tick can follow directly. A copy of key_
    // is handed over, and the schema is created here because the tests read the audit log and
    // insert rows of their own.
    void unlock() {
        auto state = shared().lock();
        auto failed = api::unlock_server(*state, DataKey(key_), "token-1", "chefin@pflege.example");
        ASSERT_FALSE(failed) << failed->body;
        ASSERT_TRUE(fachdb::ensure_fachdb_schema(state->unlocked->data_db));
    }

    // Needs unlock() first, since it reaches through state->unlocked. It takes the lock itself, so
    // callers close their own locked block before calling it. A failed query is reported and
    // yields an empty list.
    std::vector<fachdb::AuditLogRow> audit() {
        auto state = shared().lock();
        auto rows = fachdb::list_audit_log(state->unlocked->data_db, -1, std::nullopt);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<fachdb::AuditLogRow>{};
    }

    std::size_t snapshot_count() { return keystore::list_snapshots(backups())->size(); }

    // Declared first and therefore destroyed last, after the state that was built over this
    // directory.
    TempDir dir_;
    DataKey key_ = DataKey::random();
    // Both variables are cleared before SetUp runs, so settings in the caller's environment cannot
    // change where or how often the ticks back up.
    ScopedEnv backup_dir_env_{"ORG_BACKUP_DIR", std::nullopt};
    ScopedEnv interval_env_{"ORG_BACKUP_INTERVAL_HOURS", std::nullopt};
    std::optional<SharedState> shared_;
};

TEST_F(BackupTick, WhileLockedNothingHappensAtAll) {
    backup_tick(shared());
    auto state = shared().lock();
    EXPECT_FALSE(state->backup_last_run_at);
    EXPECT_FALSE(state->backup_last_success_at);
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(BackupTick, FirstTickMakesASnapshotRecordsItAndFollowsTheInterval) {
    unlock();
    backup_tick(shared());
    ASSERT_EQ(snapshot_count(), 1u);
    const fs::path made = keystore::list_snapshots(backups())->front();
    {
        auto state = shared().lock();
        ASSERT_TRUE(state->backup_last_run_at);
        // One run stores the same moment in both fields, so equality shows that the latest run was
        // the successful one.
        EXPECT_EQ(state->backup_last_success_at, state->backup_last_run_at);
        EXPECT_FALSE(state->backup_last_error);
        EXPECT_FALSE(state->backup_last_error_at);
    }
    auto entries = audit();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].actor, "system");
    EXPECT_EQ(entries[0].action, "backup.created");
    EXPECT_EQ(entries[0].detail, made.string());
    EXPECT_FALSE(entries[0].target_type);
    EXPECT_FALSE(entries[0].target_id);
    EXPECT_NE(read_file(dir_ / "test.log").find("INFO  veltrano_backend::kernhalle] Backup erstellt unter " +
                                                made.string()),
              std::string::npos)
        << read_file(dir_ / "test.log");

    // 23 hours later nothing runs; at 24 hours the next one does, and it
    // finds data.db changed by the audit entry of the first.
    set_clock_offset(std::chrono::hours(23));
    backup_tick(shared());
    EXPECT_EQ(snapshot_count(), 1u);
    // The offset replaces the earlier one and does not add to it. The real time that has passed
    // since the first tick puts this one just beyond the 24 hours.
    set_clock_offset(std::chrono::hours(24));
    backup_tick(shared());
    EXPECT_EQ(snapshot_count(), 2u);
    // A clock that went back runs nothing.
    set_clock_offset(std::chrono::hours(-1));
    // The last run was recorded at about +24 hours and the clock now stands at -1, so the elapsed
    // time is about -25 hours and below the interval.
    backup_tick(shared());
    EXPECT_EQ(snapshot_count(), 2u);
}

TEST_F(BackupTick, UnchangedDataWritesNoEntryButCountsAsSuccess) {
    unlock();
    backup_tick(shared());
    // Hashed after the tick, because its audit entry changed data.db once the snapshot was made.
    // Writing this hash as the fingerprint makes the source look unchanged to the next tick.
    auto digest = keystore::file_sha256_hex(data_dir() / "data.db");
    ASSERT_TRUE(digest);
    write_file(backups() / ".last-source-fingerprint", *digest);
    {
        auto state = shared().lock();
        // Without a last run the next tick is due at once, with no need to move the clock by a
        // day.
        state->backup_last_run_at.reset();
        state->backup_last_error = "alt";
        state->backup_last_error_at = now();
    }
    // The five seconds separate the two runs: if the skipped backup left the success time alone,
    // it would lag behind the run time and the last check would fail.
    set_clock_offset(std::chrono::seconds(5));
    backup_tick(shared());
    EXPECT_EQ(snapshot_count(), 1u);
    EXPECT_EQ(audit().size(), 1u);
    auto state = shared().lock();
    EXPECT_FALSE(state->backup_last_error);
    EXPECT_FALSE(state->backup_last_error_at);
    EXPECT_EQ(state->backup_last_success_at, state->backup_last_run_at);
}

TEST_F(BackupTick, FailedRunKeepsTheLastSuccessAndIsRecorded) {
    unlock();
    backup_tick(shared());
    TimePoint good;
    {
        auto state = shared().lock();
        good = *state->backup_last_success_at;
        state->backup_last_run_at.reset();
    }
    // A plain file where the backup directory should be.
    write_file(dir_ / "kein-verzeichnis", "x");
    backup_dir_env_.set((dir_ / "kein-verzeichnis").string());
    backup_tick(shared());
    std::string error;
    {
        auto state = shared().lock();
        ASSERT_TRUE(state->backup_last_error);
        error = *state->backup_last_error;
        EXPECT_EQ(error, "Dateifehler: ein Teil des Pfads ist kein Verzeichnis");
        // A failure moves the run and error times together and leaves the success time where the
        // first tick put it.
        EXPECT_EQ(state->backup_last_success_at, good);
        EXPECT_EQ(state->backup_last_error_at, state->backup_last_run_at);
    }
    auto entries = audit();
    ASSERT_EQ(entries.size(), 2u);
    // The newest entry comes first: index 0 is the failure, index 1 the backup made by the first
    // tick.
    EXPECT_EQ(entries[0].action, "backup.failed");
    EXPECT_EQ(entries[0].detail, error);
    EXPECT_NE(read_file(dir_ / "test.log").find("ERROR veltrano_backend::kernhalle] Backup fehlgeschlagen: " + error),
              std::string::npos);

    // The next good run clears the error.
    backup_dir_env_.set(std::nullopt);
    {
        auto state = shared().lock();
        state->backup_last_run_at.reset();
    }
    backup_tick(shared());
    auto state = shared().lock();
    EXPECT_FALSE(state->backup_last_error);
    EXPECT_FALSE(state->backup_last_error_at);
    EXPECT_GT(*state->backup_last_success_at, good);
}

TEST_F(BackupTick, AnIntervalBeyondAnyTimeSpanNeverRunsAgainAndNeverFails) {
    unlock();
    backup_tick(shared());
    // So many hours overflow a 64-bit count of seconds, and a wrapped product could look like an
    // interval long past. The clock is moved by 876,000 hours, which still fits into 64-bit
    // nanoseconds.
    interval_env_.set("9223372036854775807");
    set_clock_offset(std::chrono::hours(24 * 365 * 100));
    backup_tick(shared());
    EXPECT_EQ(snapshot_count(), 1u);
}

TEST_F(BackupTick, MaintenanceRunsBackupThenArchivingAndAFailingJobStopsNothing) {
    std::vector<std::string> names;
    for (const auto& job : maintenance_jobs()) names.push_back(job.name);
    // A lower bound, so jobs can be added behind these two; the order of the first two is fixed by
    // the checks below.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "backup_tick");
    EXPECT_EQ(names[1], "run_auto_archive");

    unlock();
    {
        auto state = shared().lock();
        auto& conn = state->unlocked->data_db;
        ASSERT_TRUE(conn.execute("INSERT INTO partners (id, name, org_type, x25519, ed25519, fingerprint, created_at) "
                                 "VALUES ('p1', 'Praxis', 'praxis', x'01', x'02', 'FP', '2026-01-01T00:00:00+00:00')"));
        // Completed, with archived_at left null. It is the one request in the table, so the count
        // below is 1 once archiving has run.
        ASSERT_TRUE(conn.execute(
            "INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
            "request_type, status, created_by, created_at, updated_at) VALUES ('r1', 'p1', 'outgoing', 'Erika', "
            "'Muster', '1940-01-01', 'prescription', 'completed', 'a', '2026-01-01T00:00:00+00:00', "
            "'2026-01-01T00:00:00+00:00')"));
    }
    // The backup fails (its directory is a file); archiving runs all the same.
    write_file(dir_ / "kein-verzeichnis", "x");
    backup_dir_env_.set((dir_ / "kein-verzeichnis").string());
    run_maintenance_cycle(shared(), maintenance_jobs());
    {
        auto state = shared().lock();
        EXPECT_TRUE(state->backup_last_error);
        auto archived = state->unlocked->data_db.query_one<std::int64_t>(
            "SELECT count(*) FROM requests WHERE archived_at IS NOT NULL", {}, [](const db::Row& r) { return r.i64(0); });
        ASSERT_TRUE(archived);
        EXPECT_EQ(*archived, 1);
    }
    EXPECT_NE(read_file(dir_ / "test.log").find("1 Anfrage(n) automatisch archiviert"), std::string::npos);

    // A job that throws does not keep the next one from running.
    int ran = 0;
    // The first job throws and the second reports a result, which the cycle must hand back. The
    // counter is captured by reference and read right after the call, so the jobs have to finish
    // within it.
    const auto result = run_maintenance_cycle(
        shared(), {{"kaputt", [](SharedState&) -> JobResult { throw std::runtime_error("kaputt"); }},
                   {"danach", [&](SharedState&) {
                        ++ran;
                        return JobResult::envelopes_queued;
                    }}});
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(result, JobResult::envelopes_queued);
}

}  // namespace
}  // namespace veltrano
