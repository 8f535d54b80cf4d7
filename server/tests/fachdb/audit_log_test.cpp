// The hash-chained audit log of data.db.
#include <gtest/gtest.h>

#include <chrono>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;
using keystore::audit_chain_hash;
using keystore::ChainCheckResult;
using keystore::kAuditChainGenesis;

// One row with its chain fields. The optional members keep NULL apart from empty text, a
// difference that enters the hash.
struct StoredEntry {
    std::string id, actor, action;
    std::optional<std::string> target_type, target_id, detail;
    std::string at;
    std::int64_t seq;
    std::string hash;
};

// Returns the rows in chain order, so in an unbroken chain index i holds seq i + 1. A failed query
// is reported and gives an empty list, which the callers' size checks then catch.
std::vector<StoredEntry> stored(db::Connection& c) {
    auto r = c.query<StoredEntry>(
        "SELECT id, actor, action, target_type, target_id, detail, at, seq, hash FROM audit_log ORDER BY seq", {},
        [](const db::Row& row) -> db::DbResult<StoredEntry> {
            auto base = read_audit_log_row(row);
            if (!base) return std::unexpected(base.error());
            // Columns 0 to 6 were read by read_audit_log_row(), and the two chain columns follow
            // them. A row where either cannot be read fails the whole query, so call this only
            // when no unchained rows are left.
            auto seq = row.i64(7);
            auto hash = row.text(8);
            if (!seq || !hash) return db::db_fail("seq oder hash fehlt");
            return StoredEntry{base->id,        base->actor,  base->action, base->target_type,
                               base->target_id, base->detail, base->at,     *seq,
                               *hash};
        });
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::vector<StoredEntry>{};
}

class AuditLog : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
    }
    // The offset outlives a single test, so it is reset here or later tests would run on a shifted
    // clock.
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
    DataDb d;
};

