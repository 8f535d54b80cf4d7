/*
 * Seals messages between two organisations and opens them again. Sealing derives a key from the
 * sender's secret and the recipient's public X25519 key, encrypts, then signs the head and the
 * ciphertext; opening checks the parties, then the signature, and only then decrypts. Both
 * directions use the same helpers for the key, the associated data and the signed bytes, so a
 * change to one of these makes existing containers unreadable. Bad input comes back as an
 * `E2eError`, while a failure that no input should cause aborts the process.
 */
#include "relay/e2e.hpp"

#include <openssl/bn.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/util/random.hpp"

namespace veltrano::relay {

std::string_view E2eError::text() const {
    switch (kind) {
        case Kind::BadSignature: return "ungültige Signatur";
        case Kind::WrongParty: return "Nachricht stammt nicht vom erwarteten Absender";
        case Kind::DecryptFailed: return "Entschlüsselung fehlgeschlagen";
        case Kind::BadFormat: return "ungültiges Nachrichtenformat";
    }
    return "ungültiges Nachrichtenformat";
}

namespace {

// Three 32-byte public keys and the 24-byte nonce come first: 3 * 32 + 24 = 120.
constexpr std::size_t kSignatureOffset = 120;

void ensure_sodium() {
    if (!sodium_ready()) std::abort();
}

// A broken internal invariant: there is no sensible way to go on.
[[noreturn]] void fatal(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
}

std::unexpected<E2eError> error(E2eError::Kind kind) { return std::unexpected(E2eError{kind}); }

// HKDF-SHA256 (RFC 5869) without salt (32 zero bytes), one output block of
// 32 bytes. Built from HMAC, it has no failure path.
SecretArray<32> derive_key(const SecretArray<32>& shared) {
    static_assert(crypto_auth_hmacsha256_BYTES == 32);
    const std::array<std::uint8_t, 32> zero_salt{};
    // The extract step: HMAC keyed with the salt over the X25519 result, which is not evenly
    // distributed and so should not serve as a key itself.
    SecretArray<32> prk;
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, zero_salt.data(), zero_salt.size());
    crypto_auth_hmacsha256_update(&st, shared.data(), shared.size());
    crypto_auth_hmacsha256_final(&st, prk.data());

    // The expand step: HMAC keyed with `prk` over the label and the block number 1. The first
    // block has no predecessor to include, and its 32 bytes are all that is needed.
    SecretArray<32> okm;
    const std::uint8_t counter = 1;
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const std::uint8_t*>(kE2eLabel.data()), kE2eLabel.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, okm.data());
    // The HMAC state is derived from the key and would otherwise stay on the stack.
    secure_wipe(&st, sizeof st);
    return okm;
}

// X25519 then HKDF. None when the peer key has small order: the shared
// secret would be all zeros, a key that anybody can compute.
std::optional<SecretArray<32>> session_key(const keystore::OrgIdentity& identity,
                                           std::span<const std::uint8_t, 32> peer_x25519) {
    SecretArray<32> shared;
    if (crypto_scalarmult(shared.data(), identity.x25519_secret.data(), peer_x25519.data()) != 0) return std::nullopt;
    return derive_key(shared);
}

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& a) {
    out.insert(out.end(), a.begin(), a.end());
}

// Binds the ciphertext to the three public keys, in the order of the container's head. Sealing and
// opening must build the same bytes, or decryption fails.
std::array<std::uint8_t, kAssociatedDataSize> associated_data(const SealedMessage& m) {
    std::array<std::uint8_t, kAssociatedDataSize> ad{};
    std::copy(m.sender_x25519.begin(), m.sender_x25519.end(), ad.begin());
    std::copy(m.sender_ed25519.begin(), m.sender_ed25519.end(), ad.begin() + 32);
    std::copy(m.recipient_x25519.begin(), m.recipient_x25519.end(), ad.begin() + 64);
    return ad;
}

// Head bytes 0..119 followed by the ciphertext.
std::vector<std::uint8_t> signed_bytes(const SealedMessage& m) {
    // The signature itself is left out, but the nonce is in, so a change to any other part of the
    // container breaks the signature.
    std::vector<std::uint8_t> out;
    out.reserve(kSignatureOffset + m.ciphertext.size());
    append(out, m.sender_x25519);
    append(out, m.sender_ed25519);
    append(out, m.recipient_x25519);
    append(out, m.nonce);
    out.insert(out.end(), m.ciphertext.begin(), m.ciphertext.end());
    return out;
}

