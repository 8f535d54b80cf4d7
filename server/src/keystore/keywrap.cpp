/*
 * Wraps the organisation's data key so that it can be stored, and unwraps it again, under either a
 * password or a recovery secret. The password path stretches the password with Argon2id into a
 * wrapping key, while the recovery secret serves as the key directly. Both then seal with
 * XChaCha20-Poly1305, whose tag check is what reveals a wrong key. `PasswordUnwrap` does the slow
 * derivation in the background, and the rest turns wrapped keys and recovery codes into text and
 * back.
 */
#include "keystore/keywrap.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::keystore {

// A wrong password and altered data share one text because the failed tag check cannot tell them
// apart.
std::string KeystoreCryptoError::text() const {
    switch (kind) {
        case Kind::KeyDerivation: return "Schlüsselableitung fehlgeschlagen";
        case Kind::Encryption: return "Verschlüsselung fehlgeschlagen";
        case Kind::Decryption: return "Entschlüsselung fehlgeschlagen (falsches Passwort oder manipulierte Daten)";
        case Kind::Format: return "ungültiges Format";
    }
    return "ungültiges Format";
}

namespace {

using CryptoKind = KeystoreCryptoError::Kind;


WrappedKey wrapped_from(std::span<const std::uint8_t, kSaltBytes> salt, std::span<const std::uint8_t, kNonceBytes> nonce,
                        std::vector<std::uint8_t> ciphertext) {
    WrappedKey w;
    std::copy(salt.begin(), salt.end(), w.salt.begin());
    std::copy(nonce.begin(), nonce.end(), w.nonce.begin());
    w.ciphertext = std::move(ciphertext);
    return w;
}

// Draws a fresh nonce for each sealing, as a nonce must not repeat under one key. The salt is only
// recorded beside the ciphertext for later derivation; the cipher does not use it.
CryptoResult<WrappedKey> seal_dek(const Key32& key, std::span<const std::uint8_t, kSaltBytes> salt, const DataKey& dek) {
    std::array<std::uint8_t, kNonceBytes> nonce{};
    random_fill(nonce);
    auto sealed = seal_with_key(key, nonce, dek.span());
    if (!sealed) return crypto_fail(CryptoKind::Encryption);
    return wrapped_from(salt, nonce, std::move(*sealed));
}

}  // namespace

// The same password and salt must give the same key again, so changing the passes, the memory size
// or the algorithm would leave stored wrapped keys impossible to open by password.
CryptoResult<Key32> derive_wrapping_key(std::string_view password, std::span<const std::uint8_t, kSaltBytes> salt) {
    (void)sodium_ready();
    // Each derivation takes 19 MiB and a core for tens of milliseconds; many
    // logins at once wait here rather than take the machine's memory.
    static std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(std::max(2u, std::thread::hardware_concurrency())));
    slots.acquire();
    // Gives the slot back on each way out, including the error return. It is declared after
    // `acquire`, so it never releases a slot that was not taken.
    struct Release {
        ~Release() { slots.release(); }
    } release;
    Key32 key;
    // libsodium expects the memory limit in bytes, hence the factor 1024. A non-zero result
    // usually means the memory could not be had.
    const int rc = crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), kArgon2Passes,
                                 kArgon2MemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13);
    if (rc != 0) return crypto_fail(CryptoKind::KeyDerivation);
    return key;
}

CryptoResult<std::vector<std::uint8_t>> seal_with_key(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                                      std::span<const std::uint8_t> plaintext) {
    (void)sodium_ready();
    // The tag is appended to the ciphertext, so a 32-byte key seals to 48 bytes.
    std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
    unsigned long long out_len = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(), plaintext.size(),
                                                              nullptr, 0, nullptr, nonce.data(), key.data());
    if (rc != 0 || out_len != out.size()) return crypto_fail(CryptoKind::Encryption);
    return out;
}

CryptoResult<SecretBytes> decrypt_with_key(const Key32& key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                           std::span<const std::uint8_t> ciphertext) {
    (void)sodium_ready();
    // Without this check the subtraction below would wrap round to a huge size.
    if (ciphertext.size() < kTagBytes) return crypto_fail(CryptoKind::Decryption);
    // Sized exactly once, so the wipe on drop covers the whole allocation.
    SecretBytes plain(std::vector<std::uint8_t>(ciphertext.size() - kTagBytes));
    unsigned long long plain_len = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes().data(), &plain_len, nullptr, ciphertext.data(),
                                                              ciphertext.size(), nullptr, 0, nonce.data(), key.data());
    // Nothing is returned unless the tag matched, so callers never see unverified bytes.
    if (rc != 0 || plain_len != plain.size()) return crypto_fail(CryptoKind::Decryption);
    return plain;
}

// Takes the bytes over, so the unwrapped copy is wiped once done with. The length check has to
// come first, as the fixed-size span reads exactly 32 bytes.
CryptoResult<Key32> key32_from_bytes(SecretBytes plaintext) {
    if (plaintext.size() != Key32::size()) return crypto_fail(CryptoKind::Format);
    return Key32(std::span<const std::uint8_t, 32>(plaintext.bytes().data(), 32));
}

// A new salt each time means that wrapping the same key under the same password twice gives
// different results.
CryptoResult<WrappedKey> wrap_dek_with_password(std::string_view password, const DataKey& dek) {
    std::array<std::uint8_t, kSaltBytes> salt{};
    random_fill(salt);
    auto key = derive_wrapping_key(password, salt);
    if (!key) return std::unexpected(key.error());
    return seal_dek(*key, salt, dek);
}

