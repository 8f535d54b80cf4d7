// The sealed container: round trips, every kind of tampering with its error
// text, and containers made by another implementation (PyNaCl with Python's
// own HKDF) that ours must open, and ours that it must open.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/hex.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"
#include "support/process.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace e2e_test {

namespace {

using namespace veltrano;
using namespace veltrano::relay;
using keystore::OrgIdentity;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
std::vector<std::uint8_t> unhex(std::string_view h) { return *decode_hex(h); }

// X25519 secret = base..base+31, Ed25519 seed = base+32..base+63, as the
// vectors below were made.
OrgIdentity identity_counting_from(int base) {
    std::array<std::uint8_t, 32> x{}, seed{};
    for (int i = 0; i < 32; ++i) {
        x[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(base + i);
        seed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(base + 32 + i);
    }
    return keystore::identity_from_secrets(x, seed);
}

using KeyPair = keystore::PublicKeys;
std::optional<std::span<const std::uint8_t, 64>> from(const KeyPair& k) { return std::span<const std::uint8_t, 64>(k); }

// Made by PyNaCl: A (base 1) seals kPlain for B (base 101) with the nonce
// c8 c9 .. df, label "veltrano-e2e-v1"; kOtherLabelHex is the same with the
// label of a version 2.
constexpr std::string_view kPlain = R"({"kind":"ping","message_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kVersion1Hex =
    "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7ce7f162a10bec559afea195e4dce84b69568d5d2cb0963eb446c0685e2b17f2f05714769d116bf76436ae74bc793d2c30ad1903c59ac5273805c7e2698b410c36c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe88564fb02fd2f446e51aebb264e237595fab19c328dc3b1daf5d8478024db4c0f7e462ac74d18b00f42ef637b1fa338d76a14e539bac1349dcc1be5c04ff5013e8d62c1ac3048d7fb9a36a45266d5f02ee3f809a7f0445a4c567e083d044ef24ec6795914fa07a3c56d7cc7cf9f9173d6de410fd5a12e4c84b0550e6605d8ef45ee0d5718558df18831a0a153c09d9f78274b";
constexpr std::string_view kOtherLabelHex =
    "07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7ce7f162a10bec559afea195e4dce84b69568d5d2cb0963eb446c0685e2b17f2f05714769d116bf76436ae74bc793d2c30ad1903c59ac5273805c7e2698b410c36c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfb2c5c265ddbbbe471bb503ea5afbd348eece210715745c4c8e47ac43b2b5d3c5f164bac5e2384702cdab56381b4cb3b4d89958571c6cdcad48f7e5f1caa0f303b5b2abfbe054b441f3d782294041b1d3df467230db5e4edcba1857d556137d06b467642b128bda0d937aabc7b5590d550f6e36cc3cfec76cc1fe1f9329cdf4a159c4692c68f0e5671d89741d1eeb51ae985d8e";

// y = 2^255 - 1 is not below the field prime: no point encodes to it.
std::array<std::uint8_t, 32> not_a_curve_point() {
    std::array<std::uint8_t, 32> k{};
    k.fill(0xff);
    k[31] = 0x7f;
    return k;
}

// Re-signs a container with `signer`'s key, as a sender that owns the keys in
// its head would: for checks that must come after the signature.
void resign(SealedMessage& m, const OrgIdentity& signer) {
    auto wire = sealed_message_to_bytes(m);
    std::vector<std::uint8_t> covered(wire.begin(), wire.begin() + 120);
    covered.insert(covered.end(), m.ciphertext.begin(), m.ciphertext.end());
    m.signature = keystore::sign_with_identity(signer, covered);
}

class SealedContainer : public ::testing::Test {
protected:
    OrgIdentity a = identity_counting_from(1);
    OrgIdentity b = identity_counting_from(101);
    OrgIdentity c = keystore::generate_org_identity();
    KeyPair a_keys = keystore::identity_public_keys(a);
    KeyPair c_keys = keystore::identity_public_keys(c);

    SealedMessage seal_for_b(std::string_view plain) {
        auto m = seal_message(a, b.x25519_public, bytes_of(plain));
        EXPECT_TRUE(m.has_value());
        return *m;
    }
    std::string open_error_at_b(const SealedMessage& m, const std::optional<std::span<const std::uint8_t, 64>>& sender) {
        auto r = open_sealed_message(m, b, sender);
        return r ? std::string("geöffnet") : std::string(r.error().text());
    }
};

TEST_F(SealedContainer, RoundTripThroughTheWireForm) {
    const auto m = seal_for_b(kPlain);
    const auto wire = sealed_message_to_bytes(m);
    ASSERT_EQ(wire.size(), 200 + kPlain.size());
    EXPECT_TRUE(std::equal(a_keys.begin(), a_keys.end(), wire.begin()));
    EXPECT_TRUE(std::equal(b.x25519_public.begin(), b.x25519_public.end(), wire.begin() + 64));

    const auto parsed = parse_sealed_message(wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, m);
    const auto plain = open_sealed_message(*parsed, b, from(a_keys));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(text_of(*plain), kPlain);
    // Without an expected sender the container's own keys are trusted.
    EXPECT_TRUE(open_sealed_message(*parsed, b, std::nullopt));
}

TEST_F(SealedContainer, EmptyPlaintextGivesTwoHundredBytes) {
    const auto m = seal_for_b("");
    EXPECT_EQ(m.ciphertext.size(), 16u);
    EXPECT_EQ(sealed_message_to_bytes(m).size(), 200u);
    const auto plain = open_sealed_message(m, b, from(a_keys));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
}

TEST_F(SealedContainer, EachSealHasItsOwnNonce) {
    const auto one = seal_for_b(kPlain);
    const auto two = seal_for_b(kPlain);
    EXPECT_NE(one.nonce, two.nonce);
    EXPECT_NE(one.ciphertext, two.ciphertext);
    EXPECT_NE(one.signature, two.signature);
    EXPECT_EQ(text_of(*open_sealed_message(one, b, from(a_keys))), kPlain);
    EXPECT_EQ(text_of(*open_sealed_message(two, b, from(a_keys))), kPlain);
}

TEST_F(SealedContainer, BothDirectionsShareOneKey) {
    const auto b_keys = keystore::identity_public_keys(b);
    const auto reply = seal_message(b, a.x25519_public, bytes_of("antwort"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(text_of(*open_sealed_message(*reply, a, from(b_keys))), "antwort");
}

TEST_F(SealedContainer, TamperingGivesItsErrorText) {
    constexpr std::string_view bad_signature = "ungültige Signatur";
    constexpr std::string_view wrong_party = "Nachricht stammt nicht vom erwarteten Absender";
    struct Case {
        const char* name;
        std::size_t byte;  // offset in the wire form whose lowest bit is flipped
        std::string_view text;
    };
    const Case cases[] = {
        {"sender x25519", 5, wrong_party},  {"sender ed25519", 40, wrong_party}, {"recipient", 70, wrong_party},
        {"nonce", 100, bad_signature},      {"signature", 130, bad_signature},  {"ciphertext", 190, bad_signature},
        {"tag", 200 + kPlain.size() - 1, bad_signature},
    };
    const auto wire = sealed_message_to_bytes(seal_for_b(kPlain));
    for (const auto& c : cases) {
        auto changed = wire;
        changed[c.byte] ^= 0x01;
        const auto m = parse_sealed_message(changed);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(open_error_at_b(*m, from(a_keys)), c.text) << c.name;
    }
}

TEST_F(SealedContainer, WrongPartiesAreRefused) {
    const auto m = seal_for_b(kPlain);
    // The sender itself is not the recipient.
    auto at_a = open_sealed_message(m, a, std::nullopt);
    ASSERT_FALSE(at_a);
    EXPECT_EQ(at_a.error().text(), "Nachricht stammt nicht vom erwarteten Absender");
    EXPECT_EQ(open_error_at_b(m, from(c_keys)), "Nachricht stammt nicht vom erwarteten Absender");

    // C signs a container that claims A's keys: refused for the expected
    // sender, and without one its signature does not verify.
    auto forged = m;
    resign(forged, c);
    EXPECT_EQ(open_error_at_b(forged, from(a_keys)), "ungültige Signatur");
    EXPECT_EQ(open_error_at_b(forged, std::nullopt), "ungültige Signatur");
}

TEST_F(SealedContainer, ShortAndEmptyCiphertexts) {
    auto wire = sealed_message_to_bytes(seal_for_b(kPlain));
    const auto too_short = parse_sealed_message(std::span(wire).first(183));
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().text(), "ungültiges Nachrichtenformat");

    auto head_only = parse_sealed_message(std::span(wire).first(184));
    ASSERT_TRUE(head_only);
    EXPECT_TRUE(head_only->ciphertext.empty());
    resign(*head_only, a);
    EXPECT_EQ(open_error_at_b(*head_only, from(a_keys)), "Entschlüsselung fehlgeschlagen");

    auto cut_tag = seal_for_b("");
    cut_tag.ciphertext.resize(15);
    resign(cut_tag, a);
    EXPECT_EQ(open_error_at_b(cut_tag, from(a_keys)), "Entschlüsselung fehlgeschlagen");
}

TEST_F(SealedContainer, SenderKeyThatIsNoCurvePointIsBadFormat) {
    auto m = seal_for_b(kPlain);
    m.sender_ed25519 = not_a_curve_point();
    EXPECT_EQ(open_error_at_b(m, std::nullopt), "ungültiges Nachrichtenformat");
    // A partner stored with such a key: every container from it.
    KeyPair stored = a_keys;
    std::copy(m.sender_ed25519.begin(), m.sender_ed25519.end(), stored.begin() + 32);
    EXPECT_EQ(open_error_at_b(m, from(stored)), "ungültiges Nachrichtenformat");
}

TEST_F(SealedContainer, SmallOrderX25519KeysAreRefused) {
    const std::array<std::uint8_t, 32> zero{};
    const auto sealed = seal_message(a, zero, bytes_of(kPlain));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().text(), "ungültiges Nachrichtenformat");

    // A validly signed container whose sender X25519 key has small order
    // would be encrypted under a key anybody can compute.
    auto m = seal_for_b(kPlain);
    m.sender_x25519 = zero;
    resign(m, a);
    EXPECT_EQ(open_error_at_b(m, std::nullopt), "Entschlüsselung fehlgeschlagen");
}

TEST_F(SealedContainer, OpensAContainerOfAnotherImplementation) {
    const auto m = parse_sealed_message(unhex(kVersion1Hex));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sender_x25519, a.x25519_public);
    EXPECT_EQ(m->sender_ed25519, a.ed25519_public);
    const auto plain = open_sealed_message(*m, b, from(a_keys));
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(text_of(*plain), kPlain);
}

TEST_F(SealedContainer, AnotherLabelVerifiesButDoesNotDecrypt) {
    const auto m = parse_sealed_message(unhex(kOtherLabelHex));
    ASSERT_TRUE(m);
    EXPECT_EQ(open_error_at_b(*m, from(a_keys)), "Entschlüsselung fehlgeschlagen");
}

// PyNaCl checks the signature over head and ciphertext and decrypts with a
// key it derives itself.
TEST_F(SealedContainer, AnotherImplementationOpensOurs) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "kein /usr/bin/python3";
    const auto wire = sealed_message_to_bytes(seal_for_b(kPlain));
    const std::string script = R"PY(
import sys, hmac, hashlib
from nacl.bindings import crypto_scalarmult, crypto_sign_open, crypto_aead_xchacha20poly1305_ietf_decrypt
w = bytes.fromhex(sys.argv[1])
head, sig, ct = w[:120], w[120:184], w[184:]
crypto_sign_open(sig + head + ct, w[32:64])
shared = crypto_scalarmult(bytes(range(101, 133)), w[0:32])
prk = hmac.new(b"\0" * 32, shared, hashlib.sha256).digest()
key = hmac.new(prk, b"veltrano-e2e-v1\x01", hashlib.sha256).digest()
sys.stdout.write(crypto_aead_xchacha20poly1305_ietf_decrypt(ct, w[:96], w[96:120], key).decode())
)PY";
    const auto [status, out] = veltrano::testing::run_command("/usr/bin/python3 -c " + veltrano::testing::shell_quote(script) + " " +
                                                    hex_lower(wire));
    if (status != 0 && out.empty()) {
        const auto [has_nacl, _] = veltrano::testing::run_command("/usr/bin/python3 -c 'import nacl' 2>/dev/null");
        if (has_nacl != 0) GTEST_SKIP() << "python3-nacl fehlt";
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, kPlain);
}

