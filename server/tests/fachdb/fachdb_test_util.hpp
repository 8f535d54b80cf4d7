#pragma once
// A fresh encrypted data.db in a temporary directory, opened the way the
// server opens it, and small statement helpers that fail the test on error.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::fachdb_test {

struct DataDb {
    DataDb();
    std::filesystem::path path() const { return dir / "data.db"; }
    // Closes and opens the file again under the same key.
    void reopen();
    // A second connection to the same file, as another process would have.
    db::Connection other() const;

    testing::TempDir dir;
    DataKey key = DataKey::random();
    db::Connection conn;
};

// Runs statements that must succeed.
void exec(db::Connection& conn, const std::string& sql, const db::Params& params = {});
std::int64_t scalar_int(db::Connection& conn, const std::string& sql, const db::Params& params = {});
std::optional<std::string> scalar_text(db::Connection& conn, const std::string& sql, const db::Params& params = {});
std::vector<std::string> column_texts(db::Connection& conn, const std::string& sql, const db::Params& params = {});
std::int64_t count_rows(db::Connection& conn, const std::string& table);

// INSERT of the given columns with bound values; the database's answer as is.
using Columns = std::vector<std::pair<std::string, db::Param>>;
db::DbResult<std::int64_t> insert_row(db::Connection& conn, const std::string& table, const Columns& columns);

// The rows of a query, one line each, every value followed by "|" and NULL
// written as "<NULL>".
std::string rows_as_text(db::Connection& conn, const std::string& sql);

// Every row of every table (but `meta`) as text, for "nothing changed" checks.
std::string dump_all(db::Connection& conn);

}  // namespace veltrano::fachdb_test
