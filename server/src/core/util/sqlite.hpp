#pragma once
// Thin access to SQLite (SQLCipher build) shared by the key store and the
// domain store. Each connection keeps the statements it has run prepared, keyed
// by their SQL text, and reuses them: every request runs the same few
// statements (session, role, organisation row, schema guard, lists), and
// preparing them anew cost more than running them. The cache is bounded, a
// statement that is already stepping (a query inside another's row callback)
// gets a fresh one, and closing the connection finalises them all.
// Parameters bind positionally (?1, ?2, ...) and their count must match.
// Row values are read strictly: a NULL or another storage class where a field
// expects something else is an error, never a silent default. Error texts are
// the database layer's own ("Invalid column type Null at index: 3, name:
// dosage"); the key store and the domain store wrap them in their own errors.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/value_set.hpp"

namespace veltrano::db {

struct DbError {
    std::string message;
    int code = 0;           // SQLite extended result code; 0 for errors of this layer
    bool no_rows = false;   // a single-row read found no row

    bool is_constraint() const { return (code & 0xFF) == SQLITE_CONSTRAINT; }
};

// Whether a result code says the disk had no room for a write. last_error
// gives every such failure this code, however SQLite reported it.
constexpr bool is_disk_full(int code) { return (code & 0xFF) == SQLITE_FULL; }

template <class T>
using DbResult = std::expected<T, DbError>;

inline std::unexpected<DbError> db_fail(std::string message) {
    return std::unexpected(DbError{std::move(message)});
}

// One bound value.
class Param {
public:
    using Blob = std::vector<std::uint8_t>;
    // Bytes bound where they stand, not copied (an uploaded file, which may
    // be 15 MiB): the caller keeps them alive until the statement has run.
    using BlobView = std::span<const std::uint8_t>;
    // The same for a text (an envelope that carries such a file).
    struct TextView {
        std::string_view text;
    };
    Param(std::nullptr_t) : v_(std::monostate{}) {}
    Param(std::nullopt_t) : v_(std::monostate{}) {}
    Param(const char* s) : v_(std::string(s)) {}
    Param(std::string s) : v_(std::move(s)) {}
    Param(std::string_view s) : v_(std::string(s)) {}
    Param(const std::optional<std::string>& s) {
        if (s) v_ = *s; else v_ = std::monostate{};
    }
    // A word binds as its text.
    template <const ValueSet& Set>
    Param(const Word<Set>& w) : v_(w.str()) {}
    template <const ValueSet& Set>
    Param(const std::optional<Word<Set>>& w) {
        if (w) v_ = w->str(); else v_ = std::monostate{};
    }
    Param(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
    Param(int i) : v_(std::int64_t{i}) {}
    Param(long i) : v_(std::int64_t{i}) {}
    Param(long long i) : v_(std::int64_t{i}) {}
    Param(unsigned u) : v_(std::int64_t{u}) {}
    Param(const std::optional<std::int64_t>& i) {
        if (i) v_ = *i; else v_ = std::monostate{};
    }
    Param(double d) : v_(d) {}
    Param(Blob b) : v_(std::move(b)) {}
    Param(BlobView b) : v_(b) {}
    Param(TextView t) : v_(t) {}
    Param(const std::optional<Blob>& b) {
        if (b) v_ = *b; else v_ = std::monostate{};
    }

    const std::variant<std::monostate, std::int64_t, double, std::string, Blob, BlobView, TextView>& value() const { return v_; }

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob, BlobView, TextView> v_;
};

using Params = std::vector<Param>;

// A result row during stepping; valid only inside the reader callback. One
// Row serves every row of a statement's run, so that a column read by name
// is looked up among the statement's names once per run: a reader asks for
// its columns in the same order on every row, and each ask after the first
// row only confirms the position the same ask found before.
class Row {
public:
    explicit Row(sqlite3_stmt* st) : st_(st) {}
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    int column_count() const;
    DbResult<int> index_of(std::string_view name) const;

    DbResult<std::string> text(int idx) const;
    DbResult<std::optional<std::string>> opt_text(int idx) const;
    // The text where SQLite holds it, valid until the next read of this
    // column or the next row: for a reader that assigns it into a buffer it
    // keeps from row to row.
    DbResult<std::string_view> text_view(int idx) const;
    DbResult<std::optional<std::string_view>> opt_text_view(int idx) const;
    DbResult<std::int64_t> i64(int idx) const;
    DbResult<std::optional<std::int64_t>> opt_i64(int idx) const;
    DbResult<bool> flag(int idx) const;  // any integer other than 0 is true
    DbResult<double> real(int idx) const;
    DbResult<std::vector<std::uint8_t>> blob(int idx) const;
    DbResult<std::optional<std::vector<std::uint8_t>>> opt_blob(int idx) const;

