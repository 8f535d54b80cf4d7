// Statements are kept prepared per connection and reused; these tests check
// that reuse never changes what a statement sees or leaves locks behind.
#include <gtest/gtest.h>

#include <string>

#include "core/util/sqlite.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano;

namespace {

db::Connection open_or_fail(const std::filesystem::path& path) {
    auto c = db::Connection::open(path);
    EXPECT_TRUE(c) << (c ? "" : c.error().message);
    return c ? std::move(*c) : db::Connection{};
}

std::int64_t count(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
    auto v = conn.query_one<std::int64_t>(sql, params, [](const db::Row& row) { return row.i64(0); });
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : -1;
}

}  // namespace

TEST(StatementCache, ReusedStatementsSeeEveryCommitAndHoldNoLock) {
    veltrano::testing::TempDir tmp;
    auto a = open_or_fail(tmp / "x.db");
    auto b = open_or_fail(tmp / "x.db");
    ASSERT_TRUE(a.execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('1'), ('2')"));

    // Stopped after its first row: the statement must be reset at once, or
    // the next run would continue where it stopped and `b` could not write.
    const std::string first = "SELECT v FROM t ORDER BY id";
    auto v = a.query_opt<std::string>(first, {}, [](const db::Row& row) { return row.text(0); });
    ASSERT_TRUE(v && *v == "1");
    ASSERT_TRUE(b.execute("DELETE FROM t WHERE v = ?1", {"1"}));
    v = a.query_opt<std::string>(first, {}, [](const db::Row& row) { return row.text(0); });
    ASSERT_TRUE(v && *v == "2");

    // A failed statement is reset too: `b` can still write afterwards.
    auto dup = a.execute("INSERT INTO t (id, v) VALUES (?1, ?2)", {2, "x"});
    ASSERT_FALSE(dup);
    EXPECT_TRUE(dup.error().is_constraint());
    EXPECT_TRUE(b.execute("INSERT INTO t (id, v) VALUES (?1, ?2)", {3, "3"}));
    EXPECT_EQ(count(a, "SELECT count(*) FROM t"), 2);

    // The table recreated by another connection with other columns: the kept
    // statement is prepared anew, not run against the old layout.
    ASSERT_TRUE(b.execute_script("DROP TABLE t; CREATE TABLE t (v TEXT, id INTEGER PRIMARY KEY); "
                                 "INSERT INTO t (v, id) VALUES ('neu', 7)"));
    v = a.query_opt<std::string>(first, {}, [](const db::Row& row) { return row.text(0); });
    ASSERT_TRUE(v && *v == "neu");
}

TEST(StatementCache, NestedRunOfTheSameTextAndMoreTextsThanTheCacheHolds) {
    veltrano::testing::TempDir tmp;
    auto conn = open_or_fail(tmp / "x.db");
    ASSERT_TRUE(conn.execute_script("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"));

    // The same text inside its own row callback gets a statement of its own.
    const std::string sql = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
    std::string seen;
    auto r = conn.for_each_row(sql, {1}, [&](const db::Row& outer) -> db::DbResult<bool> {
        auto n = outer.i64(0);
        if (!n) return std::unexpected(n.error());
        auto inner = conn.query<std::int64_t>(sql, {*n}, [](const db::Row& row) { return row.i64(0); });
        if (!inner) return std::unexpected(inner.error());
        seen += std::to_string(*n) + ":" + std::to_string(inner->size()) + " ";
        return true;
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(seen, "1:3 2:2 3:1 ");

    // Far more distinct texts than are kept: all run, and the first still
    // answers correctly afterwards.
    for (std::size_t i = 0; i < 3 * db::Connection::kStatementCacheSize; ++i)
        ASSERT_EQ(count(conn, "SELECT count(*) + " + std::to_string(i) + " FROM t"), static_cast<std::int64_t>(3 + i));
    EXPECT_EQ(count(conn, "SELECT count(*) + 0 FROM t"), 3);

    // Closing with statements kept finalises them; the file opens again.
    conn.close();
    conn = open_or_fail(tmp / "x.db");
    EXPECT_EQ(count(conn, "SELECT count(*) FROM t"), 3);
}
