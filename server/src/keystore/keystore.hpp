#pragma once
// The key store `keystore.db`: a plain SQLite file holding the organisation
// row, the user accounts with their wrapped copies of the data key and their
// two-factor state, the hash-chained login audit and the lock-out counters.
// One connection, owned by `ServerState`, used only under the server's one
// lock: every function here expects the caller to hold it. The data key is
// never stored here in the clear.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/list_head.hpp"
#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"
#include "keystore/audit_chain.hpp"
#include "keystore/datadb.hpp"
#include "keystore/keywrap.hpp"
#include "keystore/orgidentity.hpp"

namespace veltrano::keystore {

// The key-store error with its display texts.
struct KeystoreError {
    enum class Kind { Db, Crypto, UnknownOrInactiveUser, EmailExists, AlreadySetUp, NotSetUp, TotpRequired, TotpInvalid };
    Kind kind;
    std::string detail;  // Db: the database text; Crypto: the crypto error's text

    std::string text() const;
    static KeystoreError db(const db::DbError& e) { return {Kind::Db, e.message}; }
    static KeystoreError crypto(const KeystoreCryptoError& e) { return {Kind::Crypto, e.text()}; }
    static KeystoreError of(Kind k) { return {k, {}}; }
};

template <class T>
using KsResult = std::expected<T, KeystoreError>;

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
    explicit Keystore(db::Connection conn) : conn_(std::move(conn)) {}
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

private:
    db::Connection conn_;
    std::optional<OrgSummary> org_;
    std::map<std::string, UserStanding, std::less<>> users_;
    std::optional<ListHead<LoginAuditEntry>> login_audit_;
    std::map<std::string, std::uint64_t> totp_steps_;  // by e-mail, ASCII letters in lower case
};

// ---- File, schema, organisation row and user list

// Opens or creates the file and brings its schema up to date; a failed
// migration closes the connection again.
KsResult<Keystore> open_keystore(const std::filesystem::path& path);

// Idempotent; runs at every open. Adds missing columns and chains login-audit
// rows that have no place in the chain yet.
KsResult<void> migrate_keystore_schema(Keystore& ks);

KsResult<OrgSummary> org_summary(Keystore& ks);
// Whether the organisation is set up (the `org` table has a row).
KsResult<bool> org_count(Keystore& ks);
KsResult<std::optional<std::string>> org_name(Keystore& ks);
KsResult<std::optional<std::string>> org_type(Keystore& ks);

// Role of the account with that e-mail (ASCII case ignored), active or not.
KsResult<std::optional<std::string>> user_role(Keystore& ks, std::string_view email);
// Whether the account exists and is active (NOCASE match); false without a row.
KsResult<bool> user_is_active(Keystore& ks, std::string_view email);

struct UserListEntry {
    std::string id;
    std::string email;
    std::string display_name;
    std::string role;
    bool is_active = false;
    bool totp_enabled = false;
    std::string created_at;
};
using UserRow = UserListEntry;

// Columns 0-3 and 6 as texts, 4 and 5 as flags.
db::DbResult<UserListEntry> read_user_list_entry(const db::Row& row);

// Every account, deactivated ones too, oldest first.
KsResult<std::vector<UserListEntry>> list_users(Keystore& ks);

KsResult<std::optional<std::string>> get_relay_url_override(Keystore& ks);
// Trims white space, drops trailing "/" and stores NULL when nothing is left.
// Before set-up nothing changes and nothing fails.
KsResult<void> set_relay_url_override(Keystore& ks, const std::optional<std::string>& value);

// ---- Set-up, users, login and recovery

struct SetupResult {
    DataKey dek;
    std::string recovery_code;  // shown once; stored nowhere
    db::Connection data_db;
    OrgIdentity identity;
};

struct SetupError {
    std::variant<KeystoreError, DataDbOpenError, OrgIdentityError> error;

    std::string text() const;
    bool already_set_up() const;
};

