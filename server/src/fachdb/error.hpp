#pragma once
// The one error of every domain-store operation.
#include <expected>
#include <string>

#include "core/util/sqlite.hpp"

namespace veltrano::fachdb {

struct FachDbError {
    enum class Kind { Db, NotFound, InvalidStatus };
    Kind kind;
    std::string detail;  // Db: the database layer's text
    int code = 0;        // Db: SQLite's extended result code, 0 for faults of our own layer

    bool disk_full() const { return kind == Kind::Db && db::is_disk_full(code); }
    std::string text() const {
        switch (kind) {
            case Kind::Db: return "Datenbankfehler: " + detail;
            case Kind::NotFound: return "Datensatz nicht gefunden";
            case Kind::InvalidStatus: return "unzulässiger Statuswert";
        }
        return detail;
    }
    static FachDbError db(const db::DbError& e) { return {Kind::Db, e.message, e.code}; }
    static FachDbError not_found() { return {Kind::NotFound, {}}; }
    static FachDbError invalid_status() { return {Kind::InvalidStatus, {}}; }
};

template <class T>
using FachResult = std::expected<T, FachDbError>;

}  // namespace veltrano::fachdb
