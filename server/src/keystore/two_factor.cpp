// The two-factor columns of `users`: storing, enabling, reading and the
// one-time conversion of secrets that older servers kept in the clear.
#include "core/util/hex.hpp"
#include "keystore/keystore.hpp"
#include "keystore/totp.hpp"
#include "keystore/two_factor.hpp"

namespace veltrano::keystore {

namespace {

using Kind = KeystoreError::Kind;

std::unexpected<KeystoreError> crypto_error(KeystoreCryptoError::Kind kind) {
    return std::unexpected(KeystoreError::crypto(KeystoreCryptoError{kind}));
}

// The two columns as they stand in the row; `secret` may be encrypted or still plain hex.
struct StoredTotp {
    std::optional<std::string> secret;
    bool enabled = false;
};

}  // namespace

KsResult<void> store_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email, std::string_view secret_hex) {
    auto decoded = decode_hex(secret_hex);
    // Invalid hex and an empty secret give the same format error, before anything is written.
    if (!decoded || decoded->empty()) return crypto_error(KeystoreCryptoError::Kind::Format);
    const SecretBytes secret(std::move(*decoded));
    auto encrypted = encrypt_totp_secret(dek, secret.bytes());
    if (!encrypted) return std::unexpected(KeystoreError::crypto(encrypted.error()));
    // Secret and flag change in one statement, so a new secret is never stored with the codes
    // still on from the old one.
    auto n = ks.conn().execute("UPDATE users SET totp_secret = ?1, totp_enabled = 0 WHERE email = ?2", {*encrypted, email});
    if (!n) return db_fail(n.error());
    if (*n == 0) return fail(Kind::UnknownOrInactiveUser);
    return {};
}

KsResult<void> enable_totp(Keystore& ks, std::string_view email) {
    // An unknown e-mail and an account without a secret both match no row and give the same error.
    // Enabling twice succeeds, because SQLite counts a matched row even when its value stays the
    // same.
    auto n = ks.conn().execute("UPDATE users SET totp_enabled = 1 WHERE email = ?1 AND totp_secret IS NOT NULL", {email});
    if (!n) return db_fail(n.error());
    if (*n == 0) return fail(Kind::UnknownOrInactiveUser);
    return {};
}

KsResult<std::int64_t> disable_totp(Keystore& ks, std::string_view email) {
    auto n = ks.conn().execute("UPDATE users SET totp_secret = NULL, totp_enabled = 0 WHERE email = ?1", {email});
    if (!n) return db_fail(n.error());
    // Zero rows is no error here, unlike in `store_totp_secret`: the caller sees from the number
    // whether the account exists.
    return *n;
}

KsResult<std::optional<std::string>> migrate_plain_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email,
                                                               std::string_view stored) {
    // An empty text would "convert" to an empty secret, whose codes anybody
    // can compute; it is left alone and stays unreadable.
    if (stored.empty() || stored.starts_with("v1:")) return std::optional<std::string>{};
    auto decoded = decode_hex(stored);
    // Text that is no hex is left as it is; `load_totp_state` then fails on it with a format error
    // when it tries to decrypt.
    if (!decoded) return std::optional<std::string>{};
    const SecretBytes secret(std::move(*decoded));
    auto encrypted = encrypt_totp_secret(dek, secret.bytes());
    if (!encrypted) return std::unexpected(KeystoreError::crypto(encrypted.error()));
    // `totp_enabled` is not touched, so an account that used codes before the conversion goes on
    // using them.
    if (auto r = ks.conn().execute("UPDATE users SET totp_secret = ?1 WHERE email = ?2", {*encrypted, email}); !r) {
        return db_fail(r.error());
    }
    return std::optional<std::string>(hex_lower(secret.bytes()));
}

KsResult<TotpState> load_totp_state(Keystore& ks, const DataKey& dek, std::string_view email) {
    auto row = ks.conn().query_opt<StoredTotp>(
        "SELECT totp_secret, totp_enabled FROM users WHERE email = ?1", {email},
        [](const db::Row& r) -> db::DbResult<StoredTotp> {
            auto secret = r.opt_text(0);
            if (!secret) return std::unexpected(secret.error());
            auto enabled = r.flag(1);
            if (!enabled) return std::unexpected(enabled.error());
            return StoredTotp{std::move(*secret), *enabled};
        });
    if (!row) return db_fail(row.error());
    if (!*row) return fail(Kind::UnknownOrInactiveUser);
    const StoredTotp& stored = **row;
    // Without a secret there is nothing to convert or decrypt; the flag is passed on as stored.
    if (!stored.secret) return TotpState{std::nullopt, stored.enabled};

    // Must come before the decryption, which refuses any text without the "v1:" prefix. A plain
    // secret is therefore converted at its first reading, which makes this read a possible write.
    auto migrated = migrate_plain_totp_secret(ks, dek, email, *stored.secret);
    if (!migrated) return std::unexpected(migrated.error());
    // `stored` still holds the old plain text here, so the answer comes from the conversion and
    // not from `stored.secret`.
    if (*migrated) return TotpState{std::move(*migrated), stored.enabled};

    auto secret = decrypt_totp_secret(dek, *stored.secret);
    if (!secret) return std::unexpected(KeystoreError::crypto(secret.error()));
    return TotpState{hex_lower(secret->bytes()), stored.enabled};
}

bool accept_totp_code(Keystore& ks, std::string_view email, std::span<const std::uint8_t> secret, std::string_view code,
                      std::uint64_t now_seconds) {
    // HMAC accepts an empty key, so without this check a code computed from no secret at all would
    // match.
    if (secret.empty()) return false;
    // Passing the account's last used step rules out that step and older ones, so a code that was
    // accepted once does not match again.
    const auto step = match_totp_step(secret, code, now_seconds, ks.last_totp_step(email));
    if (!step) return false;
    // Recorded before the answer, under the lock the caller holds, so that no second check of the
    // same code can come in between. A code that fails records nothing.
    ks.record_totp_step(email, *step);
    return true;
}

}  // namespace veltrano::keystore
