#pragma once
// Helpers of the key-store tests: a key store in a fresh directory, raw SQL
// on a second connection to the same file, and a clock that is put back
// after every test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clock.hpp"

namespace veltrano::keystore::test {

// A second, independent connection for looking at (or tampering with) what
// the key store wrote.
inline db::Connection raw_connection(const std::filesystem::path& path) {
    auto conn = db::Connection::open(path);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

inline std::vector<std::string> texts(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
    auto rows = conn.query<std::string>(sql, params, [](const db::Row& r) -> db::DbResult<std::string> {
        auto v = r.opt_text(0);
        if (!v) return std::unexpected(v.error());
        return v->value_or("<NULL>");
    });
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().message);
    return rows ? *rows : std::vector<std::string>{};
}

inline std::int64_t count(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
    auto n = conn.query_one<std::int64_t>(sql, params, [](const db::Row& r) { return r.i64(0); });
    EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message);
    return n ? *n : -1;
}

// The value of a key-store result; a failure ends the test with its text.
template <class T>
T must(std::expected<T, KeystoreError> r) {
    if (!r) throw std::runtime_error("key-store failure: " + r.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class KeystoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_keystore(keystore_path());
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        ks_.emplace(std::move(*opened));
    }
    void TearDown() override { veltrano::testing::reset_clocks(); }

    std::filesystem::path keystore_path() const { return dir_ / "keystore.db"; }
    std::filesystem::path data_db_path() const { return dir_ / "data.db"; }
    Keystore& ks() { return *ks_; }

    // Set-up with fixed texts; fails the test when set-up fails.
    SetupResult set_up(const std::string& email = "admin@example.org", const std::string& password = "pw-admin") {
        auto r = setup_organisation(ks(), data_db_path(), "Pflegedienst Sonnenschein", "service_provider", email, "Admin",
                                    password);
        if (!r) throw std::runtime_error("set-up failed: " + r.error().text());
        return std::move(*r);
    }

    testing::TempDir dir_;
    std::optional<Keystore> ks_;
};

}  // namespace veltrano::keystore::test
