// The hash-chained login trail and the failure counters.
#include <gtest/gtest.h>

#include "keystore_fixture.hpp"
#include "keystore/login_trail.hpp"
#include "support/test_clock.hpp"

namespace veltrano::keystore::test {
namespace {

using namespace std::chrono_literals;

// Runs the login trail, the failure counters and the lock check against a key store on disk, and
// reads or changes its tables through a second, raw connection. Each trail entry is hashed over
// the previous hash, its sequence number and its fields, so the tests recompute the chain and then
// edit copies to see where the check stops. Failures counted per account key or per address turn
// into timed locks, which the login check combines into one answer. No test waits:
// set_clock_offset moves the wall clock, while pass_time lets the locks run down.
struct StoredEntry {
    std::int64_t seq;
    std::string hash;
    std::optional<std::string> detail;
    std::string at;
};

std::vector<StoredEntry> stored_entries(db::Connection& conn) {
    auto rows = conn.query<StoredEntry>("SELECT seq, hash, detail, at FROM login_audit ORDER BY seq", {},
                                        [](const db::Row& r) -> db::DbResult<StoredEntry> {
                                            auto seq = r.i64(0);
                                            auto hash = r.text(1);
                                            auto detail = r.opt_text(2);
                                            auto at = r.text(3);
                                            // !detail asks whether the column could be read, not
                                            // whether it is NULL. A NULL arrives as a successful
                                            // result holding nullopt and is kept as such in the
                                            // entry.
                                            if (!seq || !hash || !detail || !at) return db::db_fail("row");
                                            return StoredEntry{*seq, *hash, *detail, *at};
                                        });
    EXPECT_TRUE(rows.has_value());
    // After a failed query the caller gets an empty list, so its check of the size stops the test
    // before any row is indexed.
    return rows ? *rows : std::vector<StoredEntry>{};
}

TEST_F(KeystoreTest, AppendedEntriesAreChainedFromTheGenesisText) {
    must(append_login_audit(ks(), "a@example.org", "login_success", std::nullopt));
    must(append_login_audit(ks(), "a@example.org", "user_deactivated", std::string("b@example.org")));
    must(append_login_audit(ks(), "(recovery)", "recovery_failed", std::string()));

    auto conn = raw_connection(keystore_path());
    const auto rows = stored_entries(conn);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].seq, 1);
    // The first entry has no predecessor and is chained to the genesis text instead. The time is
    // taken from the row because the append sets it itself.
    EXPECT_EQ(rows[0].hash, audit_chain_hash(kAuditChainGenesis, 1, {"a@example.org", "login_success", std::nullopt, rows[0].at}));
    // From the second entry on, the stored hash of the row before goes in, so a change in one row
    // breaks the link to the next.
    EXPECT_EQ(rows[1].hash, audit_chain_hash(rows[0].hash, 2, {"a@example.org", "user_deactivated", "b@example.org", rows[1].at}));
    // An empty detail is stored as such and hashes unlike an absent one.
    EXPECT_EQ(rows[0].detail, std::nullopt);
    EXPECT_EQ(rows[2].detail, std::optional<std::string>(""));
    EXPECT_EQ(rows[2].hash, audit_chain_hash(rows[1].hash, 3, {"(recovery)", "recovery_failed", std::string(), rows[2].at}));
    // If both hashed alike, an empty detail could be exchanged for NULL without the chain showing
    // it.
    EXPECT_NE(rows[2].hash, audit_chain_hash(rows[1].hash, 3, {"(recovery)", "recovery_failed", std::nullopt, rows[2].at}));
    EXPECT_TRUE(parse_rfc3339(rows[0].at).has_value());

    auto check = must(verify_login_audit_chain(ks()));
    EXPECT_EQ(check.kind, ChainCheckResult::Kind::Ok);
    EXPECT_EQ(check.entries, 3);
}