// The keys of a new organisation: a fresh data key, wrapped with the first
// administrator's password and with a fresh recovery secret, and that secret
// as the code to show once. The derivations take a while and touch no shared
// state, so set-up makes them without the server's lock.
struct SetupKeys {
    DataKey dek;
    WrappedKey user_wrapped;
    std::string recovery_wrapped;
    std::string recovery_code;
};
KsResult<SetupKeys> make_setup_keys(std::string_view password);

// Creates the organisation and its first administrator. The organisation row
// and the account are written in one transaction that commits only after
// `data_db_path` has been created (or opened) under the new data key and the
// identity stored in it. Any failure leaves the key store as it was and
// removes a `data.db` that this call created, so set-up can be repeated. An
// existing non-empty `data.db` is never removed.
std::expected<SetupResult, SetupError> setup_organisation(Keystore& ks, const std::filesystem::path& data_db_path,
                                                          std::string_view name, std::string_view org_type,
                                                          std::string_view email, std::string_view display_name,
                                                          std::string_view password);
// The same with keys made beforehand; it checks again that no organisation
// exists, so keys made for a set-up that another one overtook are refused
// with `AlreadySetUp`.
std::expected<SetupResult, SetupError> setup_organisation_with_keys(Keystore& ks,
                                                                    const std::filesystem::path& data_db_path,
                                                                    std::string_view name, std::string_view org_type,
                                                                    std::string_view email,
                                                                    std::string_view display_name, SetupKeys keys);

KsResult<void> add_user(Keystore& ks, const DataKey& dek, std::string_view email, std::string_view display_name,
                        std::string_view role, std::string_view password);
// The insert of `add_user` alone, for a data key that was wrapped with the
// password beforehand, without the server's lock.
KsResult<void> add_user_wrapped(Keystore& ks, std::string_view email, std::string_view display_name,
                                std::string_view role, const WrappedKey& wrapped);

// The password is tried before the two-factor state, so `TotpRequired` and
// `TotpInvalid` only ever answer a correct password. A code of a step that
// was already accepted for the account is refused.
KsResult<DataKey> login_unlock(Keystore& ks, std::string_view email, std::string_view password,
                               std::optional<std::string_view> code);

// The same login in its three steps, so that the password's key derivation
// can run without the server's lock: read the account under the lock, derive
// without it (`unwrap_dek_with_password`), then, under the lock again, check
// that the account is unchanged and still active and try the code.
struct LoginAccount {
    std::string email;  // as stored, whatever case the login typed
    std::string wrapped_dek;
    std::optional<std::string> totp_secret;
    bool totp_enabled = false;

    bool operator==(const LoginAccount&) const = default;
};
// The active account with this e-mail (ASCII case ignored); none without one.
KsResult<std::optional<LoginAccount>> read_login_account(Keystore& ks, std::string_view email);
// After the password unwrapped `dek` from `account`: `UnknownOrInactiveUser`
// when the account changed or went inactive since it was read, then the
// two-factor step as in `login_unlock`.
KsResult<void> finish_login(Keystore& ks, std::string_view email, const LoginAccount& account, const DataKey& dek,
                            std::optional<std::string_view> code);
// The recovery-wrapped data key as stored; `NotSetUp` without one.
KsResult<std::string> read_recovery_wrapped(Keystore& ks);
// The recovery code's unwrapping alone, without the key store.
KsResult<DataKey> unwrap_with_recovery_code(std::string_view stored_wrapped, std::string_view code);

// Password re-check of an active account; the key is wiped at once.
KsResult<bool> unwrap_user_dek(Keystore& ks, std::string_view email, std::string_view password);

KsResult<DataKey> recover_with_code(Keystore& ks, std::string_view code);

// Switches an account on or off; answers the number of rows changed.
KsResult<std::int64_t> set_user_active(Keystore& ks, std::string_view email, bool active);

// ---- Two-factor state

struct TotpState {
    std::optional<std::string> secret_hex;  // lower-case hex
    bool enabled = false;
};

