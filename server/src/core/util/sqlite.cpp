#include "core/util/sqlite.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace veltrano::db {

namespace {

// like_any_case(text, pattern): text LIKE pattern, both case-folded for every
// letter first (fold_case_unicode), where LIKE alone folds ASCII letters only.
// NULL for a NULL argument, as LIKE. "%" and "_" keep their meaning; there is
// no escape character.
//
// A search runs it on every text of a table scan, so the scanned text is
// folded into a buffer on the stack, and the pattern once per statement
// (kept as the statement's auxiliary data of that argument). A pattern of
// the usual shape "%text%" without further wildcards is a plain substring
// test.
struct FoldedPattern {
    std::string text;        // NUL-terminated, for sqlite3_strlike
    std::string_view inner;  // the part between the two "%" of "%text%", when it is that simple
    bool simple = false;
};

void like_any_case_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::unique_ptr<FoldedPattern> made;
    const auto* pattern = static_cast<const FoldedPattern*>(sqlite3_get_auxdata(ctx, 1));
    if (pattern == nullptr) {
        const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        if (raw == nullptr) return sqlite3_result_error_nomem(ctx);
        made = std::make_unique<FoldedPattern>();
        made->text = fold_case_unicode(std::string_view(raw, static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))));
        const std::string_view t = made->text;
        if (t.size() >= 2 && t.front() == '%' && t.back() == '%' &&
            t.substr(1, t.size() - 2).find_first_of("%_") == std::string_view::npos) {
            made->inner = t.substr(1, t.size() - 2);
            made->simple = true;
        }
        pattern = made.get();
    }

    const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (raw == nullptr) return sqlite3_result_error_nomem(ctx);
    const std::string_view text(raw, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
    std::array<char, 512> buffer;
    std::string longer;
    std::string_view folded;
    if (text.size() < buffer.size() && fold_case_latin1(text, buffer.data())) {
        buffer[text.size()] = '\0';
        folded = std::string_view(buffer.data(), text.size());
    } else {
        longer = fold_case_unicode(text);
        folded = longer;
    }
    const bool match = pattern->simple ? folded.find(pattern->inner) != std::string_view::npos
                                       : sqlite3_strlike(pattern->text.c_str(), folded.data(), 0) == 0;
    sqlite3_result_int(ctx, match ? 1 : 0);
    // SQLite owns the pattern from here on and may free it at once.
    if (made) sqlite3_set_auxdata(ctx, 1, made.release(), [](void* p) { delete static_cast<FoldedPattern*>(p); });
}

const char* type_name(int t) {
    switch (t) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
    }
    return "Null";
}

DbResult<void> bind_all(sqlite3* db, sqlite3_stmt* st, const Params& params) {
    const int needed = sqlite3_bind_parameter_count(st);
    if (static_cast<std::size_t>(needed) != params.size()) {
        return db_fail(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                   params.size(), needed));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int pos = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    rc = sqlite3_bind_null(st, pos);
                } else if constexpr (std::is_same_v<V, std::int64_t>) {
                    rc = sqlite3_bind_int64(st, pos, v);
                } else if constexpr (std::is_same_v<V, double>) {
                    rc = sqlite3_bind_double(st, pos, v);
                } else if constexpr (std::is_same_v<V, std::string>) {
                    rc = sqlite3_bind_text64(st, pos, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
                } else if constexpr (std::is_same_v<V, Param::TextView>) {
                    rc = sqlite3_bind_text64(st, pos, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
                } else {
                    rc = sqlite3_bind_blob64(st, pos, v.data(), v.size(), SQLITE_STATIC);
                }
            },
            params[i].value());
        if (rc != SQLITE_OK) return std::unexpected(last_error(db, rc));
    }
    return {};
}

// The code of a failure as last_error says it: SQLITE_FULL for every write
// that found no room.
int named_code(sqlite3* db, int code, std::string_view message) {
    switch (code & 0xFF) {
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            if (db != nullptr) {
                const int os = sqlite3_system_errno(db);
                if (os == ENOSPC || os == EDQUOT) return SQLITE_FULL;
            }
            return code;
        case SQLITE_ERROR:
            // sqlcipher_export reports the failure of its own statements as
            // a plain error with their text.
            return message == sqlite3_errstr(SQLITE_FULL) ? SQLITE_FULL : code;
        default: return code;
    }
}

