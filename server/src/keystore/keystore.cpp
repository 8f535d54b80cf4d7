/*
 * Opens the SQLite key store, brings its tables and login-audit chain up to date, and answers
 * questions about the organisation row and the accounts. Opening runs the schema script, then the
 * column additions, then the chaining of old audit rows, since each step relies on the one before.
 * Organisation and account standing are answered from copies held in `Keystore` once read, so code
 * that writes those rows has to call `forget_org` or `forget_users` afterwards. The same object
 * keeps used two-factor steps and running lock-outs in memory.
 */
#include "keystore/keystore.hpp"

#include <array>
#include <utility>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

#include "keystore/accounts.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/organisation.hpp"
#include "keystore/transaction.hpp"

namespace veltrano::keystore {

// Only `Db` puts a prefix before `detail`; `Crypto` passes on the text its own error type already
// worded. The return after the switch serves a `kind` outside the enum's values.
std::string KeystoreError::text() const {
    switch (kind) {
        case Kind::Db: return "Schlüsselspeicher-Fehler: " + detail;
        case Kind::Crypto: return detail;
        case Kind::UnknownOrInactiveUser: return "unbekannter oder deaktivierter Nutzer";
        case Kind::EmailExists: return "diese E-Mail existiert bereits";
        case Kind::AlreadySetUp: return "Organisation ist bereits eingerichtet";
        case Kind::NotSetUp: return "Organisation ist noch nicht eingerichtet";
        case Kind::TotpRequired: return "Zwei-Faktor-Code erforderlich";
        case Kind::TotpInvalid: return "Zwei-Faktor-Code ungültig";
    }
    return detail;
}

// The key is lower-cased here and in `record_totp_step`, so a code used under one spelling of the
// e-mail also counts as used under another. No value means no step has been recorded since this
// object was made.
std::optional<std::uint64_t> Keystore::last_totp_step(std::string_view email) const {
    const auto it = totp_steps_.find(ascii_lower(email));
    if (it == totp_steps_.end()) return std::nullopt;
    return it->second;
}

// Stores the step as given, without comparing it with the one already held.
void Keystore::record_totp_step(std::string_view email, std::uint64_t step) { totp_steps_[ascii_lower(email)] = step; }

namespace {
// Table names hold no line break, so the first one ends the name.
std::string lock_slot(std::string_view table, std::string_view key) {
    std::string slot(table);
    slot += '\n';
    slot += key;
    return slot;
}
}  // namespace

// The pointer leads into `locks_` and holds only until that entry is erased. An ended lock can
// still be returned, because only `remember_lock` sweeps them out, so the caller has to compare
// `ends` with the current time.
const Keystore::RunningLock* Keystore::running_lock(std::string_view table, std::string_view key) const {
    const auto it = locks_.find(lock_slot(table, key));
    return it == locks_.end() ? nullptr : &it->second;
}

void Keystore::remember_lock(std::string_view table, std::string_view key, RunningLock lock) {
    const SteadyTime t = steady_now();
    // Sweeping on each insertion keeps the map from collecting old locks. A lock ending exactly at
    // `t` counts as ended. The new lock goes in after the sweep and so is stored whatever its own
    // end.
    std::erase_if(locks_, [&](const auto& entry) { return entry.second.ends <= t; });
    locks_.insert_or_assign(lock_slot(table, key), std::move(lock));
}

void Keystore::forget_lock(std::string_view table, std::string_view key) { locks_.erase(lock_slot(table, key)); }

namespace {

// `IF NOT EXISTS` leaves a table that is already there as it is, so a new column written only here
// would not reach existing files; it also needs an entry among the added columns. The check on
// `org.id` allows a single organisation row. `seq` and `hash` may be NULL, which marks an audit
// row as not chained yet.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS org (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    org_id TEXT NOT NULL,
    name TEXT NOT NULL,
    org_type TEXT NOT NULL,
    recovery_wrapped_dek TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    display_name TEXT NOT NULL,
    role TEXT NOT NULL,
    wrapped_dek TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS login_audit (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    event TEXT NOT NULL,
    detail TEXT,
    at TEXT NOT NULL,
    seq INTEGER,
    hash TEXT
);
CREATE INDEX IF NOT EXISTS idx_login_audit_at ON login_audit(at);
CREATE TABLE IF NOT EXISTS login_lockouts (
    key TEXT PRIMARY KEY,
    failures INTEGER NOT NULL DEFAULT 0,
    locked_until TEXT
);
CREATE TABLE IF NOT EXISTS login_lockouts_by_ip (
    ip TEXT PRIMARY KEY,
    failures INTEGER NOT NULL DEFAULT 0,
    locked_until TEXT
);
)sql";

// Files written by older servers lack these; on a current file each addition
// fails harmlessly because the column exists.
constexpr std::string_view kAddedColumns[] = {
    "ALTER TABLE users ADD COLUMN totp_secret TEXT",
    "ALTER TABLE users ADD COLUMN totp_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE login_audit ADD COLUMN seq INTEGER",
    "ALTER TABLE login_audit ADD COLUMN hash TEXT",
};

struct ChainHead {
    std::int64_t seq = 0;
    std::string hash;
};

// Finds the point where the chain continues: the row with the highest `seq`, passing over rows
// without one. With no chained row the head is number 0 with the genesis hash, so the first row
// linked to it gets number 1.
db::DbResult<ChainHead> read_chain_head(db::Connection& conn) {
    auto head = conn.query_opt<ChainHead>(
        "SELECT seq, hash FROM login_audit WHERE seq IS NOT NULL ORDER BY seq DESC LIMIT 1", {},
        [](const db::Row& row) -> db::DbResult<ChainHead> {
            auto seq = row.i64(0);
            if (!seq) return std::unexpected(seq.error());
            auto hash = row.text(1);
            if (!hash) return std::unexpected(hash.error());
            return ChainHead{*seq, std::move(*hash)};
        });
    if (!head) return std::unexpected(head.error());
    if (!*head) return ChainHead{0, std::string(kAuditChainGenesis)};
    return std::move(**head);
}

// Rows of an older file join the chain after its current head, in (at, id)
// order. All of them or none: a failure part-way leaves no half-numbered
// trail behind.
db::DbResult<void> backfill_login_audit_chain(db::Connection& conn) {
    // Counting first spares the usual open, where each row is already chained, a write
    // transaction.
    auto unchained = conn.query_one<std::int64_t>("SELECT COUNT(*) FROM login_audit WHERE seq IS NULL", {},
                                                  [](const db::Row& row) { return row.i64(0); });
    if (!unchained) return std::unexpected(unchained.error());
    if (*unchained == 0) return {};

    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // The rows are read completely before the first update, so the updates cannot disturb the
    // selection on `seq IS NULL`.
    auto rows = conn.query<LoginAuditEntry>(
        "SELECT id, email, event, detail, at FROM login_audit WHERE seq IS NULL ORDER BY at ASC, id ASC", {},
        read_login_audit_entry);
    if (!rows) return std::unexpected(rows.error());
    auto head = read_chain_head(conn);
    if (!head) return std::unexpected(head.error());

    std::int64_t seq = head->seq;
    std::string previous = std::move(head->hash);
    // Each row is hashed over its predecessor's hash. With a head at 7 and two rows waiting, the
    // first becomes 8 on the head's hash and the second 9 on the hash of row 8. The order of the
    // rows therefore decides the hashes.
    for (const auto& row : *rows) {
        ++seq;
        // The `id` is not among the hashed values; it settles the order of rows with equal `at`
        // and finds the row to update.
        std::string hash = audit_chain_hash(previous, seq, {row.email, row.event, row.detail, row.at});
        auto r = conn.execute("UPDATE login_audit SET seq = ?1, hash = ?2 WHERE id = ?3", {seq, hash, row.id});
        if (!r) return std::unexpected(r.error());
        previous = std::move(hash);
    }
    return tx->commit();
}

}  // namespace

