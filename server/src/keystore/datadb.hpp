#pragma once
// The encrypted domain database `data.db`: opened with SQLCipher under the
// organisation's 32-byte data key used as a raw key (no passphrase
// derivation). Opening proves the key by reading the schema; a file written
// under another key is reported as `WrongKey` and left untouched. Callers hold
// the server's one lock for every use of the returned connection.
#include <expected>
#include <filesystem>
#include <string>

#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"

namespace veltrano::keystore {

struct DataDbOpenError {
    enum class Kind { WrongKey, Db };
    Kind kind;
    std::string detail;  // Db: the database text
    int code = 0;        // Db: SQLite's extended result code

    std::string text() const;
    bool disk_full() const { return kind == Kind::Db && db::is_disk_full(code); }
};

template <class T>
using DataDbResult = std::expected<T, DataDbOpenError>;

// Opens (creating when missing) and keys the file, then makes sure of the
// `meta` table with its schema version row. A new or empty file becomes an
// encrypted database under `key`.
DataDbResult<db::Connection> open_data_db(const std::filesystem::path& path, const DataKey& key);

// Keys an already open connection and proves the key. Takes the connection
// over; on failure it is closed before the error is returned.
// Runs `PRAGMA key` with the raw key on `conn`; the statement text is wiped.
db::DbResult<void> apply_data_key(db::Connection& conn, const DataKey& key);

DataDbResult<db::Connection> apply_data_db_key(db::Connection conn, const DataKey& key);

// SQLCipher's raw-key literal "x'<64 lower-case hex digits>'" in double
// quotes, for PRAGMA key and for ATTACH ... KEY of the same database. The text
// wipes itself when dropped.
SecretString data_key_literal(const DataKey& key);

}  // namespace veltrano::keystore
