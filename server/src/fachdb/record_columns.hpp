#pragma once
// Rows read and written through a record's declared column list: a table of
// json::Field entries (column name, member) that the record itself declares,
// the same table its JSON forms are made from. A column's kind follows from
// its member's type: text, integer or flag (stored as 0 or 1), each also
// optional (NULL). Statements name the columns in the table's order and bind
// and read them in that order, so that no column is ever counted by hand.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json/writer.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/columns.hpp"

namespace veltrano::fachdb {

namespace detail {

template <class M>
db::Param column_param(const M& v) {
    if constexpr (std::is_same_v<M, std::optional<bool>>) {
        if (!v) return nullptr;
        return std::int64_t{*v ? 1 : 0};
    } else {
        return db::Param(v);
    }
}

template <class M>
void read_column(RowColumns& c, M& out) {
    if constexpr (std::is_same_v<M, std::string> || is_word_type<M>) {
        c.text(out);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        c.opt_text(out);
    } else if constexpr (is_optional_word_type<M>) {
        c.opt_text(out);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        c.i64(out);
    } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
        c.opt_i64(out);
    } else if constexpr (std::is_same_v<M, bool>) {
        c.flag(out);
    } else {
        static_assert(std::is_same_v<M, std::optional<bool>>, "columns are texts, integers or flags");
        c.opt_flag(out);
    }
}

template <class M>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
    using type = M;
};

}  // namespace detail

// "a, b, c": the column names for a SELECT or an INSERT.
template <class Fields>
std::string column_names(const Fields& fields) {
    std::string out;
    std::apply(
        [&](const auto&... f) {
            ((out += out.empty() ? "" : ", ", out += f.key), ...);
        },
        fields);
    return out;
}

// "INSERT INTO <table> (<columns>) VALUES (?1, ..., ?n)"; bind column_params.
template <class Fields>
std::string insert_statement(std::string_view table, const Fields& fields) {
    std::string values;
    for (std::size_t i = 1; i <= std::tuple_size_v<Fields>; ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return "INSERT INTO " + std::string(table) + " (" + column_names(fields) + ") VALUES (" + values + ")";
}

// The same for a row whose file's bytes stand in `file_blob` beside the
// declared columns: bind column_params, then the bytes. An empty file binds
// as NULL; it is stored as an empty BLOB.
template <class Fields>
std::string insert_with_file_statement(std::string_view table, const Fields& fields) {
    std::string out = insert_statement(table, fields);
    out.insert(out.find(") VALUES ("), ", file_blob");
    out.insert(out.size() - 1, ", coalesce(?" + std::to_string(std::tuple_size_v<Fields> + 1) + ", zeroblob(0))");
    return out;
}

// "UPDATE <table> SET a = ?1, ..., z = ?n": bind column_params, then what the
// caller adds from ?n+1 on.
template <class Fields>
std::string update_statement(std::string_view table, const Fields& fields) {
    std::string out = "UPDATE " + std::string(table) + " SET ";
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((out += (i > 0 ? ", " : ""), out += f.key, out += " = ?" + std::to_string(++i)), ...);
        },
        fields);
    return out;
}

// One parameter per column, in the table's order.
template <class R, class Fields>
db::Params column_params(const R& record, const Fields& fields) {
    db::Params params;
    params.reserve(std::tuple_size_v<Fields>);
    std::apply([&](const auto&... f) { (params.push_back(detail::column_param(record.*(f.member))), ...); }, fields);
    return params;
}

// The record's columns from where `c` stands, in the table's order; for a
// row that goes on with columns of its own.
template <class R, class Fields>
void read_columns_into(RowColumns& c, R& record, const Fields& fields) {
    std::apply([&](const auto&... f) { (detail::read_column(c, record.*(f.member)), ...); }, fields);
}

// The record from a row whose columns come in the table's order.
template <class R, class Fields>
db::DbResult<R> read_columns(const db::Row& row, const Fields& fields) {
    R record{};
    RowColumns c(row);
    read_columns_into(c, record, fields);
    return c.finish(std::move(record));
}

