#pragma once
// How every statement on `data.db` runs: through the one db::Connection that
// the unlocked state owns, prepared when it runs, bound positionally, read
// strictly (see core/util/sqlite.hpp). These helpers only turn the database
// layer's DbError into FachDbError::Db, so that store functions can say what
// "no row" means to them (NotFound, an absent value, or a database error).
// Caller holds the server's one lock for the whole operation.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

inline std::unexpected<FachDbError> db_error(const db::DbError& e) { return std::unexpected(FachDbError::db(e)); }

template <class T>
FachResult<T> lift(db::DbResult<T>&& r) {
    if (!r) return db_error(r.error());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// A row reader's failure passed on as its own error.
template <class T>
std::unexpected<db::DbError> fail_with(const db::DbResult<T>& r) {
    return std::unexpected(r.error());
}

// A change statement whose count of changed rows does not matter.
inline FachResult<void> as_void(FachResult<std::int64_t>&& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// The time text of every row the store writes: rfc3339 of the injectable
// clock, so that stored stamps sort as text; each is strictly later than the
// one before, so a version (`updated_at`) is never given twice.
std::string now_text();

// The reference both sides share for a new row: the given one, else a fresh
// UUID that is never equal to the row's local `id`.
std::string fresh_remote_ref(const std::optional<std::string>& given, const std::string& id);

// A change statement; the number of changed rows.
inline FachResult<std::int64_t> execute(db::Connection& conn, std::string_view sql, const db::Params& params = {}) {
    return lift(conn.execute(sql, params));
}

// Statements without parameters, one after the other; the first failure ends it.
inline FachResult<void> run_script(db::Connection& conn, std::string_view sql) {
    return lift(conn.execute_script(sql));
}

// Every row in the statement's order; one unreadable row fails the list.
template <class T>
FachResult<std::vector<T>> query_list(db::Connection& conn, std::string_view sql, const db::Params& params,
                                      const db::RowReader<T>& read) {
    return lift(conn.query<T>(sql, params, read));
}

// What a list written into its reply as it is read does with each row,
// valid until the next (record_columns.hpp's ColumnsAsJson): a failure ends
// the run with it.
using RowUse = std::function<db::DbResult<void>(const db::Row&)>;

// Every row in the statement's order handed to `use` where SQLite holds it:
// a long list written out as it is read holds none of its rows.
inline FachResult<void> for_each_row(db::Connection& conn, std::string_view sql, const db::Params& params,
                                     const RowUse& use) {
    return lift(conn.for_each_row(sql, params, [&](const db::Row& row) -> db::DbResult<bool> {
        if (auto r = use(row); !r) return std::unexpected(r.error());
        return true;
    }));
}

// The first row, or none.
template <class T>
FachResult<std::optional<T>> query_optional(db::Connection& conn, std::string_view sql, const db::Params& params,
                                            const db::RowReader<T>& read) {
    return lift(conn.query_opt<T>(sql, params, read));
}

// The first row; no row is NotFound.
template <class T>
FachResult<T> query_found(db::Connection& conn, std::string_view sql, const db::Params& params,
                          const db::RowReader<T>& read) {
    auto r = conn.query_opt<T>(sql, params, read);
    if (!r) return db_error(r.error());
    if (!*r) return std::unexpected(FachDbError::not_found());
    return std::move(**r);
}

// The first row; no row is a database error (for queries that always answer,
// such as counts, and for reads the store does not map itself).
template <class T>
FachResult<T> query_single(db::Connection& conn, std::string_view sql, const db::Params& params,
                           const db::RowReader<T>& read) {
    return lift(conn.query_one<T>(sql, params, read));
}

// Runs `fn` inside a savepoint: released when it succeeds, rolled back when
// it fails, so that an operation of several statements never leaves half of
// its changes behind. Nests. A failure after which SQLite undid the whole
// transaction (a full disk) ends the operation with that failure, whatever
// `fn` made of it: no statement runs after it (db::Connection's savepoints),
// and `fn`'s own answer (a row not found again, say) gives way to the cause.
// `fn` returns a std::expected whose error is constructible from
// FachDbError.
template <class F>
    requires std::invocable<F&>
auto in_savepoint(db::Connection& conn, F&& fn) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    using Error = typename Result::error_type;
    const auto failure = [](const db::DbError& e) { return std::unexpected(Error(FachDbError::db(e))); };
    if (auto r = conn.begin_savepoint(); !r) return failure(r.error());
    auto result = fn();
    if (const auto& broken = conn.broken()) {
        const db::DbError cause = *broken;
        conn.rollback_savepoint();
        return failure(cause);
    }
    if (!result) {
        conn.rollback_savepoint();
        return result;
    }
    if (auto r = conn.release_savepoint(); !r) return failure(r.error());
    return result;
}

}  // namespace veltrano::fachdb