TEST(Ed25519Verification, ThreeOutcomes) {
    const auto id = keystore::generate_org_identity();
    const auto keys = keystore::identity_public_keys(id);
    const auto msg = bytes_of("fetch:ABCD:1");
    const auto sig = keystore::sign_with_identity(id, msg);
    EXPECT_EQ(verify_ed25519_signature(keys, msg, sig), SignatureCheck::valid);
    EXPECT_EQ(verify_ed25519_signature(keys, bytes_of("fetch:ABCD:2"), sig), SignatureCheck::invalid);
    EXPECT_EQ(verify_ed25519_signature(keys, msg, std::span(sig).first(63)), SignatureCheck::malformed);
    KeyPair broken = keys;
    const auto bad = not_a_curve_point();
    std::copy(bad.begin(), bad.end(), broken.begin() + 32);
    EXPECT_EQ(verify_ed25519_signature(broken, msg, sig), SignatureCheck::malformed);
    // S raised by the group order L stays the same scalar mod L but is not
    // below L, which RFC 8032 refuses.
    auto high_s = sig;
    const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = high_s[32 + i] + order[i] + carry;
        high_s[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(verify_ed25519_signature(keys, msg, high_s), SignatureCheck::invalid);
}

}  // namespace

}  // namespace e2e_test