TEST_F(KeystoreTest, EditingAStoredFieldIsFoundAtItsSeq) {
    for (int i = 0; i < 4; ++i) {
        set_clock_offset(std::chrono::seconds(i));
        must(append_login_audit(ks(), "a@example.org", i % 2 == 0 ? LoginEvent("login_success") : LoginEvent("logout"),
                                std::nullopt));
    }
    // Each edit touches one row and leaves the hashes as they were. The upper(hash) case shows
    // that hashes are compared exactly, letter case included.
    const struct {
        const char* edit;
        ChainCheckResult::Kind kind;
        std::int64_t seq;
    } cases[] = {
        {"UPDATE login_audit SET email = 'b@example.org' WHERE seq = 2", ChainCheckResult::Kind::HashMismatch, 2},
        {"UPDATE login_audit SET detail = '' WHERE seq = 3", ChainCheckResult::Kind::HashMismatch, 3},
        {"UPDATE login_audit SET at = '2020-01-01T00:00:00+00:00' WHERE seq = 1", ChainCheckResult::Kind::HashMismatch, 1},
        {"UPDATE login_audit SET hash = upper(hash) WHERE seq = 4", ChainCheckResult::Kind::HashMismatch, 4},
        {"DELETE FROM login_audit WHERE seq = 2", ChainCheckResult::Kind::Gap, 2},
    };
    for (const auto& c : cases) {
        // Each case works on a copy of the untouched trail.
        const auto copy = dir_ / "copy.db";
        // copy_file without options fails when the target exists, so the copy of the previous case
        // has to go first.
        std::filesystem::remove(copy);
        std::filesystem::copy_file(keystore_path(), copy);
        auto conn = raw_connection(copy);
        // The edit is made before the copy is opened as a key store, so the check meets the
        // changed row as the file holds it.
        ASSERT_TRUE(conn.execute_script(c.edit).has_value());
        auto opened = open_keystore(copy);
        ASSERT_TRUE(opened.has_value());
        auto check = must(verify_login_audit_chain(*opened));
        EXPECT_EQ(check.kind, c.kind) << c.edit;
        // A gap is reported by the number that was expected: with entry 2 deleted, 3 follows 1 and
        // expected_seq is 2. A hash mismatch names the entry itself in at_seq.
        EXPECT_EQ(c.kind == ChainCheckResult::Kind::Gap ? check.expected_seq : check.at_seq, c.seq) << c.edit;
    }
    // The original trail still verifies, so the failures above come from the edits alone.
    EXPECT_EQ(must(verify_login_audit_chain(ks())).kind, ChainCheckResult::Kind::Ok);
}

TEST_F(KeystoreTest, ListingIsNewestFirstWithinTheLimit) {
    const LoginEvent kEvents[] = {"login_success", "logout", "mfa_enabled", "mfa_disabled"};
    // Only the first three events are written here; the fourth is held back to be added after
    // listings have already been answered.
    for (int i = 0; i < 3; ++i) {
        set_clock_offset(std::chrono::seconds(10 * i));
        must(append_login_audit(ks(), "a@example.org", kEvents[i], std::nullopt));
    }
    auto one = must(list_login_audit(ks(), 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].event, "mfa_enabled");
    auto all = must(list_login_audit(ks(), 100));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].event, "login_success");
    EXPECT_EQ(all[2].detail, std::nullopt);

    // Repeated listings are answered from memory; each must still match the
    // file, also right after an addition and for a larger or unlimited one.
    auto events = [&](std::int64_t limit) {
        std::vector<std::string> out;
        for (const auto& e : must(list_login_audit(ks(), limit))) out.push_back(e.event);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(events(2), (V{"mfa_enabled", "logout"}));
    set_clock_offset(std::chrono::seconds(30));
    must(append_login_audit(ks(), "a@example.org", kEvents[3], std::nullopt));
    // An outdated answer would still be "mfa_enabled", "logout" here; the new entry has to push
    // "logout" out of the two.
    EXPECT_EQ(events(2), (V{"mfa_disabled", "mfa_enabled"}));
    EXPECT_EQ(events(3), (V{"mfa_disabled", "mfa_enabled", "logout"}));
    // A negative limit means no limit, so the oldest entry appears again after the shorter
    // listings.
    EXPECT_EQ(events(-1), (V{"mfa_disabled", "mfa_enabled", "logout", "login_success"}));
    // After the full listing a small limit must still cut the result to one.
    EXPECT_EQ(events(1), (V{"mfa_disabled"}));
}

