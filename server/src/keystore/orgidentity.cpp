/*
 * Creates, stores and reloads the organisation's X25519 and Ed25519 keys, and derives public key
 * bytes, fingerprint and signatures from them. `load_or_create_org_identity` either decodes the
 * one stored row or generates a fresh identity and inserts it before handing it out. Both ways end
 * in `identity_from_secrets`: only the 64 secret bytes are stored, and the public halves are
 * computed again on each load. The order X25519 first, Ed25519 second holds in the stored text as
 * well as in the public key bytes, so changing it would break stored rows and alter fingerprints.
 */
#include "keystore/orgidentity.hpp"

#include <sodium.h>

#include <optional>

#include "core/util/hex.hpp"

namespace veltrano::keystore {

std::string OrgIdentityError::text() const {
    switch (kind) {
        case Kind::BadKeyFormat: return "ungültiges Schlüssel-/Signaturformat";
        case Kind::Db: return "Datenbankfehler: " + detail;
    }
    // Reached only by a kind outside the enumerators; without it control could run off the end of
    // a function that returns a value.
    return "Datenbankfehler: " + detail;
}

namespace {


// The stored secret is hex of the X25519 secret followed by the Ed25519 seed.
// Decoded straight into a wiping buffer; no intermediate copies.
IdentityResult<OrgIdentity> identity_from_stored_text(const SecretString& stored) {
    const std::string& text = stored.str();
    if (text.size() % 2 != 0) return std::unexpected(OrgIdentityError{OrgIdentityError::Kind::BadKeyFormat, {}});
    SecretArray<64> secrets;
    // This pass only checks that every character is a hex digit; the decoding loop further down
    // relies on it and does not test again.
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::unexpected(OrgIdentityError{OrgIdentityError::Kind::BadKeyFormat, {}});
    }
    // 64 bytes need exactly 128 digits. The test must stand before the decoding loop, which reads
    // 128 characters whatever the length; an empty text passes the earlier checks and ends here.
    if (text.size() != 2 * secrets.size()) return std::unexpected(OrgIdentityError{OrgIdentityError::Kind::BadKeyFormat, {}});
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        // The first digit is the high half: "4f" gives (4 << 4) | 15 = 0x4f.
        secrets.data()[i] =
            static_cast<std::uint8_t>((hex_digit_value(text[2 * i]) << 4) | hex_digit_value(text[2 * i + 1]));
    }
    return identity_from_secrets(std::span<const std::uint8_t, 32>(secrets.data(), 32),
                                 std::span<const std::uint8_t, 32>(secrets.data() + 32, 32));
}

// The inverse of `identity_from_stored_text`. libsodium's 64-byte Ed25519 secret key is the seed
// followed by the public key, so its first 32 bytes are enough to rebuild it.
SecretString stored_text_of(const OrgIdentity& identity) {
    SecretArray<64> secrets;
    std::copy_n(identity.x25519_secret.data(), 32, secrets.data());
    std::copy_n(identity.ed25519_secret.data(), 32, secrets.data() + 32);  // the seed half
    return SecretString(hex_lower(secrets.span()));
}

// Bound straight from the wiping buffer: a db::Param would keep its own copy
// of the secret text that nobody wipes.
db::DbResult<void> insert_secret(db::Connection& conn, const SecretString& text) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(conn.handle(), "INSERT INTO org_identity (id, secret) VALUES (1, ?1)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        // SQLITE_STATIC makes SQLite use the caller's buffer without copying it, so `text` must
        // stay alive and unchanged until the statement is finalized.
        rc = sqlite3_bind_text64(st, 1, text.str().data(), text.str().size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
    }
    db::DbResult<void> result;
    // A finished INSERT answers SQLITE_DONE, so a failed prepare, bind or step all end up here.
    // The error is fetched before the finalize, which may change the connection's error state.
    if (rc != SQLITE_DONE) result = std::unexpected(db::last_error(conn.handle(), rc));
    // After a failed prepare `st` is null, and finalizing a null statement does nothing.
    sqlite3_finalize(st);
    return result;
}

}  // namespace

