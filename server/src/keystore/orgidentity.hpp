#pragma once
// The organisation identity: an X25519 key pair for sealing and an Ed25519
// key pair for signatures, kept in `data.db` and held in memory only while the
// server is unlocked. Secrets are wiped when the identity is dropped. It is
// created once, on the first load from a new `data.db`, and a stored identity
// is never overwritten, not even when it cannot be read.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/sqlite.hpp"

namespace veltrano::keystore {

struct OrgIdentity {
    SecretArray<32> x25519_secret;
    std::array<std::uint8_t, 32> x25519_public{};
    SecretArray<64> ed25519_secret;  // libsodium form: seed followed by the public key
    std::array<std::uint8_t, 32> ed25519_public{};
};

struct OrgIdentityError {
    enum class Kind { BadKeyFormat, Db };
    Kind kind;
    std::string detail;  // Db: the database error's text
    int code = 0;        // Db: SQLite's extended result code

    std::string text() const;
    bool disk_full() const { return kind == Kind::Db && db::is_disk_full(code); }
};

template <class T>
using IdentityResult = std::expected<T, OrgIdentityError>;

using PublicKeys = std::array<std::uint8_t, 64>;  // X25519 public, then Ed25519 public
using Signature = std::array<std::uint8_t, 64>;

// Builds the identity from the X25519 secret and the Ed25519 seed; both
// public keys are derived here.
OrgIdentity identity_from_secrets(std::span<const std::uint8_t, 32> x25519_secret,
                                  std::span<const std::uint8_t, 32> ed25519_seed);

OrgIdentity generate_org_identity();

// Reads row 1 of `org_identity` (creating the table when missing), or makes,
// stores and returns a new identity when there is no row. Caller holds the
// server lock; `conn` is the keyed `data.db` connection.
IdentityResult<OrgIdentity> load_or_create_org_identity(db::Connection& conn);

PublicKeys identity_public_keys(const OrgIdentity& identity);

// SHA-256 of the 64 public bytes, upper-case hex in 16 groups of four joined
// by "-" (79 characters).
std::string compute_fingerprint(std::span<const std::uint8_t, 64> public_keys);
std::string identity_fingerprint(const OrgIdentity& identity);

// Deterministic Ed25519 signature of the message.
Signature sign_with_identity(const OrgIdentity& identity, std::span<const std::uint8_t> message);

// Consecutive pieces of `group` characters; the last may be shorter.
std::vector<std::string> group_fingerprint(std::string_view text, std::size_t group);

}  // namespace veltrano::keystore