// The tables must exist before columns can be added, and the backfill needs `seq` and `hash` in
// place.
KsResult<void> migrate_keystore_schema(Keystore& ks) {
    db::Connection& conn = ks.conn();
    if (auto r = conn.execute_script(kSchema); !r) return db_fail(r.error());
    // Each addition runs as a script of its own, so one that fails because its column exists does
    // not stop the next.
    for (const auto sql : kAddedColumns) (void)conn.execute_script(sql);
    if (auto r = backfill_login_audit_chain(conn); !r) return db_fail(r.error());
    (void)conn.execute_script("ALTER TABLE org ADD COLUMN relay_url_override TEXT");
    return {};
}

KsResult<Keystore> open_keystore(const std::filesystem::path& path) {
    auto conn = db::Connection::open(path);
    if (!conn) return db_fail(conn.error());
    Keystore ks(std::move(*conn));
    // On failure `ks` goes out of scope here and closes the connection.
    if (auto r = migrate_keystore_schema(ks); !r) return std::unexpected(r.error());
    return ks;
}

// Answers from the copy if there is one. "No organisation yet" is remembered as well, so set-up
// has to call `forget_org` or the server would go on reporting an empty store. A failed read is
// not remembered.
KsResult<OrgSummary> org_summary(Keystore& ks) {
    if (const auto& cached = ks.cached_org()) return *cached;
    // Three scalar subqueries give exactly one row even when `org` is empty: a count of 0 and two
    // NULLs. That is why `query_one` fits here.
    auto read = ks.conn().query_one<OrgSummary>(
        "SELECT (SELECT count(*) FROM org), (SELECT name FROM org WHERE id = 1), "
        "(SELECT org_type FROM org WHERE id = 1)",
        {}, [](const db::Row& row) -> db::DbResult<OrgSummary> {
            auto n = row.i64(0);
            if (!n) return std::unexpected(n.error());
            auto name = row.opt_text(1);
            if (!name) return std::unexpected(name.error());
            auto type = row.opt_text(2);
            if (!type) return std::unexpected(type.error());
            return OrgSummary{*n > 0, std::move(*name), std::move(*type)};
        });
    if (!read) return db_fail(read.error());
    ks.remember_org(*read);
    return std::move(*read);
}