// Failures after which an operation must not go on, even where SQLite
// undid only the failed statement: the disk or memory let it down.
bool ends_operation(int code) {
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN: return true;
        default: return false;
    }
}

}  // namespace

DbError last_error(sqlite3* db, int rc) {
    const int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = named_code(db, ext != 0 ? ext : rc, msg);
    return DbError{std::move(msg), code, false};
}

// ---- Row

int Row::column_count() const { return sqlite3_column_count(st_); }

DbResult<int> Row::index_of(std::string_view name) const {
    const std::size_t ask = ask_++;
    if (ask < found_.size() && names_[static_cast<std::size_t>(found_[ask])] == name) return found_[ask];
    if (names_.empty()) {
        const int n = sqlite3_column_count(st_);
        names_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* c = sqlite3_column_name(st_, i);
            names_.emplace_back(c != nullptr ? std::string_view(c) : std::string_view());
        }
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] != name) continue;
        // A reader that asks in another order than on the row before only
        // costs the search again from here on.
        if (ask < found_.size()) found_.resize(ask);
        if (ask == found_.size()) found_.push_back(static_cast<int>(i));
        return static_cast<int>(i);
    }
    return db_fail(fmt::format("Invalid column name: {}", name));
}

DbResult<int> Row::checked(int idx) const {
    if (idx < 0 || idx >= sqlite3_column_count(st_)) return db_fail(fmt::format("Invalid column index: {}", idx));
    return idx;
}

DbError Row::type_error(int idx) const {
    const char* name = sqlite3_column_name(st_, idx);
    return DbError{fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(st_, idx)),
                               idx, name != nullptr ? name : "")};
}

DbResult<std::string> Row::text(int idx) const {
    auto v = text_view(idx);
    if (!v) return std::unexpected(v.error());
    return std::string(*v);
}

DbResult<std::string_view> Row::text_view(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) != SQLITE_TEXT) return std::unexpected(type_error(idx));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, idx));
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, idx)));
}

DbResult<std::optional<std::string_view>> Row::opt_text_view(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) == SQLITE_NULL) return std::optional<std::string_view>{};
    auto v = text_view(idx);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::string_view>(*v);
}

DbResult<std::optional<std::string>> Row::opt_text(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) == SQLITE_NULL) return std::optional<std::string>{};
    auto t = text(idx);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

DbResult<std::int64_t> Row::i64(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) != SQLITE_INTEGER) return std::unexpected(type_error(idx));
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, idx));
}

DbResult<std::optional<std::int64_t>> Row::opt_i64(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) == SQLITE_NULL) return std::optional<std::int64_t>{};
    auto v = i64(idx);
    if (!v) return std::unexpected(v.error());
    return std::optional<std::int64_t>(*v);
}

DbResult<bool> Row::flag(int idx) const {
    auto v = i64(idx);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

DbResult<double> Row::real(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    const int t = sqlite3_column_type(st_, idx);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(idx));
    return sqlite3_column_double(st_, idx);
}

DbResult<std::vector<std::uint8_t>> Row::blob(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) != SQLITE_BLOB) return std::unexpected(type_error(idx));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, idx));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, idx));
    return std::vector<std::uint8_t>(p, p + n);
}