    DbResult<std::string> text(std::string_view name) const;
    DbResult<std::optional<std::string>> opt_text(std::string_view name) const;
    DbResult<std::int64_t> i64(std::string_view name) const;
    DbResult<std::optional<std::int64_t>> opt_i64(std::string_view name) const;
    DbResult<bool> flag(std::string_view name) const;
    DbResult<std::vector<std::uint8_t>> blob(std::string_view name) const;
    DbResult<std::optional<std::vector<std::uint8_t>>> opt_blob(std::string_view name) const;

    sqlite3_stmt* handle() const { return st_; }

private:
    friend class Connection;
    // The next row of the same run: the asks start again from the first.
    void next_row() const { ask_ = 0; }
    DbResult<int> checked(int idx) const;
    DbError type_error(int idx) const;
    sqlite3_stmt* st_;
    // The statement's column names, read at the first ask by name.
    mutable std::vector<std::string_view> names_;
    // The position each ask by name found, in the order of the asks.
    mutable std::vector<int> found_;
    mutable std::size_t ask_ = 0;
};

template <class T>
using RowReader = std::function<DbResult<T>(const Row&)>;

// What a connection has seen of its file: the schema cookie and the count of
// commits by other connections. Equal stamps mean nothing outside this
// connection has changed the file and its schema is as this connection left it.
struct ChangeStamp {
    std::int64_t schema_version = 0;
    std::int64_t data_version = 0;
    bool operator==(const ChangeStamp&) const = default;
};

// A prepared statement lent out for one run; back to its connection's cache
// (reset, bindings cleared) or finalised when the lease ends. The connection
// must not be closed or moved while a lease is out.
class StatementLease {
public:
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    StatementLease(StatementLease&& o) noexcept
        : st_(std::exchange(o.st_, nullptr)), lent_(std::exchange(o.lent_, nullptr)) {}
    StatementLease& operator=(StatementLease&&) = delete;
    ~StatementLease();

    sqlite3_stmt* get() const { return st_; }

private:
    friend class Connection;
    StatementLease(sqlite3_stmt* st, bool* lent) : st_(st), lent_(lent) {}
    sqlite3_stmt* st_;
    bool* lent_;  // the cache slot's mark; null: not cached, finalised at the end
};

// A value no connection of this process has had as its quiet generation.
std::uint64_t fresh_quiet_generation();

class Connection {
public:
    // Statements kept per connection; the few dozen of a busy server fit.
    static constexpr std::size_t kStatementCacheSize = 96;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& o) noexcept { take(o); }
    Connection& operator=(Connection&& o) noexcept {
        if (this != &o) {
            close();
            take(o);
        }
        return *this;
    }
    ~Connection() { close(); }

    // Read-write, created when missing, URI names allowed, no SQLite-internal
    // connection mutex (callers serialise through the server's one lock),
    // 5000 ms busy wait, foreign keys enforced, and the SQL function
    // like_any_case(text, pattern) for searches in any case: text LIKE
    // pattern with both folded by core/unicode's fold_case_unicode.
    static DbResult<Connection> open(const std::filesystem::path& path);

    bool is_open() const { return db_ != nullptr; }
    // Finalises the cached statements and closes; forgets the guard mark.
    void close();
    sqlite3* handle() const { return db_; }

    // Several statements without parameters; the first failure ends it.
    DbResult<void> execute_script(std::string_view sql);

    // One change statement; returns the number of changed rows.
    DbResult<std::int64_t> execute(std::string_view sql, const Params& params = {});

