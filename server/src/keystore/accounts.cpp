// Set-up, accounts, login and recovery on the key store.
#include <system_error>

#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "keystore/organisation.hpp"
#include "keystore/totp.hpp"
#include "keystore/transaction.hpp"
#include "keystore/two_factor.hpp"

namespace veltrano::keystore {

// The visitor is generic, so every alternative of the variant must offer text(); adding one
// without it fails to compile here, and likewise in disk_full().
std::string SetupError::text() const {
    return std::visit([](const auto& e) { return e.text(); }, error);
}

bool SetupError::disk_full() const {
    return std::visit([](const auto& e) { return e.disk_full(); }, error);
}

// get_if gives null when the variant holds a data.db or identity error, so those answer false and
// only the key store's own refusal counts.
bool SetupError::already_set_up() const {
    const auto* ks = std::get_if<KeystoreError>(&error);
    return ks != nullptr && ks->kind == KeystoreError::Kind::AlreadySetUp;
}

namespace {

using Kind = KeystoreError::Kind;

std::unexpected<KeystoreError> crypto_error(const KeystoreCryptoError& e) {
    return std::unexpected(KeystoreError::crypto(e));
}

// A clock set before 1970 is clamped to 0. Cast directly, -1 would become 18446744073709551615, a
// time far in the future for the code check.
std::uint64_t unix_seconds_now() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A data.db left by a failed set-up would be keyed under a data key that
// nobody holds; remove it with its journal.
void remove_created_data_db(const std::filesystem::path& path) {
    // Errors of both removals are dropped: the caller is already returning the failure that led
    // here, and a file or journal that does not exist needs no removal.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(std::filesystem::path(path.string() + "-journal"), ec);
}

bool is_absent_or_empty(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A missing file is looked for before ec is, because status may report the absence through ec
    // as well.
    if (status.type() == std::filesystem::file_type::not_found) return true;
    // Whatever cannot be examined or is not a regular file counts as occupied, so that the
    // clean-up after a failed set-up leaves it alone.
    if (ec || status.type() != std::filesystem::file_type::regular) return false;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size == 0;
}

}  // namespace

// Works in memory only, so a failure at either wrapping leaves nothing to take back. Both
// wrappings hold the same data key, which is why the password and the recovery code later open the
// same data.
KsResult<SetupKeys> make_setup_keys(std::string_view password) {
    DataKey dek = DataKey::random();
    auto user_wrapped = wrap_dek_with_password(password, dek);
    if (!user_wrapped) return crypto_error(user_wrapped.error());
    const RecoverySecret recovery = RecoverySecret::random();
    auto wrapped = wrap_dek_with_recovery(recovery, dek);
    if (!wrapped) return crypto_error(wrapped.error());
    // The code is made from the very secret that wrapped the key above; a newly drawn secret here
    // would give a code that opens nothing.
    return SetupKeys{std::move(dek), std::move(*user_wrapped), format_wrapped_key(*wrapped),
                     generate_recovery_code(recovery)};
}

std::expected<SetupResult, SetupError> setup_organisation(Keystore& ks, const std::filesystem::path& data_db_path,
                                                          std::string_view name, std::string_view org_type,
                                                          std::string_view email, std::string_view display_name,
                                                          std::string_view password) {
    // Asked before the keys are made, so that a repeated set-up is refused without paying for the
    // key derivations.
    auto already = org_count(ks);
    if (!already) return std::unexpected(SetupError{already.error()});
    if (*already) return std::unexpected(SetupError{KeystoreError::of(Kind::AlreadySetUp)});
    auto keys = make_setup_keys(password);
    if (!keys) return std::unexpected(SetupError{keys.error()});
    return setup_organisation_with_keys(ks, data_db_path, name, org_type, email, display_name, std::move(*keys));
}

std::expected<SetupResult, SetupError> setup_organisation_with_keys(Keystore& ks,
                                                                    const std::filesystem::path& data_db_path,
                                                                    std::string_view name, std::string_view org_type,
                                                                    std::string_view email,
                                                                    std::string_view display_name, SetupKeys keys) {
    auto ks_fail = [](KeystoreError e) { return std::unexpected(SetupError{std::move(e)}); };

    auto already = org_count(ks);
    if (!already) return ks_fail(already.error());
    if (*already) return ks_fail(KeystoreError::of(Kind::AlreadySetUp));

    // The data key and the recovery code are moved out because they end up in the result. The two
    // wrapped forms are only referred to; they live in the by-value parameter until the function
    // returns.
    DataKey dek = std::move(keys.dek);
    const WrappedKey& user_wrapped = keys.user_wrapped;
    const std::string& recovery_wrapped = keys.recovery_wrapped;
    std::string recovery_code = std::move(keys.recovery_code);
    // Taken once, so that the organisation and its first account carry the same creation time.
    const std::string created_at = rfc3339(now());

    db::Connection& conn = ks.conn();
    // Whether the rows below commit or not, the copy read before is stale.
    struct ForgetOrg {
        Keystore& ks;
        // Declared before the transaction and therefore destroyed after it: the remembered
        // organisation and users are dropped once the transaction has ended, on every way out of
        // the function. Declared after it, they would be dropped while the outcome was still open.
        ~ForgetOrg() {
            ks.forget_org();
            ks.forget_users();
        }
    } forget{ks};
    auto tx = Transaction::begin(conn);
    if (!tx) return ks_fail(KeystoreError::db(tx.error()));
    // The row gets the fixed id 1, the one read_recovery_wrapped selects by.
    if (auto r = conn.execute(
            "INSERT INTO org (id, org_id, name, org_type, recovery_wrapped_dek, created_at) VALUES (1, ?1, ?2, ?3, ?4, ?5)",
            {new_uuid_v4(), name, org_type, recovery_wrapped, created_at});
        !r) {
        return ks_fail(KeystoreError::db(r.error()));
    }
    if (auto r = conn.execute(
            "INSERT INTO users (id, email, display_name, role, wrapped_dek, is_active, created_at) "
            "VALUES (?1, ?2, ?3, 'admin', ?4, 1, ?5)",
            {new_uuid_v4(), email, display_name, format_wrapped_key(user_wrapped), created_at});
        !r) {
        return ks_fail(KeystoreError::db(r.error()));
    }

    // The rows are committed only once data.db exists under the new key, so
    // that a set-up whose domain database cannot be made leaves nothing and
    // can be tried again.
    const bool creates_file = is_absent_or_empty(data_db_path);
    // Opening creates a missing file, so whether the file is ours to remove had to be settled
    // before this call; afterwards it would no longer look absent or empty.
    auto data_db = open_data_db(data_db_path, dek);
    if (!data_db) {
        if (creates_file) remove_created_data_db(data_db_path);
        return std::unexpected(SetupError{data_db.error()});
    }
    auto identity = load_or_create_org_identity(*data_db);
    if (!identity) {
        // Closed first, so that no open connection still uses the file or its journal while they
        // are being removed.
        data_db->close();
        if (creates_file) remove_created_data_db(data_db_path);
        return std::unexpected(SetupError{identity.error()});
    }
    // Committing comes last because it is the step that makes the set-up count. If it fails, the
    // data key is lost with this call, so a data.db created under it has to go too.
    if (auto r = tx->commit(); !r) {
        data_db->close();
        if (creates_file) remove_created_data_db(data_db_path);
        return ks_fail(KeystoreError::db(r.error()));
    }
    // The connection is handed over still open, together with the key it was opened under, so the
    // caller can go on without opening data.db again.
    return SetupResult{std::move(dek), std::move(recovery_code), std::move(*data_db), std::move(*identity)};
}

// The data key passed in must be the organisation's own: it is wrapped as given and not compared
// with anything. The derivation runs inside this call, so a caller holding the lock holds it for
// that long.
KsResult<void> add_user(Keystore& ks, const DataKey& dek, std::string_view email, std::string_view display_name,
                        std::string_view role, std::string_view password) {
    auto wrapped = wrap_dek_with_password(password, dek);
    if (!wrapped) return crypto_error(wrapped.error());
    return add_user_wrapped(ks, email, display_name, role, *wrapped);
}

KsResult<void> add_user_wrapped(Keystore& ks, std::string_view email, std::string_view display_name,
                                std::string_view role, const WrappedKey& wrapped) {
    // Dropped before the write and whatever its outcome. After a failed insert this costs one more
    // read, whereas a list kept after a successful one would lack the new account.
    ks.forget_users();
    auto r = ks.conn().execute(
        "INSERT INTO users (id, email, display_name, role, wrapped_dek, is_active, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)",
        {new_uuid_v4(), email, display_name, role, format_wrapped_key(wrapped), rfc3339(now())});
    if (!r) {
        // Any constraint refusal is answered as a taken e-mail, since the id is freshly made. A
        // further constraint on this table would be reported the same way and would need its own
        // distinction here.
        if (r.error().is_constraint()) return fail(Kind::EmailExists);
        return db_fail(r.error());
    }
    return {};
}

// The outer result tells of a database failure, the inner optional of no matching row. An unknown
// and a deactivated account look the same to the caller.
KsResult<std::optional<LoginAccount>> read_login_account(Keystore& ks, std::string_view email) {
    auto row = ks.conn().query_opt<LoginAccount>(
        "SELECT wrapped_dek, totp_secret, totp_enabled, email FROM users WHERE email = ?1 AND is_active = 1", {email},
        [](const db::Row& r) -> db::DbResult<LoginAccount> {
            auto wrapped = r.text(0);
            if (!wrapped) return std::unexpected(wrapped.error());
            auto secret = r.opt_text(1);
            if (!secret) return std::unexpected(secret.error());
            auto enabled = r.flag(2);
            if (!enabled) return std::unexpected(enabled.error());
            auto stored = r.text(3);
            if (!stored) return std::unexpected(stored.error());
            // The values follow the member order of LoginAccount, not the column order: column 3,
            // the stored e-mail, comes first. Reordering the struct without this line would swap
            // the e-mail and the wrapped key unnoticed, as both are strings.
            return LoginAccount{std::move(*stored), std::move(*wrapped), std::move(*secret), *enabled};
        });
    if (!row) return db_fail(row.error());
    return std::move(*row);
}

KsResult<void> finish_login(Keystore& ks, std::string_view email, const LoginAccount& account, const DataKey& dek,
                            std::optional<std::string_view> code) {
    // The key was derived without the lock: a password change, a
    // deactivation or a restore in the meantime voids it.
    auto now_row = read_login_account(ks, email);
    if (!now_row) return std::unexpected(now_row.error());
    // The comparison covers all four members, so a new password shows in the wrapped key, and a
    // changed two-factor secret or switch voids the login as well. A deactivated account is no
    // longer found by the query at all.
    if (!*now_row || **now_row != account) return fail(Kind::UnknownOrInactiveUser);
    // Without two-factor login the password was enough; a code that was sent along is ignored.
    if (!account.totp_enabled) return {};

    const std::string stored = account.totp_secret.value_or(std::string{});
    // A text in the answer is the secret in hex and is used directly. Without one, the stored
    // value is taken as encrypted and opened with the data key, which is why this step can only
    // follow the password.
    auto migrated = migrate_plain_totp_secret(ks, dek, email, stored);
    if (!migrated) return std::unexpected(migrated.error());

    SecretBytes secret;
    if (*migrated) {
        SecretString hex(std::move(**migrated));
        auto bytes = decode_hex(hex.str());
        // Hex that does not decode leaves the secret empty, and the size check below turns that
        // into a refusal.
        if (bytes) secret = SecretBytes(std::move(*bytes));
    } else if (auto decrypted = decrypt_totp_secret(dek, stored); decrypted) {
        secret = std::move(*decrypted);
    }
    // No readable secret, or an empty one (whose codes anybody could compute),
    // never lets a code through.
    if (secret.size() == 0) return fail(Kind::TotpInvalid);
    // Asked after the secret was found usable, so an account whose secret cannot be read answers
    // TotpInvalid even when no code was sent. An empty code counts as none, which lets a client
    // ask for it.
    if (!code || code->empty()) return fail(Kind::TotpRequired);
    if (!accept_totp_code(ks, email, secret.bytes(), *code, unix_seconds_now())) return fail(Kind::TotpInvalid);
    return {};
}

// Runs the three login steps in one call, key derivation included. An account that is missing or
// inactive answers UnknownOrInactiveUser, while a password that does not unwrap the key comes back
// as a crypto error.
KsResult<DataKey> login_unlock(Keystore& ks, std::string_view email, std::string_view password,
                               std::optional<std::string_view> code) {
    auto account = read_login_account(ks, email);
    if (!account) return std::unexpected(account.error());
    if (!*account) return fail(Kind::UnknownOrInactiveUser);
    auto wrapped = parse_wrapped_key((*account)->wrapped_dek);
    if (!wrapped) return crypto_error(wrapped.error());
    auto dek = unwrap_dek_with_password(password, *wrapped);
    if (!dek) return crypto_error(dek.error());
    // The key leaves this function only after the account was read again and the two-factor step
    // passed; on a refusal it is dropped here.
    if (auto r = finish_login(ks, email, **account, *dek, code); !r) return std::unexpected(r.error());
    return std::move(*dek);
}

// Answers false for a missing or inactive account and for a password that does not unwrap the key.
// Errors are kept for a failing database and for a stored key that cannot be parsed.
KsResult<bool> unwrap_user_dek(Keystore& ks, std::string_view email, std::string_view password) {
    auto stored = ks.conn().query_opt<std::string>("SELECT wrapped_dek FROM users WHERE email = ?1 AND is_active = 1",
                                                   {email}, [](const db::Row& r) { return r.text(0); });
    if (!stored) return db_fail(stored.error());
    if (!*stored) return false;
    auto wrapped = parse_wrapped_key(**stored);
    if (!wrapped) return crypto_error(wrapped.error());
    // The key itself is not wanted: it is wiped as the result is dropped.
    return unwrap_dek_with_password(password, *wrapped).has_value();
}

KsResult<std::string> read_recovery_wrapped(Keystore& ks) {
    auto stored = ks.conn().query_opt<std::optional<std::string>>("SELECT recovery_wrapped_dek FROM org WHERE id = 1", {},
                                                                  [](const db::Row& r) { return r.opt_text(0); });
    if (!stored) return db_fail(stored.error());
    // The outer optional is empty without an organisation row, the inner one when the column is
    // NULL; both mean that there is nothing to recover from.
    if (!*stored || !**stored) return fail(Kind::NotSetUp);
    return std::move(***stored);
}

KsResult<DataKey> unwrap_with_recovery_code(std::string_view stored_wrapped, std::string_view code) {
    // The code is parsed first, so that a malformed one fails before the stored key is looked at
    // or any unwrapping starts.
    auto secret = parse_recovery_code(code);
    if (!secret) return crypto_error(secret.error());
    auto wrapped = parse_wrapped_key(stored_wrapped);
    if (!wrapped) return crypto_error(wrapped.error());
    auto dek = unwrap_dek_with_recovery(*secret, *wrapped);
    if (!dek) return crypto_error(dek.error());
    return std::move(*dek);
}

KsResult<DataKey> recover_with_code(Keystore& ks, std::string_view code) {
    auto stored = read_recovery_wrapped(ks);
    if (!stored) return std::unexpected(stored.error());
    return unwrap_with_recovery_code(*stored, code);
}

// An e-mail that matches no row is not an error but answers 0, so the caller has to look at the
// number. A login under way is stopped by finish_login, which reads the account again.
KsResult<std::int64_t> set_user_active(Keystore& ks, std::string_view email, bool active) {
    ks.forget_users();
    auto n = ks.conn().execute("UPDATE users SET is_active = ?1 WHERE email = ?2", {active, email});
    if (!n) return db_fail(n.error());
    return *n;
}

// Touches only this account's copy of the key. The data key itself, the other accounts and the
// recovery code stay valid, and a login that began with the old copy fails the comparison in
// finish_login.
KsResult<std::int64_t> set_user_wrapped_key(Keystore& ks, std::string_view email, const WrappedKey& wrapped) {
    ks.forget_users();
    auto n = ks.conn().execute("UPDATE users SET wrapped_dek = ?1 WHERE email = ?2", {format_wrapped_key(wrapped), email});
    if (!n) return db_fail(n.error());
    return *n;
}

}  // namespace veltrano::keystore
