#pragma once
// Reading a row's columns by position into a record, keeping the first
// failure, so that a record of many fields reads as a list of assignments:
//
//   RowColumns c(row);
//   c.text(r.id);
//   c.opt_text(r.note);
//   if (c.error()) return std::unexpected(*c.error());
//
// or, when the record is complete, `return c.finish(std::move(r));`.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/value_set.hpp"

namespace veltrano::fachdb {

class RowColumns {
public:
    explicit RowColumns(const db::Row& row) : row_(row) {}
    void text(std::string& out) { take(row_.text(i_++), out); }
    void opt_text(std::optional<std::string>& out) { take(row_.opt_text(i_++), out); }
    // A stored word as the row holds it, also one outside its set.
    template <const ValueSet& Set>
    void text(Word<Set>& out) {
        std::string t;
        text(t);
        out = Word<Set>::as_read(t);
    }
    template <const ValueSet& Set>
    void opt_text(std::optional<Word<Set>>& out) {
        std::optional<std::string> t;
        opt_text(t);
        if (t) out = Word<Set>::as_read(*t);
        else out.reset();
    }
    void i64(std::int64_t& out) { take(row_.i64(i_++), out); }
    void opt_i64(std::optional<std::int64_t>& out) { take(row_.opt_i64(i_++), out); }
    void flag(bool& out) { take(row_.flag(i_++), out); }
    // NULL leaves `out` as it was; any other number is true unless 0.
    void opt_flag(std::optional<bool>& out) {
        std::optional<std::int64_t> v;
        take(row_.opt_i64(i_++), v);
        if (v) out = *v != 0;
    }
    void blob(std::vector<std::uint8_t>& out) { take(row_.blob(i_++), out); }
    const std::optional<db::DbError>& error() const { return error_; }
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
