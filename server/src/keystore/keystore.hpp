#pragma once
// The key store `keystore.db`: a plain SQLite file holding the organisation
// row, the user accounts with their wrapped copies of the data key and their
// two-factor state, the hash-chained login audit and the lock-out counters.
// One connection, owned by `ServerState`, used only under the server's one
// lock: every function of the key store expects the caller to hold it. The
// data key is never stored here in the clear.
//
// This header has the file, its error, and what the server keeps in memory
// of it; what it offers is declared by subject: the organisation row
// (keystore/organisation.hpp), accounts with set-up, login and recovery
// (keystore/accounts.hpp), two-factor state (keystore/two_factor.hpp), the
// login trail with its lock-outs (keystore/login_trail.hpp); backups and the
// organisation's key pairs have theirs (keystore/backup.hpp,
// keystore/orgidentity.hpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/list_head.hpp"
#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"
#include "keystore/keywrap.hpp"

namespace veltrano::keystore {

// The key-store error with its display texts.
struct KeystoreError {
    enum class Kind { Db, Crypto, UnknownOrInactiveUser, EmailExists, AlreadySetUp, NotSetUp, TotpRequired, TotpInvalid };
    Kind kind;
    std::string detail;  // Db: the database text; Crypto: the crypto error's text
    int code = 0;        // Db: SQLite's extended result code

    std::string text() const;
    bool disk_full() const { return kind == Kind::Db && db::is_disk_full(code); }
    static KeystoreError db(const db::DbError& e) { return {Kind::Db, e.message, e.code}; }
    static KeystoreError crypto(const KeystoreCryptoError& e) { return {Kind::Crypto, e.text()}; }
    static KeystoreError of(Kind k) { return {k, {}}; }
};

template <class T>
using KsResult = std::expected<T, KeystoreError>;

// A database failure as a KsResult's error.
inline std::unexpected<KeystoreError> db_fail(const db::DbError& e) { return std::unexpected(KeystoreError::db(e)); }
// A refusal of the given kind as a KsResult's error.
inline std::unexpected<KeystoreError> fail(KeystoreError::Kind kind) { return std::unexpected(KeystoreError::of(kind)); }

// The organisation row as the status route and the role guards read it.
struct OrgSummary {
    bool exists = false;
    std::optional<std::string> name;
    std::optional<std::string> org_type;
};

// An account's role and whether it is active, as the role guards read them;
// no role: no such account.
struct UserStanding {
    std::optional<std::string> role;
    bool active = false;
};

// One entry of the login audit, as listed.
struct LoginAuditEntry {
    std::string id;
    std::string email;
    std::string event;
    std::optional<std::string> detail;
    std::string at;
};
using LoginAuditRow = LoginAuditEntry;

class Keystore {
public:
    explicit Keystore(db::Connection conn) : conn_(std::move(conn)), opened_at_(steady_now()) {}
    db::Connection& conn() { return conn_; }

    // The organisation row once read. This server is the only writer of the
    // file and writes the row only at set-up, which forgets it; a restore
    // opens a new key store. So the copy stays true and saves a read on every
    // status call and side check.
    const std::optional<OrgSummary>& cached_org() const { return org_; }
    void remember_org(OrgSummary org) { org_ = std::move(org); }
    void forget_org() { org_.reset(); }

    // Roles and active flags once read, by the e-mail as asked (the column
    // matches without regard to case, so each spelling keeps its own copy of
    // the same answer). Every write to the accounts forgets them all.
    const UserStanding* cached_user(std::string_view email) const;
    void remember_user(std::string_view email, UserStanding standing);
    void forget_users() { users_.clear(); }

    // The newest login-audit entries as last listed, with the limit they were
    // listed with. Entries are only ever added, through this server, and each
    // addition forgets the copy, so it answers any smaller limit (any limit
    // once it holds the whole table) exactly as the file would.
    const ListHead<LoginAuditEntry>* cached_login_audit(std::int64_t limit) const {
        return login_audit_ && login_audit_->answers(limit) ? &*login_audit_ : nullptr;
    }
    void remember_login_audit(std::vector<LoginAuditEntry> entries, std::int64_t limit) {
        login_audit_ = ListHead<LoginAuditEntry>{std::move(entries), limit};
    }
    void forget_login_audit() { login_audit_.reset(); }

    // Two-factor steps already used, per account: a code is accepted at most
    // once per 30-second step. Kept in memory only; a restart forgets them,
    // which reopens at most the current window of 90 seconds.
    std::optional<std::uint64_t> last_totp_step(std::string_view email) const;
    void record_totp_step(std::string_view email, std::uint64_t step);

    // Failed login attempts the file could not take (a full disk), by
    // lock-out counter (login_trail.cpp names them): they lock as stored
    // ones do, on the monotonic clock, and go into the file with the next
    // count it takes. Kept in memory only; a restart forgets them.
    struct UnwrittenFailures {
        std::int64_t count = 0;
        std::optional<SteadyTime> locked_until;
    };
    std::map<std::string, UnwrittenFailures, std::less<>>& unwritten_failures() { return unwritten_failures_; }
    // The lock-outs this key store has set or read since it was opened, by
    // counter table and key value: the `locked_until` stored for each (the
    // wall time, which holds across a restart) and when it ends by the
    // monotonic clock, by which it is measured while the server runs, so
    // that a step of the wall clock neither ends it early nor lengthens it.
    struct RunningLock {
        std::string locked_until;
        SteadyTime ends;
    };
    const RunningLock* running_lock(std::string_view table, std::string_view key) const;
    // Also forgets the locks that have ended.
    void remember_lock(std::string_view table, std::string_view key, RunningLock lock);
    void forget_lock(std::string_view table, std::string_view key);
    SteadyTime opened_at() const { return opened_at_; }

private:
    db::Connection conn_;
    std::optional<OrgSummary> org_;
    std::map<std::string, UserStanding, std::less<>> users_;
    std::optional<ListHead<LoginAuditEntry>> login_audit_;
    std::map<std::string, std::uint64_t> totp_steps_;  // by e-mail, ASCII letters in lower case
    std::map<std::string, UnwrittenFailures, std::less<>> unwritten_failures_;
    std::map<std::string, RunningLock> locks_;  // by table name, a line break, key value
    SteadyTime opened_at_;
};

// Opens or creates the file and brings its schema up to date; a failed
// migration closes the connection again.
KsResult<Keystore> open_keystore(const std::filesystem::path& path);

// Idempotent; runs at every open. Adds missing columns and chains login-audit
// rows that have no place in the chain yet.
KsResult<void> migrate_keystore_schema(Keystore& ks);

}  // namespace veltrano::keystore
