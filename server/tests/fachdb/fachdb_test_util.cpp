#include "fachdb/fachdb_test_util.hpp"

#include <fmt/format.h>

#include "keystore/datadb.hpp"

namespace veltrano::fachdb_test {

DataDb::DataDb() { reopen(); }

// The old connection is closed before the file is opened again, so the new one sees only what was
// really stored. If opening fails, conn stays closed and the failure is recorded.
void DataDb::reopen() {
    conn.close();
    auto c = keystore::open_data_db(path(), key);
    if (!c) {
        ADD_FAILURE() << "data.db lässt sich nicht öffnen: " << c.error().text();
        return;
    }
    conn = std::move(*c);
}

// A second connection to the same file with the same key, independent of conn and owned by the
// caller. On failure it is an empty one.
db::Connection DataDb::other() const {
    auto c = keystore::open_data_db(path(), key);
    if (!c) {
        ADD_FAILURE() << "data.db lässt sich nicht öffnen: " << c.error().text();
        return {};
    }
    return std::move(*c);
}

void exec(db::Connection& conn, const std::string& sql, const db::Params& params) {
    // Without parameters the text runs as a script and may hold several statements; with them it
    // is one statement. The ASSERTs leave only this function, so the calling test continues after
    // a failure.
    if (params.empty()) {
        auto r = conn.execute_script(sql);
        ASSERT_TRUE(r) << sql << "\n" << r.error().message;
    } else {
        auto r = conn.execute(sql, params);
        ASSERT_TRUE(r) << sql << "\n" << r.error().message;
    }
}

std::int64_t scalar_int(db::Connection& conn, const std::string& sql, const db::Params& params) {
    auto r = conn.query_one<std::int64_t>(sql, params, [](const db::Row& row) { return row.i64(0); });
    EXPECT_TRUE(r) << sql << "\n" << (r ? "" : r.error().message);
    // No count can be -1, so a failed query is not mistaken for an empty table.
    return r ? *r : -1;
}

std::optional<std::string> scalar_text(db::Connection& conn, const std::string& sql, const db::Params& params) {
    auto r = conn.query_one<std::optional<std::string>>(sql, params, [](const db::Row& row) { return row.opt_text(0); });
    EXPECT_TRUE(r) << sql << "\n" << (r ? "" : r.error().message);
    // An unset result can mean a NULL in the column or a failed query; only the recorded failure
    // tells them apart.
    return r ? *r : std::nullopt;
}

std::vector<std::string> column_texts(db::Connection& conn, const std::string& sql, const db::Params& params) {
    auto r = conn.query<std::string>(sql, params, [](const db::Row& row) { return row.text(0); });
    EXPECT_TRUE(r) << sql << "\n" << (r ? "" : r.error().message);
    return r ? *r : std::vector<std::string>{};
}

std::int64_t count_rows(db::Connection& conn, const std::string& table) {
    return scalar_int(conn, fmt::format("SELECT count(*) FROM \"{}\"", table));
}

// Table and column names are pasted into the SQL, the values are bound. The columns id and name
// give (id, name) VALUES (?1, ?2). A refusal by the table comes back to the caller.
db::DbResult<std::int64_t> insert_row(db::Connection& conn, const std::string& table, const Columns& columns) {
    std::string names, marks;
    db::Params params;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) {
            names += ", ";
            marks += ", ";
        }
        names += columns[i].first;
        marks += fmt::format("?{}", i + 1);
        params.push_back(columns[i].second);
    }
    return conn.execute(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, marks), params);
}

// A row holding a and NULL becomes a|<NULL>| and a line break. An empty text leaves nothing before
// its bar and so stays distinct from NULL.
std::string rows_as_text(db::Connection& conn, const std::string& sql) {
    auto r = conn.query<std::string>(sql, {}, [](const db::Row& row) -> db::DbResult<std::string> {
        std::string line;
        for (int i = 0; i < row.column_count(); ++i) {
            const auto* t = sqlite3_column_text(row.handle(), i);
            line += t != nullptr ? reinterpret_cast<const char*>(t) : "<NULL>";
            line += '|';
        }
        return line;
    });
    EXPECT_TRUE(r) << sql;
    std::string out;
    if (r)
        for (const auto& l : *r) out += l + "\n";
    return out;
}

// Sorting by name and rowid makes two dumps of the same content equal. The rows of meta are left
// out, though its definition is included. Each table needs a rowid for the sorting.
std::string dump_all(db::Connection& conn) {
    std::string out;
    for (const auto& sql : column_texts(conn, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name"))
        out += sql + ";\n";
    for (const auto& table :
         column_texts(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'meta' ORDER BY name")) {
        out += table + ":\n";
        out += rows_as_text(conn, fmt::format("SELECT * FROM \"{}\" ORDER BY rowid", table));
    }
    return out;
}

}  // namespace veltrano::fachdb_test