// The record's columns from a row read by column name, for statements that
// select `*` or more than the record's columns; each text is assigned into
// the record's own, so that a record read again for the next row reuses its
// buffers. The first failure is answered; the record may then be half read.
template <class R, class Fields>
db::DbResult<void> read_named_columns_into(const db::Row& row, R& record, const Fields& fields) {
    std::optional<db::DbError> failed;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (failed) return;
                    auto at = row.index_of(f.key);
                    if (!at) {
                        failed = at.error();
                        return;
                    }
                    RowColumns c(row, *at);
                    detail::read_column(c, record.*(f.member));
                    if (c.error()) failed = *c.error();
                }(),
                ...);
        },
        fields);
    if (failed) return std::unexpected(*failed);
    return {};
}

// The record from a row read by column name.
template <class R, class Fields>
db::DbResult<R> read_named_columns(const db::Row& row, const Fields& fields) {
    R record{};
    if (auto r = read_named_columns_into(row, record, fields); !r) return std::unexpected(r.error());
    return record;
}

// A reply's members written from a row where SQLite holds it, without the
// row being read into its record first: each field's column is found by the
// field's key among the statement's columns at the first row and kept for
// the rest, and each value is written from the column's own bytes, read as
// strictly as a read into the record (a NULL where the member is no optional
// fails). The writer keeps the first failure; what it wrote from then on
// goes with the reply it belongs to, which the caller throws away. One
// writer serves one statement's rows.
template <class Fields>
class ColumnsAsJson {
public:
    explicit constexpr ColumnsAsJson(const Fields& fields) : fields_(fields) {}

    // The fields' keys and values separated by commas, without the braces,
    // as json::write_members writes them from the record.
    void write_members(std::string& out, const db::Row& row) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((I > 0 ? out.push_back(',') : void(), json::write_key(out, std::get<I>(fields_).key),
              write_value<I>(out, row)),
             ...);
        }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
    }

    // The value of the field at `I` alone.
    template <std::size_t I>
    void write_value(std::string& out, const db::Row& row) {
        using M = typename detail::member_of<decltype(std::get<I>(fields_).member)>::type;
        if (!found(row)) return;
        const int at = at_[I];
        if constexpr (std::is_same_v<M, std::string> || is_word_type<M>) {
            if (auto v = row.text_view(at); keep(v)) json::write_string(out, *v);
        } else if constexpr (std::is_same_v<M, std::optional<std::string>> || is_optional_word_type<M>) {
            if (auto v = row.opt_text_view(at); keep(v)) *v ? json::write_string(out, **v) : void(out += "null");
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
            if (auto v = row.i64(at); keep(v)) json::write_i64(out, *v);
        } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
            if (auto v = row.opt_i64(at); keep(v)) *v ? json::write_i64(out, **v) : void(out += "null");
        } else if constexpr (std::is_same_v<M, bool>) {
            if (auto v = row.flag(at); keep(v)) out += *v ? "true" : "false";
        } else {
            static_assert(std::is_same_v<M, std::optional<bool>>, "columns are texts, integers or flags");
            if (auto v = row.opt_i64(at); keep(v)) out += !*v ? "null" : **v != 0 ? "true" : "false";
        }
    }

    // The text of the field at `I`, valid until the next row; empty once
    // the writer has failed.
    template <std::size_t I>
    std::string_view text(const db::Row& row) {
        if (!found(row)) return {};
        auto v = row.text_view(at_[I]);
        return keep(v) ? *v : std::string_view();
    }

    // The first failure of any row so far, or nothing.
    db::DbResult<void> status() const {
        if (error_) return std::unexpected(*error_);
        return {};
    }

private:
    // Whether the columns are found (at the first call, by name) and nothing
    // has failed.
    bool found(const db::Row& row) {
        if (error_) return false;
        if (found_) return true;
        std::apply(
            [&](const auto&... f) {
                std::size_t i = 0;
                ((error_ ? void() : [&] {
                     auto at = row.index_of(f.key);
                     if (at) at_[i] = *at;
                     else error_ = at.error();
                 }(),
                  ++i),
                 ...);
            },
            fields_);
        found_ = !error_;
        return found_;
    }
    template <class T>
    bool keep(const db::DbResult<T>& r) {
        if (r) return true;
        if (!error_) error_ = r.error();
        return false;
    }

    Fields fields_;
    std::array<int, std::tuple_size_v<Fields>> at_{};
    bool found_ = false;
    std::optional<db::DbError> error_;
};

}  // namespace veltrano::fachdb
