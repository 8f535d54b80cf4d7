#pragma once
// The accounts of the key store: the user list and each account's role and
// standing, set-up of the organisation with its first administrator, further
// users, the login that unwraps the data key, and recovery with the code
// shown at set-up. Caller holds the server's one lock, except where a
// function says it runs without it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/sqlite.hpp"
#include "keystore/datadb.hpp"
#include "keystore/keystore.hpp"
#include "keystore/keywrap.hpp"
#include "keystore/orgidentity.hpp"

namespace veltrano::keystore {

// Role of the account with that e-mail (ASCII case ignored), active or not.
KsResult<std::optional<std::string>> user_role(Keystore& ks, std::string_view email);
// The account's e-mail as stored (ASCII case ignored in the match), active
// or not; none without a row.
KsResult<std::optional<std::string>> account_email(Keystore& ks, std::string_view email);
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
    bool disk_full() const;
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
// Gives the account a new password: its copy of the data key, wrapped under
// that password beforehand, replaces the old one, so the old password no
// longer opens anything. Answers the number of rows changed.
KsResult<std::int64_t> set_user_wrapped_key(Keystore& ks, std::string_view email, const WrappedKey& wrapped);

}  // namespace veltrano::keystore