// Yields whether the organisation row exists, not a number.
KsResult<bool> org_count(Keystore& ks) {
    auto org = org_summary(ks);
    if (!org) return std::unexpected(org.error());
    return org->exists;
}

// Empty without an error when there is no organisation row.
KsResult<std::optional<std::string>> org_name(Keystore& ks) {
    auto org = org_summary(ks);
    if (!org) return std::unexpected(org.error());
    return org->name;
}

KsResult<std::optional<std::string>> org_type(Keystore& ks) {
    auto org = org_summary(ks);
    if (!org) return std::unexpected(org.error());
    return org->org_type;
}

// The pointer holds until the map drops the entry, which `remember_user` may do when it clears the
// map, so copy the standing before calling that.
const UserStanding* Keystore::cached_user(std::string_view email) const {
    auto found = users_.find(email);
    return found == users_.end() ? nullptr : &found->second;
}

void Keystore::remember_user(std::string_view email, UserStanding standing) {
    // E-mails asked for come from sessions and request bodies; a bound keeps
    // a caller trying many unknown ones from growing the map.
    constexpr std::size_t kMaxRemembered = 256;
    // The whole map is dropped at 256 entries, even if this e-mail is already in it, and filling
    // starts again with one. That costs only fresh reads.
    if (users_.size() >= kMaxRemembered) users_.clear();
    users_.insert_or_assign(std::string(email), std::move(standing));
}

namespace {

// Shared by `user_role` and `user_is_active`, so asking both about one account takes one query.
KsResult<UserStanding> user_standing(Keystore& ks, std::string_view email) {
    if (const UserStanding* cached = ks.cached_user(email)) return *cached;
    auto v = ks.conn().query_opt<UserStanding>(
        "SELECT role, is_active FROM users WHERE email = ?1", {email}, [](const db::Row& row) -> db::DbResult<UserStanding> {
            auto role = row.text(0);
            if (!role) return std::unexpected(role.error());
            auto active = row.flag(1);
            if (!active) return std::unexpected(active.error());
            return UserStanding{std::move(*role), *active};
        });
    if (!v) return db_fail(v.error());
    // An unknown e-mail becomes a standing with no role and not active, and this too is
    // remembered. Creating an account must therefore forget the users, or it would stay unknown
    // under a spelling asked for earlier.
    UserStanding standing = v->value_or(UserStanding{});
    ks.remember_user(email, standing);
    return standing;
}

}  // namespace