TEST_F(KeystoreTest, TenFailuresLockForFifteenMinutesAndTheNextLocksAgain) {
    // The last two arguments are the number of failures that locks and the length of the lock in
    // minutes. Nine failures are one short of it.
    for (int i = 1; i <= 9; ++i) must(register_login_failure(ks(), LockoutTable::ByKey, "a@example.org", 10, 15));
    EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByKey, "a@example.org")), std::nullopt);
    auto conn = raw_connection(keystore_path());
    // The failures are counted while no end of a lock is stored yet. The coalesce is needed
    // because joining text with NULL gives NULL.
    EXPECT_EQ(texts(conn, "SELECT failures || '|' || coalesce(locked_until, 'NULL') FROM login_lockouts"),
              std::vector<std::string>{"9|NULL"});

    must(register_login_failure(ks(), LockoutTable::ByKey, "a@example.org", 10, 15));
    auto remaining = must(lockout_remaining(ks(), LockoutTable::ByKey, "a@example.org"));
    ASSERT_TRUE(remaining.has_value());
    // The five seconds allow for the time the test itself takes between setting the lock and
    // reading it.
    EXPECT_GT(*remaining, 15min - 5s);
    EXPECT_LE(*remaining, 15min);
    // The other table and other keys are untouched.
    EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByIp, "a@example.org")), std::nullopt);
    EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByKey, "b@example.org")), std::nullopt);

    // One second before the end the lock must still hold; the two seconds that follow carry the
    // time past it.
    veltrano::testing::pass_time(15min - 1s);
    remaining = must(lockout_remaining(ks(), LockoutTable::ByKey, "a@example.org"));
    ASSERT_TRUE(remaining.has_value());
    EXPECT_LE(*remaining, 1s);
    EXPECT_GT(*remaining, 0s);
    veltrano::testing::pass_time(2s);
    EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByKey, "a@example.org")), std::nullopt);

    // A lapsed lock does not reset the counter. It still stands at 10, so this single failure
    // makes 11 and locks for the full 15 minutes again.
    must(register_login_failure(ks(), LockoutTable::ByKey, "a@example.org", 10, 15));
    remaining = must(lockout_remaining(ks(), LockoutTable::ByKey, "a@example.org"));
    ASSERT_TRUE(remaining.has_value());
    EXPECT_GT(*remaining, 15min - 5s);
    EXPECT_EQ(texts(conn, "SELECT CAST(failures AS TEXT) FROM login_lockouts"), std::vector<std::string>{"11"});
}

// A running lock is measured from when it was set, whatever the wall clock
// does meanwhile; a lapsed one (here stored before the key store was
// opened) that a withdrawn attempt puts back stays lapsed, even with the
// wall clock set back before its stored end.
TEST_F(KeystoreTest, StepsOfTheWallClockMoveNoLock) {
    const auto left = [&](const char* key) { return must(lockout_remaining(ks(), LockoutTable::ByKey, key)); };
    auto conn = raw_connection(keystore_path());
    ASSERT_TRUE(conn.execute("INSERT INTO login_lockouts VALUES ('b@example.org', 10, ?1)", {rfc3339(now() - 1min)}).has_value());
    EXPECT_EQ(left("b@example.org"), std::nullopt);
    // Counting an attempt for an account that already stands at 10 failures locks it at once;
    // withdrawing the attempt has to bring back the lapsed state.
    const auto attempt = count_attempt(ks(), "b@example.org", "1.2.3.4");
    ASSERT_TRUE(left("b@example.org").has_value());
    must(withdraw_attempt(ks(), attempt));
    // The stored end lay one minute in the past. With the clock an hour back it lies about 59
    // minutes ahead, so comparing it with the wall clock alone would revive the lock.
    set_clock_offset(clock_offset() - 1h);
    EXPECT_EQ(left("b@example.org"), std::nullopt);

    for (int i = 0; i < 10; ++i) must(register_login_failure(ks(), LockoutTable::ByKey, "a@example.org", 10, 15));
    // Seen from when the lock was set, the clock stands at +1h, then -1h, then 0. A lock measured
    // by it would be gone after the first step and show about 75 minutes after the second.
    for (const auto step : {1h, -2h, 1h}) {
        set_clock_offset(clock_offset() + step);
        ASSERT_TRUE(left("a@example.org").has_value());
        EXPECT_GT(*left("a@example.org"), 15min - 5s);
        EXPECT_LE(*left("a@example.org"), 15min);
    }
    veltrano::testing::pass_time(15min);
    EXPECT_EQ(left("a@example.org"), std::nullopt);
}

