#pragma once
// Time-based one-time codes (RFC 6238 over RFC 4226: HMAC-SHA1, 6 digits,
// 30-second steps) and the encrypted form in which an account's secret is
// stored under the data key: "v1:" nonce ":" ciphertext, XChaCha20-Poly1305.
// The pure functions here have no state; the key-store operations on the
// two-factor columns are declared in keystore.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keystore/keywrap.hpp"

namespace veltrano::keystore {

inline constexpr std::uint64_t kTotpStepSeconds = 30;
inline constexpr int kTotpDigits = 6;

CryptoResult<std::string> encrypt_totp_secret(const DataKey& dek, std::span<const std::uint8_t> secret);
CryptoResult<SecretBytes> decrypt_totp_secret(const DataKey& dek, std::string_view encrypted);

// RFC 4648 alphabet, no padding.
std::string base32_encode(std::span<const std::uint8_t> bytes);
// Keeps A-Z, a-z, 0-9, "-", "_" and "."; every other byte as "%XX".
std::string percent_encode(std::string_view text);
std::string build_otpauth_uri(std::span<const std::uint8_t> secret, std::string_view issuer, std::string_view account_email);

std::uint32_t hotp_code(std::span<const std::uint8_t> secret, std::uint64_t counter);

// The steps tried for a code at `now_seconds`, in order: one step back, the
// current one, one ahead; none below 0.
std::array<std::uint64_t, 3> totp_candidate_steps(std::uint64_t now_seconds);

// The first candidate step after `after_step` (when given) whose code equals
// the code text trimmed of white space; none when the text is not six ASCII
// digits or nothing matches.
std::optional<std::uint64_t> match_totp_step(std::span<const std::uint8_t> secret, std::string_view code,
                                             std::uint64_t now_seconds,
                                             std::optional<std::uint64_t> after_step = std::nullopt);

// Whether the code matches at `now_seconds` (window of one step either side).
// Stateless: it does not remember used codes; login goes through the key
// store, which refuses a second use of the same step.
bool verify_totp_code(std::span<const std::uint8_t> secret, std::string_view code, std::uint64_t now_seconds);

}  // namespace veltrano::keystore