// A wrong password still derives a key without error; it shows up as `Decryption` when the tag
// does not match.
CryptoResult<DataKey> unwrap_dek_with_password(std::string_view password, const WrappedKey& wrapped) {
    auto key = derive_wrapping_key(password, wrapped.salt);
    if (!key) return std::unexpected(key.error());
    auto plain = decrypt_with_key(*key, wrapped.nonce, wrapped.ciphertext);
    if (!plain) return std::unexpected(plain.error());
    return key32_from_bytes(std::move(*plain));
}

PasswordUnwrap::PasswordUnwrap(std::string_view password, WrappedKey wrapped) : wrapped_(std::move(wrapped)) {
    // The task owns its password and salt, so the caller's view may end before the thread does.
    // The shared pointer lets copies of the task use one password buffer.
    auto derive = [password = std::make_shared<SecretString>(std::string(password)), salt = wrapped_.salt] {
        return derive_wrapping_key(password->str(), salt);
    };
    try {
        // `derive` is copied here, not moved, so that it is still whole for the fallback.
        key_ = std::async(std::launch::async, derive);
    } catch (const std::system_error&) {
        // No thread to be had: the derivation runs in `open` instead.
        key_ = std::async(std::launch::deferred, std::move(derive));
    }
}

// After `open` the future is no longer valid and there is nothing to wait for. For a deferred
// derivation, `wait` runs it here.
PasswordUnwrap::~PasswordUnwrap() {
    if (key_.valid()) key_.wait();
}

// Works once: `get` blocks until the key is there and empties the future, so a second call returns
// `KeyDerivation`.
CryptoResult<DataKey> PasswordUnwrap::open() {
    if (!key_.valid()) return crypto_fail(CryptoKind::KeyDerivation);
    auto key = key_.get();
    if (!key) return std::unexpected(key.error());
    auto plain = decrypt_with_key(*key, wrapped_.nonce, wrapped_.ciphertext);
    if (!plain) return std::unexpected(plain.error());
    return key32_from_bytes(std::move(*plain));
}

// The secret already has the length of a key, so no derivation is needed. The zero salt only fills
// its field, keeping one stored format for both kinds, and `unwrap_dek_with_recovery` ignores it.
CryptoResult<WrappedKey> wrap_dek_with_recovery(const RecoverySecret& secret, const DataKey& dek) {
    const std::array<std::uint8_t, kSaltBytes> zero_salt{};
    return seal_dek(secret, zero_salt, dek);
}

CryptoResult<DataKey> unwrap_dek_with_recovery(const RecoverySecret& secret, const WrappedKey& wrapped) {
    auto plain = decrypt_with_key(secret, wrapped.nonce, wrapped.ciphertext);
    if (!plain) return std::unexpected(plain.error());
    return key32_from_bytes(std::move(*plain));
}

std::string format_wrapped_key(const WrappedKey& wrapped) {
    return "v1:" + hex_lower(wrapped.salt) + ":" + hex_lower(wrapped.nonce) + ":" + hex_lower(wrapped.ciphertext);
}

CryptoResult<WrappedKey> parse_wrapped_key(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty parts are kept, so "v1::" yields three parts and is refused by the count below.
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 4 || parts[0] != "v1") return crypto_fail(CryptoKind::Format);
    auto salt = decode_hex(parts[1]);
    auto nonce = decode_hex(parts[2]);
    auto ciphertext = decode_hex(parts[3]);
    if (!salt || !nonce || !ciphertext) return crypto_fail(CryptoKind::Format);
    // These lengths must hold before the fixed-size spans are made. The ciphertext's length is
    // left to `decrypt_with_key`.
    if (salt->size() != kSaltBytes || nonce->size() != kNonceBytes) return crypto_fail(CryptoKind::Format);
    return wrapped_from(std::span<const std::uint8_t, kSaltBytes>(salt->data(), kSaltBytes),
                        std::span<const std::uint8_t, kNonceBytes>(nonce->data(), kNonceBytes), std::move(*ciphertext));
}

// Puts a hyphen between groups of four: 64 digits become 16 groups, 79 characters in all. A
// shorter rest forms the last group, as in "ABCD-EF".
std::string group_recovery_code(std::string_view hex_upper) {
    std::string out;
    for (std::size_t i = 0; i < hex_upper.size(); i += 4) {
        if (i > 0) out += '-';
        out += hex_upper.substr(i, 4);
    }
    return out;
}

std::string generate_recovery_code(const RecoverySecret& secret) {
    SecretString hex(hex_upper(secret.span()));
    return group_recovery_code(hex.str());
}

CryptoResult<RecoverySecret> parse_recovery_code(std::string_view text) {
    // The cleaned text is at most as long as the input; reserving that up
    // front keeps the secret digits in one buffer that is wiped on return.
    SecretString cleaned;
    cleaned.str().reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Stepping by whole UTF-8 sequences lets white space of several bytes, such as a no-break
        // space, be dropped in one piece.
        const Utf8Sequence s = utf8_sequence_at(text, i);
        if (s.code_point != U'-' && !is_unicode_white_space(s.code_point))
            cleaned.str().append(text.substr(i, s.length));
        i += s.length;
    }
    const std::string& digits = cleaned.str();
    if (digits.size() != 2 * RecoverySecret::size()) return crypto_fail(CryptoKind::Format);
    RecoverySecret secret;
    for (std::size_t i = 0; i < RecoverySecret::size(); ++i) {
        // Two digits make one byte: "A7" gives 10 and 7, and 10 * 16 + 7 = 167. A negative value
        // marks a character that is no hex digit and must be caught before the shift.
        const int hi = hex_digit_value(digits[2 * i]);
        const int lo = hex_digit_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return crypto_fail(CryptoKind::Format);
        secret.data()[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return secret;
}

}  // namespace veltrano::keystore