TEST_F(AuditLog, EntriesChainFromTheGenesisAndVerify) {
    const TimePoint before = now();
    ASSERT_TRUE(append_audit_entry(d.conn, "a@pflege.de", "request.create", "request", "r1", "Rezept"));
    ASSERT_TRUE(append_audit_entry(d.conn, "system", "backup.created", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(append_audit_entry(d.conn, "b@pflege.de", "partner.add", "partner", "p1", ""));
    const TimePoint after = now();

    const auto rows = stored(d.conn);
    ASSERT_EQ(rows.size(), 3u);
    // Carries the hash of the row before. The first row has none and is linked to the genesis
    // value instead.
    std::string previous(kAuditChainGenesis);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = rows[i];
        EXPECT_EQ(e.seq, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(is_uuid_v4(e.id)) << e.id;
        // The hash is recomputed from the previous hash, the seq and six stored fields. The id is
        // not among them.
        EXPECT_EQ(e.hash, audit_chain_hash(previous, e.seq,
                                           {e.actor, e.action, e.target_type, e.target_id, e.detail, e.at}));
        // The stored time is the canonical text of the injectable clock.
        auto t = parse_rfc3339(e.at);
        ASSERT_TRUE(t) << e.at;
        EXPECT_EQ(rfc3339(*t), e.at);
        // Holds only if the stored text keeps the resolution of now(): a time cut to whole seconds
        // would usually lie before the first mark.
        EXPECT_TRUE(*t >= before && *t <= after) << e.at;
        previous = e.hash;
    }
    EXPECT_EQ(rows[0].hash.size(), 64u);

    auto check = load_audit_chain(d.conn);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, ChainCheckResult::Kind::Ok);
    EXPECT_EQ(check->entries, 3);
}

TEST_F(AuditLog, AbsentFieldsAreStoredAndHashedAsNullNotAsEmptyText) {
    ASSERT_TRUE(append_audit_entry(d.conn, "system", "backup.failed", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(append_audit_entry(d.conn, "system", "backup.failed", "", "", ""));
    const auto rows = stored(d.conn);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].target_type || rows[0].target_id || rows[0].detail);
    EXPECT_EQ(rows[1].target_type, "");
    EXPECT_EQ(rows[1].detail, "");
    // Uses the time stored in row 0, so NULL against empty text is the only difference between the
    // two hashes.
    const std::string as_empty = audit_chain_hash(kAuditChainGenesis, 1, {"system", "backup.failed", "", "", "", rows[0].at});
    EXPECT_NE(rows[0].hash, as_empty);
    EXPECT_EQ(rows[0].hash, audit_chain_hash(kAuditChainGenesis, 1,
                                             {"system", "backup.failed", std::nullopt, std::nullopt, std::nullopt, rows[0].at}));
}

TEST_F(AuditLog, ListingIsNewestFirstFilteredByExactTargetAndLimited) {
    using std::chrono::seconds;
    // The offset in seconds sets the clock for the entry and doubles as its detail text. "r10" and
    // "R1" would turn up under "r1" if the filter matched prefixes or ignored case.
    const struct {
        int at_offset;
        std::optional<std::string> target;
    } entries[] = {{0, "r1"}, {10, std::nullopt}, {20, "r1"}, {30, "r10"}, {40, "R1"}};
    for (const auto& e : entries) {
        set_clock_offset(seconds(e.at_offset));
        ASSERT_TRUE(append_audit_entry(d.conn, "a@pflege.de", "request.status_change", "request", e.target,
                                       std::to_string(e.at_offset)));
    }
    struct Case {
        // A negative limit means no limit, while 0 gives an empty list.
        std::int64_t limit;
        std::optional<std::string> target;
        std::vector<std::string> details;
    } cases[] = {
        {-1, std::nullopt, {"40", "30", "20", "10", "0"}},
        {2, std::nullopt, {"40", "30"}},
        {0, std::nullopt, {}},
        {-1, "r1", {"20", "0"}},
        {1, "r1", {"20"}},
        {-1, "unbekannt", {}},
    };
    for (const auto& c : cases) {
        auto list = list_audit_log(d.conn, c.limit, c.target);
        ASSERT_TRUE(list) << list.error().text();
        std::vector<std::string> details;
        for (const auto& row : *list) details.push_back(row.detail.value_or("-"));
        EXPECT_EQ(details, c.details) << "limit " << c.limit << " target " << c.target.value_or("(keins)");
    }
}

TEST_F(AuditLog, PageKeptAfterTheGuardFollowsEveryCommit) {
    using std::chrono::seconds;
    // Runs the schema guard before each listing, the order that list_audit_log_after_guard()
    // expects. It returns a value, so it has to use EXPECT: the ASSERT macros work only in
    // functions returning void.
    auto details = [&](std::int64_t limit, const std::optional<std::string>& target = std::nullopt) {
        EXPECT_TRUE(ensure_fachdb_schema(d.conn));
        auto list = list_audit_log_after_guard(d.conn, limit, target);
        EXPECT_TRUE(list) << list.error().text();
        std::vector<std::string> out;
        if (list)
            for (const auto& row : *list) out.push_back(row.detail.value_or("-"));
        return out;
    };
    auto append = [&](db::Connection& conn, int at, const char* detail, const char* target = "r1") {
        // Rising offsets give each entry a later time, so newest-first has one definite order.
        set_clock_offset(seconds(at));
        ASSERT_TRUE(append_audit_entry(conn, "a@pflege.de", "request.status_change", "request", std::string(target), detail));
    };
    using V = std::vector<std::string>;
    append(d.conn, 0, "a");
    EXPECT_EQ(details(5), V{"a"});
    // Same question with no commit in between: the repeated answer must equal the first.
    EXPECT_EQ(details(5), V{"a"});
    append(d.conn, 10, "b");
    EXPECT_EQ(details(5), (V{"b", "a"}));
    EXPECT_EQ(details(1), V{"b"});
    // Nothing matches "r2" yet. The commit that follows adds such an entry, so an empty answer
    // must not be kept past it either.
    EXPECT_EQ(details(5, std::string("r2")), V{});
    // A commit by another connection, as by another program.
    auto other = d.other();
    append(other, 20, "c", "r2");
    EXPECT_EQ(details(5, std::string("r2")), V{"c"});
    EXPECT_EQ(details(2), (V{"c", "b"}));
    // No commit lies between this call and the one before, yet the limit rises from 2 to 3: a page
    // kept for two rows cannot answer it.
    EXPECT_EQ(details(3), (V{"c", "b", "a"}));
    EXPECT_EQ(details(1), V{"c"});
    // Reopened, as after a restore: nothing kept for the old connection counts.
    append(other, 30, "d");
    d.reopen();
    EXPECT_EQ(details(1), V{"d"});
}

TEST_F(AuditLog, BackfillContinuesTheChainInTimeThenIdOrder) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(append_audit_entry(d.conn, "a", "wg.upsert", std::nullopt, std::nullopt, std::nullopt));
    // Remembers the five chained rows, because the backfill has to continue from the hash of the
    // last one.
    const auto chained = stored(d.conn);
    // Written by an older server: no seq, no hash, equal and older times.
    exec(d.conn,
         "INSERT INTO audit_log (id, actor, action, at) VALUES "
         "('c', 'alt', 'old.one', '2020-01-01T00:00:00+00:00'), "
         "('a', 'alt', 'old.one', '2020-01-01T00:00:00+00:00'), "
         "('b', 'alt', 'old.one', '2020-01-01T00:00:00+00:00'), "
         "('0', 'alt', 'old.two', '2021-01-01T00:00:00+00:00')");
    auto r = backfill_audit_chain(d.conn);
    ASSERT_TRUE(r) << r.error().text();

    const auto rows = stored(d.conn);
    ASSERT_EQ(rows.size(), 9u);
    std::vector<std::string> order;
    for (std::size_t i = 5; i < rows.size(); ++i) order.push_back(rows[i].id);
    // The three entries of 2020 share one time and are ordered by id. "0" sorts first as an id but
    // is a year later, so it comes last.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "0"}));
    // The added rows are older than the chained ones but still get seq 6 to 9: entries already
    // chained are not renumbered.
    EXPECT_EQ(rows[5].seq, 6);
    EXPECT_EQ(rows[5].hash, audit_chain_hash(chained[4].hash, 6,
                                             {"alt", "old.one", std::nullopt, std::nullopt, std::nullopt,
                                              "2020-01-01T00:00:00+00:00"}));
    auto check = load_audit_chain(d.conn);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, ChainCheckResult::Kind::Ok);
    EXPECT_EQ(check->entries, 9);

    // Nothing left to do: a second run changes nothing.
    const auto changes = sqlite3_total_changes64(d.conn.handle());
    ASSERT_TRUE(backfill_audit_chain(d.conn));
    // The counter covers each row inserted, updated or deleted on this connection, so even
    // rewriting a row with equal values would show.
    EXPECT_EQ(sqlite3_total_changes64(d.conn.handle()), changes);
}

