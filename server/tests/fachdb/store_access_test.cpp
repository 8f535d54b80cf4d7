// How store statements run and fail: every database failure becomes
// FachDbError::Db with the database layer's own text.
#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/store.hpp"
#include "support/failing_disk.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Gives each test its own database with one partner, one request and one medication, tied together
// by foreign keys. Two gaps in these rows matter to the tests: description is left out of the
// request and dosage is NULL. That is why ifnull(description, '-') reads "-" wherever no change
// was kept.
class StoreAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps googletest from running the test body, so no test works on a
        // database without tables.
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        exec(d.conn,
             "INSERT INTO partners (id, name, org_type, x25519, ed25519, fingerprint, created_at) "
             "VALUES ('p1', 'Praxis', 'praxis', x'01', x'02', 'FP', 't');"
             "INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
             "request_type, created_by, created_at, updated_at) "
             "VALUES ('r1', 'p1', 'outgoing', 'A', 'B', 'C', 'prescription', 'x', 't', 't');"
             "INSERT INTO request_medications (id, request_id, medication_name, dosage, created_at) "
             "VALUES ('m1', 'r1', 'ASS', NULL, 't');");
    }
    DataDb d;
};

// Each statement runs while the case table is being built, on one connection, and the results are
// compared only afterwards. The two checks at the end then show that none of the failed writes
// left anything behind.
TEST_F(StoreAccess, DatabaseFailuresCarryTheLayersText) {
    // Three ways for a reader to fail on a row that was found: a NULL where text is required, a
    // column name the SELECT does not return, and text read as a number.
    const db::RowReader<std::string> dosage = [](const db::Row& row) { return row.text("dosage"); };
    const db::RowReader<std::string> missing = [](const db::Row& row) { return row.text("x"); };
    const db::RowReader<std::int64_t> as_number = [](const db::Row& row) { return row.i64(0); };
    struct Case {
        const char* what;
        FachResult<std::string> result;
        std::string text;
    };
    // Brings results of different value types into one table by keeping the error and replacing
    // the value. A statement that succeeds by mistake turns into "ok" and is caught by
    // ASSERT_FALSE below.
    auto text_of = [](auto r) -> FachResult<std::string> {
        if (!r) return std::unexpected(r.error());
        return std::string("ok");
    };
    // Indexes in the expected texts count from 0, so dosage, fourth in its SELECT, is index 3. The
    // UPDATE names ?1 and ?2 but gets only "neu", hence "Got 1, needed 2".
    const Case cases[] = {
        {"NULL in einer Pflichtspalte",
         text_of(query_single<std::string>(d.conn,
                                           "SELECT id, request_id, medication_name, dosage FROM request_medications",
                                           {}, dosage)),
         "Datenbankfehler: Invalid column type Null at index: 3, name: dosage"},
        {"unbekannte Spalte", text_of(query_single<std::string>(d.conn, "SELECT id FROM requests", {}, missing)),
         "Datenbankfehler: Invalid column name: x"},
        {"Text statt Zahl", text_of(query_single<std::int64_t>(d.conn, "SELECT id FROM requests", {}, as_number)),
         "Datenbankfehler: Invalid column type Text at index: 0, name: id"},
        {"ein Wert zu wenig",
         text_of(execute(d.conn, "UPDATE requests SET description = ?1 WHERE id = ?2", {"neu"})),
         "Datenbankfehler: Wrong number of parameters passed to query. Got 1, needed 2"},
        {"fehlende Tabelle", text_of(execute(d.conn, "DELETE FROM gibt_es_nicht")),
         "Datenbankfehler: no such table: gibt_es_nicht"},
        {"Fremdschlüssel ohne Eltern",
         text_of(execute(d.conn,
                         "INSERT INTO request_medications (id, request_id, medication_name, created_at) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         {"m2", "fehlt", "X", "t"})),
         "Datenbankfehler: FOREIGN KEY constraint failed"},
        {"keine Zeile, wo eine erwartet wird",
         text_of(query_single<std::int64_t>(d.conn, "SELECT 1 FROM requests WHERE id = 'fehlt'", {}, as_number)),
         "Datenbankfehler: Query returned no rows"},
    };
    for (const auto& c : cases) {
        // Has to be fatal, because error() may only be read from a result that holds no value.
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().kind, FachDbError::Kind::Db) << c.what;
        EXPECT_EQ(c.result.error().text(), c.text) << c.what;
    }
    // The UPDATE with a missing parameter left description NULL, and the refused child row leaves
    // m1 as the only medication.
    EXPECT_EQ(scalar_text(d.conn, "SELECT ifnull(description, '-') FROM requests"), "-");
    EXPECT_EQ(count_rows(d.conn, "request_medications"), 1);
}

// One lookup without a match, asked in two ways: query_found turns it into a NotFound error, while
// query_optional succeeds with an empty optional.
TEST_F(StoreAccess, MissingRowIsNotFoundOrAbsentAsTheCallerChooses) {
    const db::RowReader<std::string> id = [](const db::Row& row) { return row.text(0); };
    auto found = query_found<std::string>(d.conn, "SELECT id FROM requests WHERE id = ?1", {"fehlt"}, id);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(found.error().text(), "Datensatz nicht gefunden");
    auto absent = query_optional<std::string>(d.conn, "SELECT id FROM requests WHERE id = ?1", {"fehlt"}, id);
    // Two layers are checked here: absent itself is a success, and the optional inside it holds
    // nothing.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    auto present = query_found<std::string>(d.conn, "SELECT id FROM requests WHERE id = ?1", {"r1"}, id);
    // Comparing the result directly with "r1" also fails when it holds an error, so no separate
    // success check is needed.
    EXPECT_EQ(present, "r1");
    EXPECT_EQ(FachDbError::invalid_status().text(), "unzulässiger Statuswert");
}

// The inner savepoint succeeds and the outer one fails afterwards. The insert of the finished
// inner operation must go as well, since leaving a nested savepoint does not yet make its work
// permanent.
TEST_F(StoreAccess, SavepointUndoesEveryStatementOfAFailedOperation) {
    auto failed = in_savepoint(d.conn, [&]() -> FachResult<int> {
        if (auto r = execute(d.conn, "UPDATE requests SET description = 'halb' WHERE id = 'r1'"); !r)
            return std::unexpected(r.error());
        auto inner = in_savepoint(d.conn, [&]() -> FachResult<int> {
            auto r = execute(d.conn, "INSERT INTO request_medications (id, request_id, medication_name, created_at) "
                                     "VALUES ('m2', 'r1', 'B', 't')");
            if (!r) return std::unexpected(r.error());
            return 1;
        });
        if (!inner) return std::unexpected(inner.error());
        // No SQL statement failed here. The returned error alone must make in_savepoint undo the
        // work, and its kind must reach the caller unchanged.
        return std::unexpected(FachDbError::not_found());
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(scalar_text(d.conn, "SELECT ifnull(description, '-') FROM requests"), "-");
    EXPECT_EQ(count_rows(d.conn, "request_medications"), 1);
    // SQLite reports 1 only when no transaction is open. Rolling back to a savepoint leaves that
    // savepoint open, so this shows that it was ended too.
    EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);

    // The counterpart that succeeds: both changes stay, and the callable's value, the one row
    // deleted, comes out as the result.
    auto done = in_savepoint(d.conn, [&]() -> FachResult<std::int64_t> {
        if (auto r = execute(d.conn, "UPDATE requests SET description = 'ganz' WHERE id = 'r1'"); !r)
            return std::unexpected(r.error());
        return execute(d.conn, "DELETE FROM request_medications WHERE id = 'm1'");
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(scalar_text(d.conn, "SELECT description FROM requests"), "ganz");
    EXPECT_EQ(count_rows(d.conn, "request_medications"), 0);
    EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);
}

// A failure after which SQLite undid the whole transaction (a write
// interrupted), or that met a full disk, inside a nested savepoint whose
// caller goes on regardless: no statement runs after it, none of the
// operation stays, and the outermost savepoint answers the failure. The
// connection serves the next operation as before.
class StoreAccessFailing : public StoreAccess {
protected:
    // googletest calls this once before it constructs the first fixture object, so the disk is
    // installed before any test's database d exists.
    static void SetUpTestSuite() { testing::FillingDisk::install(); }
};

TEST_F(StoreAccessFailing, AFailureThatEndsTheTransactionEndsTheWholeOperationAroundIt) {
    // Both kinds of failure run in turn on the same connection, so the second round also shows
    // that the first one left it usable.
    testing::StatementFaults faults(d.conn.handle());
    for (const auto kind :
         {testing::StatementFaults::Kind::DiskFullFrom, testing::StatementFaults::Kind::Interrupted}) {
        SCOPED_TRACE(kind == testing::StatementFaults::Kind::DiskFullFrom ? "Platte voll" : "unterbrochen");
        // Carries the outcome of the later statement out of the lambda, where it can be compared
        // after the savepoint has ended.
        bool went_on = false;
        auto outer = in_savepoint(d.conn, [&]() -> FachResult<int> {
            if (auto r = execute(d.conn, "UPDATE requests SET description = 'halb' WHERE id = 'r1'"); !r)
                return std::unexpected(r.error());
            auto inner = in_savepoint(d.conn, [&]() -> FachResult<int> {
                // The fault covers the INSERT alone. The UPDATE before it succeeds, so there is
                // work to undo, and disarming before the next statement means that one cannot fail
                // from the armed fault itself.
                faults.arm(kind, 1);
                auto r = execute(d.conn,
                                 "INSERT INTO request_medications (id, request_id, medication_name, created_at) "
                                 "VALUES ('m2', 'r1', 'B', 't')");
                faults.disarm();
                if (!r) return std::unexpected(r.error());
                return 1;
            });
            // An ASSERT would not compile here, because it returns without a value and this lambda
            // returns a FachResult.
            EXPECT_FALSE(inner);
            // A caller that takes no notice of the failure.
            auto later = execute(d.conn, "UPDATE requests SET patient_first_name = 'danach' WHERE id = 'r1'");
            went_on = later.has_value();
            // The callable reports success, so the error expected in outer can only come from
            // in_savepoint itself, which must not lose the inner failure.
            return 1;
        });
        ASSERT_FALSE(outer);
        EXPECT_FALSE(went_on);
        EXPECT_EQ(outer.error().kind, FachDbError::Kind::Db);
        // Only the full disk must be recognisable through disk_full(); for the interrupted write
        // the kind Db is enough.
        if (kind == testing::StatementFaults::Kind::DiskFullFrom) {
            EXPECT_TRUE(outer.error().disk_full()) << outer.error().text();
        }
        // "-A" is a NULL description followed by the original first name. A surviving first UPDATE
        // would give "halbA", a surviving later one "-danach".
        EXPECT_EQ(scalar_text(d.conn, "SELECT ifnull(description, '-') || patient_first_name FROM requests"), "-A");
        EXPECT_EQ(count_rows(d.conn, "request_medications"), 1);
        EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);

        // The UPDATE has no WHERE, but the table holds a single request, so one changed row is
        // expected.
        auto done = in_savepoint(d.conn, [&] { return execute(d.conn, "UPDATE requests SET description = 'ganz'"); });
        EXPECT_EQ(done, 1);
        // Puts description back to NULL; otherwise the next round would read "ganzA" instead of
        // "-A".
        exec(d.conn, "UPDATE requests SET description = NULL");
    }
}

TEST_F(StoreAccess, ChangesSurviveReopeningTheEncryptedFile) {
    // The parameters bind in order, the text to ?1 and the id to ?2, and the result is the number
    // of changed rows.
    ASSERT_EQ(execute(d.conn, "UPDATE requests SET description = ?1 WHERE id = ?2", {"über Nacht", "r1"}), 1);
    d.reopen();
    ASSERT_TRUE(d.conn.is_open());
    // Runs the schema setup a second time, now on a file that already has its tables and rows. It
    // must succeed and leave the stored description alone.
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(scalar_text(d.conn, "SELECT description FROM requests"), "über Nacht");
    // The file on disk is not plain SQLite.
    EXPECT_NE(testing::read_file(d.path()).substr(0, 15), "SQLite format 3");
}

}  // namespace
}  // namespace veltrano::fachdb_test