DbResult<std::optional<std::vector<std::uint8_t>>> Row::opt_blob(int idx) const {
    auto i = checked(idx);
    if (!i) return std::unexpected(i.error());
    if (sqlite3_column_type(st_, idx) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>{};
    auto b = blob(idx);
    if (!b) return std::unexpected(b.error());
    return std::optional<std::vector<std::uint8_t>>(std::move(*b));
}

#define VELTRANO_BY_NAME(type, fn)                                  \
    DbResult<type> Row::fn(std::string_view name) const {           \
        auto i = index_of(name);                                    \
        if (!i) return std::unexpected(i.error());                  \
        return fn(*i);                                              \
    }
VELTRANO_BY_NAME(std::string, text)
VELTRANO_BY_NAME(std::optional<std::string>, opt_text)
VELTRANO_BY_NAME(std::int64_t, i64)
VELTRANO_BY_NAME(std::optional<std::int64_t>, opt_i64)
VELTRANO_BY_NAME(bool, flag)
VELTRANO_BY_NAME(std::vector<std::uint8_t>, blob)
VELTRANO_BY_NAME(std::optional<std::vector<std::uint8_t>>, opt_blob)
#undef VELTRANO_BY_NAME

// ---- Connection

DbResult<Connection> Connection::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError e = last_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(e);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // Plans that do not depend on bound values: otherwise a statement with a
    // bound LIMIT (or LIKE pattern) is prepared anew whenever the value is
    // bound again, which defeats keeping it prepared. Results are the same.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    Connection c(db);
    if (const int f = sqlite3_create_function_v2(db, "like_any_case", 2,
                                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                 &like_any_case_function, nullptr, nullptr, nullptr);
        f != SQLITE_OK)
        return std::unexpected(last_error(db, f));
    if (auto r = c.execute_script("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    return c;
}

void Connection::close() {
    for (auto& [sql, c] : cache_) sqlite3_finalize(c.st);
    cache_.clear();
    savepoints_ = 0;
    broken_.reset();
    schema_checked_at_.reset();
    header_trusted_ = true;
    header_seen_.reset();
    note_change();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

std::uint64_t fresh_quiet_generation() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void Connection::note_change() { quiet_generation_ = fresh_quiet_generation(); }

void Connection::take(Connection& o) noexcept {
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
    schema_checked_at_ = std::exchange(o.schema_checked_at_, std::nullopt);
    header_trusted_ = std::exchange(o.header_trusted_, true);
    header_seen_ = std::exchange(o.header_seen_, std::nullopt);
    quiet_generation_ = std::exchange(o.quiet_generation_, fresh_quiet_generation());
    savepoints_ = std::exchange(o.savepoints_, 0);
    broken_ = std::exchange(o.broken_, std::nullopt);
}

std::optional<DbError> Connection::refused() {
    if (savepoints_ == 0) return std::nullopt;
    // Gone without a failure seen here (a ROLLBACK or COMMIT run inside):
    // what follows would run in autocommit all the same.
    if (!broken_ && sqlite3_get_autocommit(db_) != 0)
        broken_ = DbError{"Die Transaktion wurde vorzeitig beendet", SQLITE_ABORT, false};
    return broken_;
}

DbError Connection::failed(DbError e) {
    if (savepoints_ > 0 && !broken_ && (ends_operation(e.code) || sqlite3_get_autocommit(db_) != 0)) broken_ = e;
    return e;
}

DbResult<void> Connection::begin_savepoint() {
    if (db_ == nullptr) return db_fail("Datenbank ist nicht geöffnet");
    if (auto no = refused()) return std::unexpected(*no);
    if (auto r = execute_script("SAVEPOINT veltrano_op"); !r) return r;
    ++savepoints_;
    return {};
}

DbResult<void> Connection::release_savepoint() {
    if (savepoints_ == 0) return db_fail("kein offener Sicherungspunkt");
    std::optional<DbError> failure = refused();
    if (!failure) {
        if (auto r = execute_script("RELEASE veltrano_op"); r) {
            --savepoints_;
            return {};
        } else {
            failure = r.error();
        }
    }
    rollback_savepoint();
    return std::unexpected(*failure);
}

void Connection::rollback_savepoint() {
    if (savepoints_ == 0) return;
    --savepoints_;
    // Straight to SQLite: the guard would refuse the very undoing. Where
    // the transaction is gone there is nothing left to undo.
    if (sqlite3_get_autocommit(db_) == 0) {
        if (sqlite3_exec(db_, "ROLLBACK TO veltrano_op; RELEASE veltrano_op", nullptr, nullptr, nullptr) != SQLITE_OK &&
            savepoints_ == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (savepoints_ == 0) {
        broken_.reset();
        // Rolled-back pages may have been read into results kept under the
        // current generation.
        note_change();
    }
}

bool Connection::header_unchanged() {
    const bool same = header_same();
    if (!same) note_change();
    return same;
}

bool Connection::header_same() {
    if (db_ == nullptr || !header_trusted_) return false;
    // Read through SQLite's own handle of the file: a descriptor of our own
    // would, when closed, drop every POSIX lock this process holds on it.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr) {
        return false;
    }
    std::array<unsigned char, 16> bytes{};
    if (file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()), 24) != SQLITE_OK) {
        header_seen_.reset();
        return false;
    }
    const bool same = header_seen_ && *header_seen_ == bytes;
    header_seen_ = bytes;
    return same;
}

DbResult<StatementLease> Connection::prepare(std::string_view sql) {
    if (db_ == nullptr) return db_fail("Datenbank ist nicht geöffnet");
    if (auto no = refused()) return std::unexpected(*no);
    auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second.lent) {
        found->second.lent = true;
        return StatementLease(found->second.st, &found->second.lent);
    }
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        return std::unexpected(failed(last_error(db_, rc)));
    }
    if (st == nullptr) return db_fail("leere Anweisung");
    // A text already cached but busy (a nested run of the same statement)
    // gets a statement of its own for this run only.
    if (found != cache_.end()) return StatementLease(st, nullptr);
    if (cache_.size() >= kStatementCacheSize) {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->second.lent) {
                ++it;
            } else {
                sqlite3_finalize(it->second.st);
                it = cache_.erase(it);
            }
        }
        if (cache_.size() >= kStatementCacheSize) return StatementLease(st, nullptr);
    }
    // Map nodes stay where they are until erased, and a lent one never is.
    auto [slot, inserted] = cache_.emplace(std::string(sql), Cached{st, true});
    (void)inserted;
    return StatementLease(st, &slot->second.lent);
}

