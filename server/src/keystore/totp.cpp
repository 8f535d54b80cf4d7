/*
 * Computes and checks one-time codes, and turns their secrets into stored, Base32 and URI form.
 * For a check, `match_totp_step` takes the steps around the given time from
 * `totp_candidate_steps`, computes a code for each with `hotp_code` and compares it as text.
 * Encryption and decryption share one text layout, so a change to one needs the same change in the
 * other. Nothing is kept between calls; the caller passes in the last step used.
 */
#include "keystore/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::keystore {

namespace {
using CryptoKind = KeystoreCryptoError::Kind;
}  // namespace

CryptoResult<std::string> encrypt_totp_secret(const DataKey& dek, std::span<const std::uint8_t> secret) {
    std::array<std::uint8_t, kNonceBytes> nonce{};
    // The nonce is drawn anew for each call, so the same secret encrypted twice gives two
    // different texts.
    random_fill(nonce);
    auto sealed = seal_with_key(dek, nonce, secret);
    if (!sealed) return crypto_fail(CryptoKind::Encryption);
    return "v1:" + hex_lower(nonce) + ":" + hex_lower(*sealed);
}

CryptoResult<SecretBytes> decrypt_totp_secret(const DataKey& dek, std::string_view encrypted) {
    const auto first = encrypted.find(':');
    if (first == std::string_view::npos) return crypto_fail(CryptoKind::Format);
    const auto second = encrypted.find(':', first + 1);
    // Exactly two colons are allowed; a third makes the text malformed instead of becoming part of
    // the ciphertext.
    if (second == std::string_view::npos || encrypted.find(':', second + 1) != std::string_view::npos) {
        return crypto_fail(CryptoKind::Format);
    }
    if (encrypted.substr(0, first) != "v1") return crypto_fail(CryptoKind::Format);
    auto nonce = decode_hex(encrypted.substr(first + 1, second - first - 1));
    auto ciphertext = decode_hex(encrypted.substr(second + 1));
    // The size must be checked before the fixed-size span below is built over the nonce's bytes.
    if (!nonce || !ciphertext || nonce->size() != kNonceBytes) return crypto_fail(CryptoKind::Format);
    return decrypt_with_key(dek, std::span<const std::uint8_t, kNonceBytes>(nonce->data(), kNonceBytes), *ciphertext);
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    // Rounded up to whole characters: 20 bytes are 160 bits and give 32 characters, 1 byte gives
    // 2.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            // Takes the oldest five bits still waiting. For the single byte 0x66 that is 01100,
            // "M", and three bits stay behind. Bits already written remain in `buffer` and are
            // masked off here.
            out += alphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    // The rest is filled with zero bits on the right: the 110 left of 0x66 becomes 11000, "Y", so
    // the result is "MY".
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 0x1F];
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (keep) {
            out += c;
        } else {
            // Without the cast, a byte from 0x80 up would print as a negative number where `char`
            // is signed.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string build_otpauth_uri(std::span<const std::uint8_t> secret, std::string_view issuer, std::string_view account_email) {
    return fmt::format("otpauth://totp/{}:{}?secret={}&issuer={}&digits={}&period={}", percent_encode(issuer),
                       percent_encode(account_email), base32_encode(secret), percent_encode(issuer), kTotpDigits,
                       kTotpStepSeconds);
}

std::uint32_t hotp_code(std::span<const std::uint8_t> secret, std::uint64_t counter) {
    std::array<std::uint8_t, 8> message{};
    // The counter goes in as eight bytes, most significant first, so the loop fills from the end.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t empty_key = 0;
    HMAC(EVP_sha1(), secret.empty() ? &empty_key : secret.data(), static_cast<int>(secret.size()), message.data(),
         message.size(), mac.data(), &mac_len);
    // An SHA-1 MAC has 20 bytes, so byte 19 is the last. Its low four bits give an offset of 0 to
    // 15, and the four bytes read from there end at index 18 at most.
    const std::size_t offset = mac[19] & 0x0F;
    const std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    secure_wipe(mac.data(), mac.size());
    // The number loses its leading zeros here: 42 stands for the code "000042", which
    // `match_totp_step` restores by formatting.
    return value % 1000000;
}

std::array<std::uint64_t, 3> totp_candidate_steps(std::uint64_t now_seconds) {
    const std::uint64_t t = now_seconds / kTotpStepSeconds;
    // At 59 seconds `t` is 1 and the steps are 0, 1, 2. In the first 30 seconds step 0 appears
    // twice, since an unsigned 0 minus 1 would wrap.
    return {t == 0 ? 0 : t - 1, t, t + 1};
}

std::optional<std::uint64_t> match_totp_step(std::span<const std::uint8_t> secret, std::string_view code,
                                             std::uint64_t now_seconds, std::optional<std::uint64_t> after_step) {
    const std::string_view trimmed = trim_unicode_white_space(code);
    if (trimmed.size() != static_cast<std::size_t>(kTotpDigits)) return std::nullopt;
    for (const char c : trimmed) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    for (const std::uint64_t step : totp_candidate_steps(now_seconds)) {
        // Skips steps up to and including the last one used: at 59 seconds with `after_step` 1,
        // only step 2 is still tried.
        if (after_step && step <= *after_step) continue;
        if (fmt::format("{:06}", hotp_code(secret, step)) == trimmed) return step;
    }
    return std::nullopt;
}

bool verify_totp_code(std::span<const std::uint8_t> secret, std::string_view code, std::uint64_t now_seconds) {
    return match_totp_step(secret, code, now_seconds).has_value();
}

}  // namespace veltrano::keystore