// RFC 8032 point decoding, done apart from verification so that a key that
// is no curve point can be told from a signature that does not verify:
// y must be below p, and (y² − 1) / (d·y² + 1) must be a square (zero only
// with a clear sign bit).
bool decodes_to_curve_point(std::span<const std::uint8_t, 32> key) {
    using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    auto bn = [] { return Bn(BN_new(), BN_free); };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    if (!ctx) fatal("BN_CTX_new");

    std::array<std::uint8_t, 32> y_le{};
    std::copy(key.begin(), key.end(), y_le.begin());
    // The key holds y as a little-endian number of 255 bits; the top bit of the last byte is the
    // sign of x and has to be cleared before y is read.
    const bool x_sign = (y_le[31] & 0x80) != 0;
    y_le[31] &= 0x7f;

    Bn p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), r = bn(), t = bn();
    Bn one = bn();
    if (!p || !d || !y || !y2 || !u || !v || !x2 || !e || !r || !t || !one) fatal("BN_new");
    // p = 2^255 - 19
    BN_one(one.get());
    BN_lshift(p.get(), one.get(), 255);
    BN_sub_word(p.get(), 19);
    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get());
    BN_set_word(d.get(), 121665);
    // p − 121665 stands for −121665 modulo p, which keeps the number positive.
    BN_sub(d.get(), p.get(), d.get());
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());

    BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), y.get());
    // Each y has one valid encoding: the value p would be a second way to write 0 and is refused.
    if (BN_cmp(y.get(), p.get()) >= 0) return false;

    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    // `u` and `v` become the numerator y² − 1 and the denominator d·y² + 1 of the fraction above.
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    // Without an inverse of the denominator there is no x² to test.
    if (BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) == nullptr) return false;
    BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
    // Happens for y = 1 and y = p − 1. Then x is 0, which has no negative, so a set sign bit is
    // invalid. Zero must be handled here because the power below would be 0, not 1, and refuse
    // these points.
    if (BN_is_zero(x2.get())) return !x_sign;
    // Euler's criterion: x² is a square exactly when x2^((p−1)/2) = 1.
    BN_sub(e.get(), p.get(), one.get());
    // p is odd, so p − 1 is even and the shift halves it exactly.
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(r.get(), x2.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(r.get());
}

}  // namespace

E2eResult<SealedMessage> seal_message(const keystore::OrgIdentity& identity,
                                      std::span<const std::uint8_t, 32> recipient_x25519,
                                      std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    SealedMessage m;
    // The public keys must be filled in before `associated_data` and `signed_bytes` read them from
    // `m`.
    m.sender_x25519 = identity.x25519_public;
    m.sender_ed25519 = identity.ed25519_public;
    std::copy(recipient_x25519.begin(), recipient_x25519.end(), m.recipient_x25519.begin());

    auto key = session_key(identity, recipient_x25519);
    // The recipient's key has small order; the call ends before anything is encrypted or signed.
    if (!key) return error(E2eError::Kind::BadFormat);
    // The derived key depends only on the two X25519 key pairs, so it is the same for every
    // message between them, in both directions. Only the nonce keeps these messages apart, and it
    // must never repeat under one key.
    random_fill(m.nonce);

    const auto ad = associated_data(m);
    // The cipher appends its tag to the encrypted bytes, so an empty plaintext still gives
    // `kSealedTagSize` bytes.
    m.ciphertext.resize(plaintext.size() + kSealedTagSize);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(m.ciphertext.data(), &written, plaintext.data(), plaintext.size(),
                                                   ad.data(), ad.size(), nullptr, m.nonce.data(), key->data()) != 0 ||
        written != m.ciphertext.size()) {
        fatal("AEAD-Verschlüsselung darf nicht fehlschlagen");
    }
    key->wipe();

    // Signed last, since the signature covers the nonce and the finished ciphertext.
    const auto to_sign = signed_bytes(m);
    m.signature = keystore::sign_with_identity(identity, to_sign);
    return m;
}

std::vector<std::uint8_t> sealed_message_to_bytes(const SealedMessage& m) {
    std::vector<std::uint8_t> out;
    // The order of the appends below is the wire format, and `parse_sealed_message` cuts at the
    // matching offsets.
    out.reserve(kSealedHeadSize + m.ciphertext.size());
    append(out, m.sender_x25519);
    append(out, m.sender_ed25519);
    append(out, m.recipient_x25519);
    append(out, m.nonce);
    append(out, m.signature);
    out.insert(out.end(), m.ciphertext.begin(), m.ciphertext.end());
    return out;
}