TEST_F(KeystoreTest, UnreadableLockTimesCountAsNotLocked) {
    auto conn = raw_connection(keystore_path());
    // Twelve failures do not lock by themselves; what counts is a stored end that can be read and
    // lies ahead. The rows hold no end, a past one, a text that is no time, and a future one.
    ASSERT_TRUE(conn.execute_script("INSERT INTO login_lockouts_by_ip VALUES ('1.1.1.1', 12, NULL), "
                                    "('2.2.2.2', 12, '2001-01-01T00:00:00+00:00'), ('3.3.3.3', 12, 'bald'), "
                                    "('4.4.4.4', 12, '2200-01-01T00:00:00Z')")
                    .has_value());
    for (const char* ip : {"0.0.0.0", "1.1.1.1", "2.2.2.2", "3.3.3.3"}) {
        EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByIp, ip)), std::nullopt) << ip;
    }
    EXPECT_TRUE(must(lockout_remaining(ks(), LockoutTable::ByIp, "4.4.4.4")).has_value());
}

TEST_F(KeystoreTest, LockCheckNamesTheLaterEndAndFailsClosed) {
    EXPECT_FALSE(check_login_lock(ks(), "a@example.org", "1.2.3.4").locked);
    auto conn = raw_connection(keystore_path());
    ASSERT_TRUE(conn.execute("INSERT INTO login_lockouts VALUES ('a@example.org', 10, ?1)", {rfc3339(now() + 100s)}).has_value());
    ASSERT_TRUE(conn.execute("INSERT INTO login_lockouts_by_ip VALUES ('1.2.3.4', 10, ?1)", {rfc3339(now() + 300s)}).has_value());
    // The account is locked for 100 seconds and the address for 300, and the answer must name the
    // later end. From another address only the 100 seconds of the account remain.
    auto lock = check_login_lock(ks(), "a@example.org", "1.2.3.4");
    EXPECT_TRUE(lock.locked);
    EXPECT_GE(lock.retry_after_seconds, 298);
    EXPECT_LE(lock.retry_after_seconds, 300);
    lock = check_login_lock(ks(), "a@example.org", "9.9.9.9");
    EXPECT_TRUE(lock.locked);
    EXPECT_LE(lock.retry_after_seconds, 100);
    // Less than a second left still names one second.
    veltrano::testing::pass_time(99s + 500ms);
    // Of the 100 seconds at most half a second is left. Rounding down would give 0 and invite a
    // new try while the lock still holds.
    EXPECT_EQ(check_login_lock(ks(), "a@example.org", "9.9.9.9").retry_after_seconds, 1);

    // A check that cannot read the counters refuses the attempt.
    ASSERT_TRUE(conn.execute_script("DROP TABLE login_lockouts").has_value());
    // Neither this account nor this address has a lock of its own, so the refusal can only come
    // from the failed read. It names 15 minutes, 900 seconds.
    lock = check_login_lock(ks(), "x@example.org", "9.9.9.9");
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.retry_after_seconds, 15 * 60);
}

TEST(LoginLockKey, TrimmedAndLowerCase) {
    EXPECT_EQ(login_lock_key("  Admin@Example.ORG\n"), "admin@example.org");
    // Only ASCII letters are lowered: the leading "Ä" stays while "RZTIN" becomes "rztin", so
    // spellings with "Ä" and "ä" are separate keys.
    EXPECT_EQ(login_lock_key("ÄRZTIN@x.de"), "Ärztin@x.de");
}

}  // namespace
}  // namespace veltrano::keystore::test
