#include "keystore/datadb.hpp"

#include <sqlite3.h>

#include <array>

namespace veltrano::keystore {

std::string DataDbOpenError::text() const {
    switch (kind) {
        case Kind::WrongKey: return "falscher Schlüssel: Datei ist nicht mit diesem DEK verschlüsselt";
        case Kind::Db: return "Datenbankfehler: " + detail;
    }
    return "Datenbankfehler: " + detail;
}

SecretString data_key_literal(const DataKey& key) {
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // Built in place in a buffer of its final size, so that no reallocation
    // leaves an unwiped copy of the key behind.
    SecretString out(std::string(3 + 64 + 2, '\0'));
    std::string& s = out.str();
    s[0] = '"';
    s[1] = 'x';
    s[2] = '\'';
    for (std::size_t i = 0; i < key.size(); ++i) {
        s[3 + 2 * i] = digits[key.data()[i] >> 4];
        s[3 + 2 * i + 1] = digits[key.data()[i] & 0x0F];
    }
    s[67] = '\'';
    s[68] = '"';
    return out;
}

namespace {

DataDbOpenError db_error(const db::DbError& e) { return {DataDbOpenError::Kind::Db, e.message, e.code}; }

}  // namespace

db::DbResult<void> apply_data_key(db::Connection& conn, const DataKey& key) {
    const SecretString literal = data_key_literal(key);
    SecretString statement;
    statement.str().reserve(13 + literal.str().size() + 1);
    statement.str() += "PRAGMA key = ";
    statement.str() += literal.str();
    statement.str() += ";";
    // Executed directly rather than through execute_script, which would make
    // a copy of the statement that nobody wipes.
    char* err = nullptr;
    const int rc = sqlite3_exec(conn.handle(), statement.str().c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        db::DbError e{err != nullptr ? err : sqlite3_errstr(rc), rc, false};
        sqlite3_free(err);
        return std::unexpected(e);
    }
    return {};
}

DataDbResult<db::Connection> apply_data_db_key(db::Connection conn, const DataKey& key) {
    // Every early return drops `conn`, which closes it.
    if (auto r = apply_data_key(conn, key); !r) return std::unexpected(db_error(r.error()));

    auto probe = conn.query_one<std::int64_t>("SELECT count(*) FROM sqlite_master", {},
                                              [](const db::Row& row) { return row.i64(0); });
    if (!probe) return std::unexpected(DataDbOpenError{DataDbOpenError::Kind::WrongKey, {}});

    // Bytes that a statement deletes or overwrites are zeroed in the file, so
    // an erased patient (or a delivered envelope) leaves no readable trace in
    // free pages.
    if (auto r = conn.execute_script("PRAGMA secure_delete = ON"); !r) return std::unexpected(db_error(r.error()));

    // Every page read is decrypted again unless it stays in the cache; the
    // default of 2 MiB holds a few hundred patients, so lists of a grown
    // office decrypted most of the file on every load.
    if (auto r = conn.execute_script("PRAGMA cache_size = -65536"); !r) return std::unexpected(db_error(r.error()));

    if (auto r = conn.execute_script("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"); !r) {
        return std::unexpected(db_error(r.error()));
    }
    auto version = conn.query_opt<std::string>("SELECT value FROM meta WHERE key = 'schema_version'", {},
                                               [](const db::Row& row) { return row.text(0); });
    if (!version) return std::unexpected(db_error(version.error()));
    if (!*version) {
        if (auto r = conn.execute("INSERT INTO meta (key, value) VALUES ('schema_version', ?1)", {"1"}); !r) {
            return std::unexpected(db_error(r.error()));
        }
    }
    return conn;
}

DataDbResult<db::Connection> open_data_db(const std::filesystem::path& path, const DataKey& key) {
    auto conn = db::Connection::open(path);
    if (!conn) return std::unexpected(db_error(conn.error()));
    return apply_data_db_key(std::move(*conn), key);
}

}  // namespace veltrano::keystore