// Stores a new secret (hex of either case) encrypted under the data key and
// switches the codes off until `enable_totp`. An empty secret is refused.
KsResult<void> store_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email, std::string_view secret_hex);
KsResult<void> enable_totp(Keystore& ks, std::string_view email);
// Clears the secret and switches the codes off; answers the rows changed.
KsResult<std::int64_t> disable_totp(Keystore& ks, std::string_view email);
KsResult<TotpState> load_totp_state(Keystore& ks, const DataKey& dek, std::string_view email);

// Replaces a secret stored in the clear (non-empty even-length hex without
// the "v1:" prefix) by its encrypted form and answers its lower-case hex;
// none, without writing, for anything else.
KsResult<std::optional<std::string>> migrate_plain_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email,
                                                               std::string_view stored);

// Checks a code for the account at `now_seconds` and, when it matches a step
// not yet used by this account, records that step and answers true. For
// every route that checks a code (login, enabling).
bool accept_totp_code(Keystore& ks, std::string_view email, std::span<const std::uint8_t> secret, std::string_view code,
                      std::uint64_t now_seconds);

// ---- Login audit


// id, email, event, detail (nullable), at.
db::DbResult<LoginAuditEntry> read_login_audit_entry(const db::Row& row);
// seq, hash, then email, event, detail, at as the chain fields.
db::DbResult<AuditChainRow> read_login_audit_chain_row(const db::Row& row);

KsResult<void> append_login_audit(Keystore& ks, std::string_view email, std::string_view event,
                                  const std::optional<std::string>& detail);
// Newest first; a negative limit means no limit.
KsResult<std::vector<LoginAuditEntry>> list_login_audit(Keystore& ks, std::int64_t limit);
KsResult<ChainCheckResult> verify_login_audit_chain(Keystore& ks);

// ---- Lock-outs

// The two counter tables. The table and key-column names go into the
// statement text, so they are fixed here and never come from a request.
enum class LockoutTable { ByKey, ByIp };

inline constexpr std::uint32_t kMaxLoginFailures = 10;
inline constexpr std::int64_t kLockMinutes = 15;
// The per-key counter of the recovery route, apart from every login key.
inline constexpr std::string_view kRecoveryLockKey = "__recover__";

KsResult<void> register_login_failure(Keystore& ks, LockoutTable table, std::string_view key_value,
                                      std::uint32_t max_failures, std::int64_t lock_minutes);
// Present only while the key is locked.
KsResult<std::optional<std::chrono::nanoseconds>> lockout_remaining(Keystore& ks, LockoutTable table,
                                                                    std::string_view key_value);

struct LoginLock {
    bool locked = false;
    std::int64_t retry_after_seconds = 0;  // whole seconds, at least 1 while locked
};

// The check before a password or code is tried: locked while either the key
// or the client address is locked, naming the later end. When the counters
// cannot be read the answer is locked for the full lock time, so that a
// failing database never opens the way for unlimited guesses.
LoginLock check_login_lock(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a failed attempt: counts it for the key and for the address.
KsResult<void> register_failed_attempt(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a success: both counters start again.
KsResult<void> reset_login_failures(Keystore& ks, std::string_view key_value, std::string_view ip);
// After a success: both counters start again and `event` joins the login
// trail, in one transaction.
KsResult<void> record_login_success(Keystore& ks, std::string_view key_value, std::string_view ip,
                                    std::string_view email, std::string_view event);

// A guess is counted before its secret is checked, so that a key store that
// cannot be written never lets a guess through uncounted: one transaction
// counts the failure for the key and the address. The check that follows
// only has to undo it (a success resets the counters; a step that counts
// nothing withdraws the attempt).
struct CountedAttempt {
    std::optional<std::string> key_locked_before;  // locked_until of each row before the count
    std::optional<std::string> ip_locked_before;
    std::string key_value;
    std::string ip;
};
KsResult<CountedAttempt> count_attempt(Keystore& ks, std::string_view key_value, std::string_view ip);
// Takes one failure off both counters again; attempts counted meanwhile stay.
KsResult<void> withdraw_attempt(Keystore& ks, const CountedAttempt& attempt);

// The login key of an e-mail: trimmed and in lower case.
std::string login_lock_key(std::string_view email);

}  // namespace veltrano::keystore