StatementLease::~StatementLease() {
    if (st_ == nullptr) return;
    if (lent_ == nullptr) {
        sqlite3_finalize(st_);
        return;
    }
    // Reset at once: a statement left stepped would hold its read
    // transaction open and keep other connections' commits out of view.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    *lent_ = false;
}

DbResult<ChangeStamp> Connection::change_stamp() {
    // Both values from one read transaction: one file lock and one header
    // read. The pragma statements are kept prepared; their table-valued forms
    // would parse a statement of their own on every call.
    const auto read = [](const Row& row) { return row.i64(0); };
    const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
    if (own_transaction) {
        if (auto r = execute("BEGIN"); !r) return std::unexpected(r.error());
    }
    auto schema = query_one<std::int64_t>("PRAGMA schema_version", {}, read);
    auto data = schema ? query_one<std::int64_t>("PRAGMA data_version", {}, read) : DbResult<std::int64_t>{};
    if (own_transaction) {
        auto end = execute("COMMIT");
        if (!end) (void)execute("ROLLBACK");
        if (schema && data && !end) return std::unexpected(end.error());
    }
    if (!schema) return std::unexpected(schema.error());
    if (!data) return std::unexpected(data.error());
    return ChangeStamp{*schema, *data};
}

DbResult<void> Connection::execute_script(std::string_view sql) {
    if (db_ == nullptr) return db_fail("Datenbank ist nicht geöffnet");
    if (auto no = refused()) return std::unexpected(*no);
    std::string owned(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        DbError e = last_error(db_, rc);
        if (err != nullptr) e.message = err;
        sqlite3_free(err);
        return std::unexpected(failed(std::move(e)));
    }
    return {};
}

DbResult<std::int64_t> Connection::execute(std::string_view sql, const Params& params) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = bind_all(db_, st->get(), params); !b) return std::unexpected(b.error());
    int rc;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(failed(last_error(db_, rc)));
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

DbResult<void> Connection::for_each_row(std::string_view sql, const Params& params,
                                        const std::function<DbResult<bool>(const Row&)>& fn) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = bind_all(db_, st->get(), params); !b) return std::unexpected(b.error());
    const Row row(st->get());
    while (true) {
        const int rc = sqlite3_step(st->get());
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return std::unexpected(failed(last_error(db_, rc)));
        row.next_row();
        auto more = fn(row);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
    }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

}  // namespace veltrano::db