TEST_F(AuditLog, BackfillThatFailsHalfwayChainsNothing) {
    exec(d.conn,
         "INSERT INTO audit_log (id, actor, action, at) VALUES "
         "('a', 'alt', 'old', '2020-01-01T00:00:00+00:00'), ('b', 'alt', 'old', '2020-01-02T00:00:00+00:00'), "
         "('c', 'alt', 'old', '2020-01-03T00:00:00+00:00')");
    // The trigger rejects the update of "c", the latest of the three, so "a" and "b" come before
    // it in the backfill's order.
    exec(d.conn,
         "CREATE TRIGGER refuse_c BEFORE UPDATE ON audit_log WHEN OLD.id = 'c' "
         "BEGIN SELECT RAISE(ABORT, 'Eintrag gesperrt'); END");
    auto r = backfill_audit_chain(d.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Datenbankfehler: Eintrag gesperrt");
    // The failure at "c" must also undo the values already given to "a" and "b", or the chain
    // would be left half built.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM audit_log WHERE seq IS NOT NULL OR hash IS NOT NULL"), 0);
    // 1 means that no transaction is open. One left behind by the failed run would get in the way
    // of the second attempt below.
    EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);

    exec(d.conn, "DROP TRIGGER refuse_c");
    ASSERT_TRUE(backfill_audit_chain(d.conn));
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM audit_log ORDER BY seq"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AuditLog, ChangedEntryIsReportedAtItsSeq) {
    for (const char* detail : {"eins", "zwei", "drei"})
        ASSERT_TRUE(append_audit_entry(d.conn, "a", "wg.upsert", "t", "1", detail));
    // Only the text changes and the stored hash stays, so recomputing entry 2 gives a different
    // value. Entry 3 still matches the stored hash of entry 2, so the report points at the changed
    // row.
    exec(d.conn, "UPDATE audit_log SET detail = 'geändert' WHERE seq = 2");
    auto check = load_audit_chain(d.conn);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, ChainCheckResult::Kind::HashMismatch);
    EXPECT_EQ(check->at_seq, 2);
}

TEST_F(AuditLog, LastEntryWithoutHashStopsTheAppendAndTheCheck) {
    ASSERT_TRUE(append_audit_entry(d.conn, "a", "wg.upsert", std::nullopt, std::nullopt, std::nullopt));
    exec(d.conn, "UPDATE audit_log SET hash = NULL");
    // A new entry is linked to the hash of the last one. That is NULL here, so the append has to
    // fail rather than start a new chain.
    auto r = append_audit_entry(d.conn, "a", "wg.delete", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Datenbankfehler: Invalid column type Null at index: 1, name: hash");
    // The refused entry must not be stored without its link.
    EXPECT_EQ(count_rows(d.conn, "audit_log"), 1);
    auto check = load_audit_chain(d.conn);
    // The missing hash comes back as a database error, not as a check result of kind HashMismatch.
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().kind, FachDbError::Kind::Db);
}

}  // namespace
}  // namespace veltrano::fachdb_test
