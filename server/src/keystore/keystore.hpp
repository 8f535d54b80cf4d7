#pragma once
// The key store `keystore.db`: a plain SQLite file holding the organisation
// row, the user accounts with their wrapped copies of the data key, the
// hash-chained login audit and the lock-out counters. One connection, owned by
// `ServerState`, used only under the server's one lock.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/util/sqlite.hpp"

namespace veltrano::keystore {

// The key-store error with its display texts.
struct KeystoreError {
    enum class Kind { Db, Crypto, UnknownOrInactiveUser, EmailExists, AlreadySetUp, NotSetUp, TotpRequired, TotpInvalid };
    Kind kind;
    std::string detail;  // Db: the database text; Crypto: the crypto error's text

    std::string text() const;
    static KeystoreError db(const db::DbError& e) { return {Kind::Db, e.message}; }
};

template <class T>
using KsResult = std::expected<T, KeystoreError>;

class Keystore {
public:
    explicit Keystore(db::Connection conn) : conn_(std::move(conn)) {}
    db::Connection& conn() { return conn_; }

private:
    db::Connection conn_;
};

// Opens or creates the file and brings its schema up to date.
KsResult<Keystore> open_keystore(const std::filesystem::path& path);

KsResult<std::optional<std::string>> get_relay_url_override(Keystore& ks);

}  // namespace veltrano::keystore
