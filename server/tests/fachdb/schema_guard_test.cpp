// The schema guard skips its full run while nobody has committed to data.db;
// these tests commit from another connection in the ways that matter and
// check that the next call heals the file.
#include <gtest/gtest.h>

#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"

using namespace veltrano;
using namespace veltrano::fachdb_test;

namespace {

std::int64_t index_count(db::Connection& conn, const std::string& name) {
    return scalar_int(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {name});
}

// Settles the guard on the file: the full run, then the calls that learn
// the header after it.
void settle(db::Connection& conn) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fachdb::ensure_fachdb_schema(conn));
}

}  // namespace

TEST(SchemaGuardSkip, OwnWritesKeepTheSkipAndForeignChangesAreHealed) {
    DataDb d;
    settle(d.conn);
    // Writes of this connection change the header but not the schema.
    exec(d.conn, "INSERT INTO wgs (id, remote_ref, name, created_at, updated_at) VALUES ('w1', 'r1', 'WG Linde', 'x', 'x')");
    settle(d.conn);

    auto other = d.other();
    exec(other, "DROP INDEX idx_requests_batch");
    ASSERT_TRUE(fachdb::ensure_fachdb_schema(d.conn));
    EXPECT_EQ(index_count(d.conn, "idx_requests_batch"), 1);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM wgs"), 1);
}

TEST(SchemaGuardSkip, FileSwitchedToWalByAnotherProgramIsCheckedOnEveryCall) {
    DataDb d;
    settle(d.conn);
    auto other = d.other();
    exec(other, "PRAGMA journal_mode = WAL");
    exec(other, "DROP INDEX idx_requests_batch");
    ASSERT_TRUE(fachdb::ensure_fachdb_schema(d.conn));
    EXPECT_EQ(index_count(d.conn, "idx_requests_batch"), 1);
    settle(d.conn);

    // In WAL mode a commit leaves the main file's header as it was.
    exec(other, "DROP INDEX idx_requests_patient_remote_ref");
    exec(other, "DELETE FROM catalog_items WHERE id = 'cat-rollator'");
    ASSERT_TRUE(fachdb::ensure_fachdb_schema(d.conn));
    EXPECT_EQ(index_count(d.conn, "idx_requests_patient_remote_ref"), 1);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM catalog_items WHERE id = 'cat-rollator'"), 1);
}
