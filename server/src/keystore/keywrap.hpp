#pragma once
// Sealing ("wrapping") of the organisation's 32-byte data key under a user's
// password (Argon2id, then XChaCha20-Poly1305) or under the recovery secret
// (XChaCha20-Poly1305 directly), the stored text form of such a copy, and the
// recovery code text shown to the user once. Every key, derived key and
// plaintext buffer handled here is wiped when it is dropped. A wrong password
// and a manipulated stored copy fail alike, with `Decryption`.
#include <array>
#include <cstdint>
#include <expected>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/random.hpp"

namespace veltrano::keystore {

struct KeystoreCryptoError {
    enum class Kind : std::uint8_t { KeyDerivation, Encryption, Decryption, Format };
    Kind kind;

    std::string text() const;
    bool operator==(const KeystoreCryptoError&) const = default;
};

template <class T>
using CryptoResult = std::expected<T, KeystoreCryptoError>;

inline std::unexpected<KeystoreCryptoError> crypto_fail(KeystoreCryptoError::Kind kind) {
    return std::unexpected(KeystoreCryptoError{kind});
}

// Argon2id (version 0x13) cost of every password wrap and unwrap.
inline constexpr std::size_t kArgon2MemoryKiB = 19456;
inline constexpr unsigned kArgon2Passes = 2;
inline constexpr unsigned kArgon2Lanes = 1;

inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

using Key32 = SecretArray<32>;
using RecoverySecret = SecretArray<32>;

// One sealed copy of the data key. The salt is all zero in a recovery
// wrapping. The ciphertext is 48 bytes when written (sealed key + tag), but a
// stored text may carry any length; a wrong length fails when it is opened.
struct WrappedKey {
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::array<std::uint8_t, kNonceBytes> nonce{};
    std::vector<std::uint8_t> ciphertext;

    bool operator==(const WrappedKey&) const = default;
};

// The wrapping key for a password and salt. Exposed so that the cost of one
// derivation can be measured beside a whole unwrap.
CryptoResult<Key32> derive_wrapping_key(std::string_view password, std::span<const std::uint8_t, kSaltBytes> salt);

CryptoResult<WrappedKey> wrap_dek_with_password(std::string_view password, const DataKey& dek);
CryptoResult<DataKey> unwrap_dek_with_password(std::string_view password, const WrappedKey& wrapped);
// An unwrap whose key derivation starts at once on a thread of its own, so
// that the caller can do other work meanwhile: write down the attempt before
// the password is checked, say. Nothing is learnt about the password before
// `open`, which waits for the derivation and opens the copy. Dropped without
// `open`, it waits for the derivation and throws the key away; so it must not
// be dropped while the caller holds a lock others wait for.
class PasswordUnwrap {
public:
    PasswordUnwrap(std::string_view password, WrappedKey wrapped);
    PasswordUnwrap(const PasswordUnwrap&) = delete;
    PasswordUnwrap& operator=(const PasswordUnwrap&) = delete;
    ~PasswordUnwrap();
    // Once only.
    CryptoResult<DataKey> open();

private:
    WrappedKey wrapped_;
    std::future<CryptoResult<Key32>> key_;
};

CryptoResult<WrappedKey> wrap_dek_with_recovery(const RecoverySecret& secret, const DataKey& dek);
CryptoResult<DataKey> unwrap_dek_with_recovery(const RecoverySecret& secret, const WrappedKey& wrapped);

// "v1:" salt ":" nonce ":" ciphertext, lower-case hex; 181 characters as written.
std::string format_wrapped_key(const WrappedKey& wrapped);
CryptoResult<WrappedKey> parse_wrapped_key(std::string_view text);

// XChaCha20-Poly1305 with empty associated data. `seal_with_key` returns the
// encrypted bytes followed by the 16-byte tag; `decrypt_with_key` takes the
// same layout, so a ciphertext shorter than the tag fails like a wrong tag.
CryptoResult<std::vector<std::uint8_t>> seal_with_key(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                                      std::span<const std::uint8_t> plaintext);
CryptoResult<SecretBytes> decrypt_with_key(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                           std::span<const std::uint8_t> ciphertext);

// Exactly 32 bytes become a key; the plaintext is wiped in every case.
CryptoResult<Key32> key32_from_bytes(SecretBytes plaintext);

// Upper-case hex in 16 groups of four joined by "-" (79 characters).
std::string generate_recovery_code(const RecoverySecret& secret);
std::string group_recovery_code(std::string_view hex_upper);
// Accepts either case, with or without dashes, with any white space (blanks,
// line breaks, no-break spaces) anywhere.
CryptoResult<RecoverySecret> parse_recovery_code(std::string_view text);

}  // namespace veltrano::keystore
