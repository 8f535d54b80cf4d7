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

//
// Texts are assigned into the record's own strings: a record read again for
// the next row reuses their buffers.
class RowColumns {
public:
    explicit RowColumns(const db::Row& row, int first = 0) : row_(row), i_(first) {}
    void text(std::string& out) {
        auto v = row_.text_view(i_++);
        if (keep(v)) out.assign(*v);
    }
    void opt_text(std::optional<std::string>& out) {
        auto v = row_.opt_text_view(i_++);
        if (!keep(v)) return;
        if (!*v) out.reset();
        else if (out) out->assign(**v);
        else out.emplace(**v);
    }
    // A stored word as the row holds it, also one outside its set.
    template <const ValueSet& Set>
    void text(Word<Set>& out) {
        auto v = row_.text_view(i_++);
        if (keep(v)) out = Word<Set>::as_read(*v);
    }
    template <const ValueSet& Set>
    void opt_text(std::optional<Word<Set>>& out) {
        auto v = row_.opt_text_view(i_++);
        if (!keep(v)) return;
        if (*v) out = Word<Set>::as_read(**v);
        else out.reset();
    }
    void i64(std::int64_t& out) { take(row_.i64(i_++), out); }
    void opt_i64(std::optional<std::int64_t>& out) { take(row_.opt_i64(i_++), out); }
    void flag(bool& out) { take(row_.flag(i_++), out); }
    // NULL is none; any other number is true unless 0.
    void opt_flag(std::optional<bool>& out) {
        std::optional<std::int64_t> v;
        take(row_.opt_i64(i_++), v);
        if (v) out = *v != 0;
        else out.reset();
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
    // Whether `r` holds a value; else its error is kept, unless one was.
    template <class T>
    bool keep(const db::DbResult<T>& r) {
        if (error_) return false;
        if (!r) {
            error_ = r.error();
            return false;
        }
        return true;
    }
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
    int i_;
    std::optional<db::DbError> error_;
};

}  // namespace veltrano::fachdb
