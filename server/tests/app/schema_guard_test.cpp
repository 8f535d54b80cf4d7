// The schema guard of the running server skips its full run while nothing
// outside the server has touched data.db; these tests change the file from
// outside (another connection, a restored snapshot) and check that the next
// request still finds the full schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keystore/datadb.hpp"
#include "support/org_session.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace ks = veltrano::keystore;

namespace {

std::int64_t scalar_int(veltrano::db::Connection& conn, const std::string& sql) {
    auto v = conn.query_one<std::int64_t>(sql, {}, [](const veltrano::db::Row& row) { return row.i64(0); });
    EXPECT_TRUE(v) << sql << ": " << v.error().message;
    return v ? *v : -1;
}

void exec(veltrano::db::Connection& conn, const std::string& sql) {
    auto r = conn.execute_script(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

// The three marks of the guard's work that another writer can undo.
struct SchemaMarks {
    std::int64_t batch_index = 0;
    std::int64_t hersteller_column = 0;
    std::int64_t rollator_row = 0;
};

SchemaMarks marks(veltrano::db::Connection& conn) {
    return {scalar_int(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_requests_batch'"),
            scalar_int(conn, "SELECT count(*) FROM pragma_table_info('catalog_items') WHERE name = 'hersteller'"),
            scalar_int(conn, "SELECT count(*) FROM catalog_items WHERE id = 'cat-rollator'")};
}

void undo_guard_work(veltrano::db::Connection& conn) {
    exec(conn, "DROP INDEX idx_requests_batch");
    exec(conn, "ALTER TABLE catalog_items DROP COLUMN hersteller");
    exec(conn, "DELETE FROM catalog_items WHERE id = 'cat-rollator'");
    const SchemaMarks m = marks(conn);
    ASSERT_EQ(m.batch_index + m.hersteller_column + m.rollator_row, 0);
}

void expect_full_schema(const fs::path& data_db, const veltrano::DataKey& key) {
    auto conn = ks::open_data_db(data_db, key);
    ASSERT_TRUE(conn) << conn.error().text();
    const SchemaMarks m = marks(*conn);
    EXPECT_EQ(m.batch_index, 1);
    EXPECT_EQ(m.hersteller_column, 1);
    EXPECT_EQ(m.rollator_row, 1);
}

}  // namespace

TEST(SchemaGuard, ChangesByAnotherConnectionAreHealedOnTheNextRequest) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);
    // Several requests: the guard has run and settled on this file.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(server.get("/audit-log?limit=5", bearer(org.token)).status, 200);

    const auto key = data_key_of(data / "keystore.db");
    {
        auto other = ks::open_data_db(data / "data.db", key);
        ASSERT_TRUE(other) << other.error().text();
        undo_guard_work(*other);
    }
    const auto r = server.get("/audit-log?limit=5", bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;
    expect_full_schema(data / "data.db", key);
}

TEST(SchemaGuard, SnapshotOfAnOlderSchemaIsBroughtUpToDateOnTheFirstRequestAfterTheRestore) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    ServerProcess server(data);
    const auto org = set_up_org(server);
    // A domain request first, so that the snapshot holds the full schema.
    ASSERT_EQ(server.get("/audit-log?limit=5", bearer(org.token)).status, 200);
    auto r = server.post("/backup-now", "", bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string snapshot = json::parse(r.body)["snapshots"][0]["dir"];

    const auto key = data_key_of(data / "keystore.db");
    {
        auto old = ks::open_data_db(fs::path(snapshot) / "data.db", key);
        ASSERT_TRUE(old) << old.error().text();
        undo_guard_work(*old);
    }
    r = server.post("/backup-restore", json{{"snapshot_dir", snapshot}}.dump(), bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = login_token(server);
    ASSERT_FALSE(token.empty());
    r = server.get("/audit-log?limit=5", bearer(token));
    ASSERT_EQ(r.status, 200) << r.body;
    expect_full_schema(data / "data.db", key);
}