// Computes the same identity from the same 64 bytes each time, which is what lets a reload restore
// the public keys without storing them.
OrgIdentity identity_from_secrets(std::span<const std::uint8_t, 32> x25519_secret,
                                  std::span<const std::uint8_t, 32> ed25519_seed) {
    (void)sodium_ready();
    OrgIdentity id;
    id.x25519_secret = SecretArray<32>(x25519_secret);
    // Base-point multiplication only fails for a result of all zeros, which a
    // clamped scalar cannot give.
    (void)crypto_scalarmult_base(id.x25519_public.data(), id.x25519_secret.data());
    crypto_sign_seed_keypair(id.ed25519_public.data(), id.ed25519_secret.data(), ed25519_seed.data());
    return id;
}

OrgIdentity generate_org_identity() {
    const auto x25519_secret = SecretArray<32>::random();
    const auto ed25519_seed = SecretArray<32>::random();
    return identity_from_secrets(x25519_secret.span(), ed25519_seed.span());
}

IdentityResult<OrgIdentity> load_or_create_org_identity(db::Connection& conn) {
    // The primary key together with CHECK (id = 1) allows a single row, so a second identity
    // cannot be inserted beside the first.
    if (auto r = conn.execute_script(
            "CREATE TABLE IF NOT EXISTS org_identity (id INTEGER PRIMARY KEY CHECK (id = 1), secret TEXT NOT NULL)");
        !r) {
        return std::unexpected(OrgIdentityError{OrgIdentityError::Kind::Db, r.error().message, r.error().code});
    }

    std::optional<SecretString> stored;
    auto read = conn.for_each_row("SELECT secret FROM org_identity WHERE id = 1", {}, [&](const db::Row& row) -> db::DbResult<bool> {
        sqlite3_stmt* st = row.handle();
        if (sqlite3_column_type(st, 0) != SQLITE_TEXT) return db::db_fail("secret is not text");
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The length is asked for after sqlite3_column_text, so that it belongs to the UTF-8 text
        // the pointer refers to.
        stored.emplace(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, 0))));
        return false;
    });
    // A row that was read but does not decode returns BadKeyFormat from here and does not lead to
    // a new identity.
    if (read && stored) return identity_from_stored_text(*stored);

    // No row, or one that could not be read: the insert below never replaces
    // a row, so an unreadable stored identity surfaces as the insert's error.
    OrgIdentity fresh = generate_org_identity();
    SecretString text = stored_text_of(fresh);
    // The fresh identity is returned only once it is stored; otherwise the caller might use keys
    // that are gone after a restart.
    if (auto r = insert_secret(conn, text); !r)
        return std::unexpected(OrgIdentityError{OrgIdentityError::Kind::Db, r.error().message, r.error().code});
    return fresh;
}

PublicKeys identity_public_keys(const OrgIdentity& identity) {
    PublicKeys out{};
    std::copy(identity.x25519_public.begin(), identity.x25519_public.end(), out.begin());
    std::copy(identity.ed25519_public.begin(), identity.ed25519_public.end(), out.begin() + 32);
    return out;
}

std::vector<std::string> group_fingerprint(std::string_view text, std::size_t group) {
    std::vector<std::string> pieces;
    // A step of 0 would keep the loop below from ever ending.
    if (group == 0) return pieces;
    // The last piece may be shorter: "abcdefghij" in groups of 4 gives "abcd", "efgh" and "ij".
    for (std::size_t i = 0; i < text.size(); i += group) pieces.emplace_back(text.substr(i, group));
    return pieces;
}

std::string compute_fingerprint(std::span<const std::uint8_t, 64> public_keys) {
    (void)sodium_ready();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), public_keys.data(), public_keys.size());
    std::string out;
    // The 32-byte SHA-256 digest gives 64 hex digits, hence 16 groups and, with 15 dashes, 79
    // characters.
    for (const auto& piece : group_fingerprint(hex_upper(digest), 4)) {
        if (!out.empty()) out += '-';
        out += piece;
    }
    return out;
}

std::string identity_fingerprint(const OrgIdentity& identity) {
    const PublicKeys keys = identity_public_keys(identity);
    return compute_fingerprint(keys);
}

Signature sign_with_identity(const OrgIdentity& identity, std::span<const std::uint8_t> message) {
    (void)sodium_ready();
    Signature sig{};
    // The null pointer skips the length output, as an Ed25519 signature has a fixed 64 bytes. The
    // call needs the full 64-byte secret key, not just the seed.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), identity.ed25519_secret.data());
    return sig;
}

}  // namespace veltrano::keystore