E2eResult<SealedMessage> parse_sealed_message(std::span<const std::uint8_t> bytes) {
    // Only the length is checked here. A container that is all head and no ciphertext parses, and
    // `open_sealed_message` refuses it later.
    if (bytes.size() < kSealedHeadSize) return error(E2eError::Kind::BadFormat);
    SealedMessage m;
    auto cut = [&](auto& field, std::size_t offset) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), field.size(), field.begin());
    };
    // Each offset is the sum of the sizes before it: 0, 32, 64, then 96 for the nonce and 120 for
    // the signature.
    cut(m.sender_x25519, 0);
    cut(m.sender_ed25519, 32);
    cut(m.recipient_x25519, 64);
    cut(m.nonce, 96);
    cut(m.signature, kSignatureOffset);
    m.ciphertext.assign(bytes.begin() + kSealedHeadSize, bytes.end());
    return m;
}

SignatureCheck verify_ed25519_signature(std::span<const std::uint8_t, 64> key_pair,
                                        std::span<const std::uint8_t> message,
                                        std::span<const std::uint8_t> signature) {
    ensure_sodium();
    // `key_pair` is the X25519 key followed by the Ed25519 key; only the second half verifies
    // signatures.
    const auto ed25519 = key_pair.subspan<32, 32>();
    // A wrong length or a key that is no curve point is reported apart from a signature that does
    // not match, and `open_sealed_message` turns the two into different errors.
    if (signature.size() != crypto_sign_BYTES || !decodes_to_curve_point(ed25519)) return SignatureCheck::malformed;
    // libsodium also refuses an S not below the group order and keys or R
    // values of small order, for which anybody could forge a signature.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), ed25519.data()) == 0
               ? SignatureCheck::valid
               : SignatureCheck::invalid;
}

E2eResult<std::vector<std::uint8_t>> open_sealed_message(
    const SealedMessage& m, const keystore::OrgIdentity& identity,
    const std::optional<std::span<const std::uint8_t, 64>>& expected_sender) {
    ensure_sodium();
    // Same layout as `expected_sender` and as the key pair that `verify_ed25519_signature` takes:
    // X25519 first, Ed25519 from byte 32.
    std::array<std::uint8_t, 64> sender{};
    std::copy(m.sender_x25519.begin(), m.sender_x25519.end(), sender.begin());
    std::copy(m.sender_ed25519.begin(), m.sender_ed25519.end(), sender.begin() + 32);

    // Both keys must match. Without `expected_sender` the sender is not compared with anyone, and
    // the signature then shows only that the message was signed with the key it names itself.
    if (expected_sender && !std::equal(sender.begin(), sender.end(), expected_sender->begin()))
        return error(E2eError::Kind::WrongParty);
    if (m.recipient_x25519 != identity.x25519_public) return error(E2eError::Kind::WrongParty);

    // Checked before the secret key is used, so a container with a bad signature never reaches the
    // key derivation.
    switch (verify_ed25519_signature(sender, signed_bytes(m), m.signature)) {
        case SignatureCheck::valid: break;
        case SignatureCheck::invalid: return error(E2eError::Kind::BadSignature);
        case SignatureCheck::malformed: return error(E2eError::Kind::BadFormat);
    }

    // A sender key of small order gives a key known to everybody; such a
    // container is refused rather than read as confidential.
    auto key = session_key(identity, m.sender_x25519);
    if (!key) return error(E2eError::Kind::DecryptFailed);
    // Must come before the subtraction below, which would wrap to a huge size for a ciphertext
    // shorter than the tag.
    if (m.ciphertext.size() < kSealedTagSize) return error(E2eError::Kind::DecryptFailed);

    const auto ad = associated_data(m);
    std::vector<std::uint8_t> plain(m.ciphertext.size() - kSealedTagSize);
    unsigned long long plain_len = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, m.ciphertext.data(),
                                                              m.ciphertext.size(), ad.data(), ad.size(),
                                                              m.nonce.data(), key->data());
    // Wiped before the result is looked at, so that the failure path does not skip it.
    key->wipe();
    if (rc != 0) return error(E2eError::Kind::DecryptFailed);
    plain.resize(static_cast<std::size_t>(plain_len));
    return plain;
}

}  // namespace veltrano::relay
