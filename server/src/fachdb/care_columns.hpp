#pragma once
// Reading a row of the care tables (home visits, threads, calendar) column by
// column in the order of the statement's column list, keeping the first
// failure, so that a record of many fields reads as a list of assignments.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/util/sqlite.hpp"

namespace veltrano::fachdb {

class CareColumns {
public:
    explicit CareColumns(const db::Row& row) : row_(row) {}
    void text(std::string& out) { take(row_.text(i_++), out); }
    void opt_text(std::optional<std::string>& out) { take(row_.opt_text(i_++), out); }
    void i64(std::int64_t& out) { take(row_.i64(i_++), out); }
    void opt_i64(std::optional<std::int64_t>& out) { take(row_.opt_i64(i_++), out); }
    void flag(bool& out) { take(row_.flag(i_++), out); }
    // The record, or the first column that failed.
    template <class T>
    db::DbResult<T> finish(T&& record) {
        if (error_) return std::unexpected(*error_);
        return std::forward<T>(record);
    }

private:
    template <class T, class U>
    void take(db::DbResult<T>&& r, U& out) {
        if (error_) return;
        if (!r) {
            error_ = r.error();
            return;
        }
        out = std::move(*r);
    }
    const db::Row& row_;
    int i_ = 0;
    std::optional<db::DbError> error_;
};

}  // namespace veltrano::fachdb
