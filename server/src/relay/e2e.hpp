#pragma once
// The sealed container that carries every envelope between two organisations:
// encrypted for one partner (X25519, HKDF-SHA256, XChaCha20-Poly1305), bound
// to both parties' keys and signed with the sender's Ed25519 key. The relay
// only stores and forwards its bytes. Everything here is a pure function of
// its arguments (apart from the random nonce), holds no lock and logs nothing;
// shared secrets and derived keys never leave this module and are wiped.
//
// Wire form: sender X25519 (32) ‖ sender Ed25519 (32) ‖ recipient X25519 (32)
// ‖ nonce (24) ‖ signature (64) ‖ ciphertext (plaintext + 16-byte tag).
// The first 96 bytes are the AEAD's associated data; the signature covers
// every byte except itself, and is checked before anything is decrypted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keystore/orgidentity.hpp"

namespace veltrano::relay {

inline constexpr std::size_t kSealedHeadSize = 184;
inline constexpr std::size_t kSealedTagSize = 16;
inline constexpr std::size_t kAssociatedDataSize = 96;

// The HKDF info label; it names the scheme and its version and must be the
// same in every installation that exchanges messages.
inline constexpr std::string_view kE2eLabel = "veltrano-e2e-v1";
static_assert(kE2eLabel.size() == 15);

struct SealedMessage {
    std::vector<std::uint8_t> ciphertext;
    std::array<std::uint8_t, 32> sender_x25519{};
    std::array<std::uint8_t, 32> sender_ed25519{};
    std::array<std::uint8_t, 32> recipient_x25519{};
    std::array<std::uint8_t, 24> nonce{};
    std::array<std::uint8_t, 64> signature{};

    friend bool operator==(const SealedMessage&, const SealedMessage&) = default;
};

struct E2eError {
    enum class Kind { BadSignature, WrongParty, DecryptFailed, BadFormat };
    Kind kind;

    std::string_view text() const;
    friend bool operator==(const E2eError&, const E2eError&) = default;
};

template <class T>
using E2eResult = std::expected<T, E2eError>;

// Seals `plaintext` for the holder of `recipient_x25519`. The one failure is
// a recipient key of small order, whose shared secret would be all zeros and
// so known to everybody: nothing is encrypted under it (BadFormat).
E2eResult<SealedMessage> seal_message(const keystore::OrgIdentity& identity,
                                      std::span<const std::uint8_t, 32> recipient_x25519,
                                      std::span<const std::uint8_t> plaintext);

std::vector<std::uint8_t> sealed_message_to_bytes(const SealedMessage& message);

// Cuts the fields from their fixed offsets; fewer than 184 bytes is BadFormat.
E2eResult<SealedMessage> parse_sealed_message(std::span<const std::uint8_t> bytes);

// Checks, in order: the expected sender (when given), that the container is
// addressed to us, the signature, then decrypts. The inbound processing always
// passes the partner's stored key pair as `expected_sender`.
E2eResult<std::vector<std::uint8_t>> open_sealed_message(
    const SealedMessage& message, const keystore::OrgIdentity& identity,
    const std::optional<std::span<const std::uint8_t, 64>>& expected_sender);

enum class SignatureCheck { valid, invalid, malformed };

// Checks `signature` against the Ed25519 half (bytes 32..63) of `key_pair`.
// Malformed: that half does not decode to a curve point (RFC 8032), or the
// signature is not 64 bytes.
SignatureCheck verify_ed25519_signature(std::span<const std::uint8_t, 64> key_pair,
                                        std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t> signature);

}  // namespace veltrano::relay