    // Every row, in the statement's order; one unreadable row fails the list.
    template <class T>
    DbResult<std::vector<T>> query(std::string_view sql, const Params& params, const RowReader<T>& read) {
        std::vector<T> out;
        auto r = for_each_row(sql, params, [&](const Row& row) -> DbResult<bool> {
            auto v = read(row);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
            return true;
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    // The first row, or none; further rows are ignored.
    template <class T>
    DbResult<std::optional<T>> query_opt(std::string_view sql, const Params& params, const RowReader<T>& read) {
        std::optional<T> out;
        auto r = for_each_row(sql, params, [&](const Row& row) -> DbResult<bool> {
            auto v = read(row);
            if (!v) return std::unexpected(v.error());
            out = std::move(*v);
            return false;
        });
        if (!r) return std::unexpected(r.error());
        return out;
    }

    // The first row; no row is an error with `no_rows` set.
    template <class T>
    DbResult<T> query_one(std::string_view sql, const Params& params, const RowReader<T>& read) {
        auto r = query_opt<T>(sql, params, read);
        if (!r) return std::unexpected(r.error());
        if (!*r) return std::unexpected(DbError{"Query returned no rows", 0, true});
        return std::move(**r);
    }

    // Steps through the rows; the callback returns false to stop early.
    DbResult<void> for_each_row(std::string_view sql, const Params& params,
                                const std::function<DbResult<bool>(const Row&)>& fn);

    // An operation of several statements that must take effect whole runs
    // between begin_savepoint and release_savepoint (or rollback_savepoint);
    // savepoints nest, and the outermost one is the transaction.
    //
    // Some failures make SQLite roll back the whole transaction at once,
    // every savepoint in it: a full disk, an I/O error, want of memory. A
    // statement run after that would run in autocommit, committed on its
    // own apart from the operation it belongs to (an envelope queued for a
    // change that is gone). So from such a failure on, and from any failure
    // after which the transaction is found gone, every statement on this
    // connection is refused with that first failure until the outermost
    // savepoint has ended; release_savepoint then answers it too and undoes
    // whatever is left. A failure of the disk or of memory for which SQLite
    // undid only its own statement ends the operation in the same way:
    // nothing of an operation that met one is kept. Other failures (a
    // constraint, a missing row) are the caller's to handle.
    DbResult<void> begin_savepoint();
    // Keeps the innermost savepoint's work; at the outermost, commits. A
    // failure undoes the savepoint's work and is answered.
    DbResult<void> release_savepoint();
    // Undoes the innermost savepoint's work and ends it.
    void rollback_savepoint();
    // The failure that ended the open operation; none while it is whole.
    const std::optional<DbError>& broken() const { return broken_; }

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;

    // The file's current stamp (two pragmas in one read transaction, no
    // table read). Costs a file lock and its release: some ten system calls.
    DbResult<ChangeStamp> change_stamp();
    // One read of the header bytes that every commit in rollback-journal
    // mode rewrites (the bytes SQLite's own pager compares to know whether
    // its cache is still valid), without a lock. True when they equal those of
    // the previous call on this connection: nobody, this connection
    // included, has committed in between. False on the first call, on any
    // doubt, and always once the file is found in WAL mode, where commits
    // leave the main file alone.
    bool header_unchanged();
    // Marks the file as one whose header says nothing (WAL mode).
    void distrust_header() { header_trusted_ = false; }
    // A number that is replaced whenever header_unchanged() could not vouch
    // that nobody committed since its previous call (and by note_change()).
    // While it stays the same, what was read under it is still what the file
    // holds. Unique across connections, so a result kept with it is never
    // taken for another connection's or another file's.
    std::uint64_t quiet_generation() const { return quiet_generation_; }
    void note_change();
    // The stamp the schema guard left after its last full run on this
    // connection; none for a connection that has not been checked yet.
    const std::optional<ChangeStamp>& schema_checked_at() const { return schema_checked_at_; }
    void set_schema_checked_at(std::optional<ChangeStamp> stamp) { schema_checked_at_ = stamp; }

    // A prepared statement for `sql`, from the cache when one is free.
    DbResult<StatementLease> prepare(std::string_view sql);

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    bool header_same();
    void take(Connection& o) noexcept;
    // The refusal of a statement asked for after the open operation broke.
    std::optional<DbError> refused();
    // Takes note of a failure: whether it ended the open operation.
    DbError failed(DbError e);

    struct SqlHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct Cached {
        sqlite3_stmt* st = nullptr;
        bool lent = false;
    };

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Cached, SqlHash, std::equal_to<>> cache_;
    std::optional<ChangeStamp> schema_checked_at_;
    bool header_trusted_ = true;
    std::optional<std::array<unsigned char, 16>> header_seen_;
    std::uint64_t quiet_generation_ = fresh_quiet_generation();
    int savepoints_ = 0;  // open ones, begun through begin_savepoint
    std::optional<DbError> broken_;
};

// The error text of the last failure on `db` (or of the result code alone).
// A write that found no room is given SQLITE_FULL also where SQLite reported
// it otherwise: as an I/O error whose system error says the disk is full (a
// sync), or as the plain error of a SQL function carrying SQLITE_FULL's own
// text (sqlcipher_export).
DbError last_error(sqlite3* db, int rc);

}  // namespace veltrano::db