KsResult<std::optional<std::string>> user_role(Keystore& ks, std::string_view email) {
    auto standing = user_standing(ks, email);
    if (!standing) return std::unexpected(standing.error());
    return std::move(standing->role);
}

// Returns the e-mail as spelled in the table, since the column matches without regard to ASCII
// case. It reads the file each time because the remembered standing does not hold the spelling.
KsResult<std::optional<std::string>> account_email(Keystore& ks, std::string_view email) {
    auto stored = ks.conn().query_opt<std::string>("SELECT email FROM users WHERE email = ?1", {email},
                                                   [](const db::Row& row) { return row.text(0); });
    if (!stored) return db_fail(stored.error());
    return std::move(*stored);
}

// False for an unknown account as well as for a deactivated one.
KsResult<bool> user_is_active(Keystore& ks, std::string_view email) {
    auto standing = user_standing(ks, email);
    if (!standing) return std::unexpected(standing.error());
    return standing->active;
}

// Reads by position, so it fits only a SELECT with the column order of `list_users`. The first
// column that cannot be read fails the entry.
db::DbResult<UserListEntry> read_user_list_entry(const db::Row& row) {
    UserListEntry e;
    // Positions 4 and 5 are missing because they are flags, read separately below.
    const std::array<std::pair<int, std::string*>, 5> texts{
        {{0, &e.id}, {1, &e.email}, {2, &e.display_name}, {3, &e.role}, {6, &e.created_at}}};
    for (const auto& [idx, field] : texts) {
        auto v = row.text(idx);
        if (!v) return std::unexpected(v.error());
        *field = std::move(*v);
    }
    auto active = row.flag(4);
    if (!active) return std::unexpected(active.error());
    auto totp = row.flag(5);
    if (!totp) return std::unexpected(totp.error());
    e.is_active = *active;
    e.totp_enabled = *totp;
    return e;
}

KsResult<std::vector<UserListEntry>> list_users(Keystore& ks) {
    auto rows = ks.conn().query<UserListEntry>(
        "SELECT id, email, display_name, role, is_active, totp_enabled, created_at FROM users ORDER BY created_at ASC", {},
        read_user_list_entry);
    if (!rows) return db_fail(rows.error());
    return std::move(*rows);
}

// The outer optional is empty without an organisation row, the inner one when the column is NULL;
// both come back as "no override".
KsResult<std::optional<std::string>> get_relay_url_override(Keystore& ks) {
    auto v = ks.conn().query_opt<std::optional<std::string>>("SELECT relay_url_override FROM org WHERE id = 1", {},
                                                             [](const db::Row& row) { return row.opt_text(0); });
    if (!v) return db_fail(v.error());
    if (!*v) return std::optional<std::string>{};
    return std::move(**v);
}

// Stores a tidied value: "  relay/path//  " becomes "relay/path". No value, blank text or slashes
// alone are stored as NULL, which removes the override.
KsResult<void> set_relay_url_override(Keystore& ks, const std::optional<std::string>& value) {
    std::optional<std::string> stored;
    if (value) {
        std::string_view v = trim_unicode_white_space(*value);
        while (!v.empty() && v.back() == '/') v.remove_suffix(1);
        if (!v.empty()) stored = std::string(v);
    }
    // Without an organisation row the update touches nothing and still succeeds. The remembered
    // `OrgSummary` does not hold this column, so it need not be forgotten.
    if (auto r = ks.conn().execute("UPDATE org SET relay_url_override = ?1 WHERE id = 1", {stored}); !r) {
        return db_fail(r.error());
    }
    return {};
}

}  // namespace veltrano::keystore
