// Wrapping of the data key under a password or the recovery secret, the
// stored text form and the recovery code.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/util/hex.hpp"
#include "keystore/keywrap.hpp"
#include "support/process.hpp"

namespace veltrano::keystore::test {
namespace {

using Kind = KeystoreCryptoError::Kind;
using veltrano::testing::run_command;
using veltrano::testing::shell_quote;
using veltrano::testing::without_trailing_line_breaks;

// Wraps a data key under a password or a recovery secret and checks that the right secret brings
// it back unchanged while everything else fails with the matching error kind. Two tests hand the
// stored text to a separate Python program, so a mistake made alike in wrapping and unwrapping
// would still show; the others unwrap in process. Failures fall into two kinds: Format for a text
// or plaintext of the wrong shape, Decryption for a wrong secret or changed bytes. The recovery
// code tests take a secret through its printed form and back, and the last one unwraps a key with
// the result.
struct ProcessRun {
    int status;
    std::string out;
};

// Runs the PyNaCl opener that sits beside this test.
ProcessRun open_with_pynacl(const std::string& mode, const std::string& secret, const std::string& wrapped) {
    const auto script = std::filesystem::path(VELTRANO_TEST_SOURCE_DIR) / "keystore" / "open_wrapped_key.py";
    // The mode goes in unquoted because callers pass only the fixed words "password" and
    // "recovery". The secret must be quoted: one password holds spaces and single quotes, and an
    // empty one would otherwise vanish from the argument list.
    const std::string cmd =
        "/usr/bin/python3 " + shell_quote(script.string()) + " " + mode + " " + shell_quote(secret) + " " + shell_quote(wrapped);
    auto [status, out] = run_command(cmd);
    // Callers compare the output with a hex string as a whole, so a trailing line break would make
    // every comparison fail.
    return {status, without_trailing_line_breaks(std::move(out))};
}

// Byte i is fill + i, so key_of(9) starts 09 0a 0b. As neighbouring bytes differ, a shifted or
// swapped byte changes the key, which a key of one repeated value would hide.
DataKey key_of(std::uint8_t fill) {
    DataKey k;
    for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(fill + i);
    return k;
}

TEST(KeyWrap, PasswordWrappingOpensWithAnIndependentImplementation) {
    const DataKey dek = DataKey::random();
    // The second password covers multi-byte characters and shell quoting; the empty one shows that
    // wrapping accepts it like any other password.
    for (const std::string password : {"pw", "Pässwort mit Leerzeichen 'und' Anführung", ""}) {
        auto wrapped = wrap_dek_with_password(password, dek);
        ASSERT_TRUE(wrapped.has_value());
        const std::string text = format_wrapped_key(*wrapped);
        const ProcessRun ok = open_with_pynacl("password", password, text);
        EXPECT_EQ(ok.status, 0) << password;
        EXPECT_EQ(ok.out, hex_lower(dek.span())) << password;
        // The wrong password must end in exit status 1, which shows that the success above depends
        // on the password.
        EXPECT_EQ(open_with_pynacl("password", password + "x", text).status, 1);
    }
}

TEST(KeyWrap, RecoveryWrappingOpensWithAnIndependentImplementation) {
    const DataKey dek = DataKey::random();
    const RecoverySecret secret = RecoverySecret::random();
    auto wrapped = wrap_dek_with_recovery(secret, dek);
    ASSERT_TRUE(wrapped.has_value());
    const std::string text = format_wrapped_key(*wrapped);
    // Recovery wrapping keeps the same text form as password wrapping, with 32 zero digits in the
    // place of the 16-byte salt.
    EXPECT_TRUE(text.starts_with("v1:" + std::string(32, '0') + ":"));
    // The secret is passed as hex because raw random bytes may include a zero byte, which would
    // cut a command line argument short.
    const ProcessRun ok = open_with_pynacl("recovery", hex_lower(secret.span()), text);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, hex_lower(dek.span()));
}

// The derivation of an unwrap started ahead runs on its own; opened later,
// it gives what an unwrap in place gives, and the caller's copy of the
// password may be gone meanwhile.
TEST(KeyWrap, AnUnwrapStartedAheadOpensLikeOneInPlace) {
    const DataKey dek = key_of(9);
    auto wrapped = wrap_dek_with_password("geheim", dek);
    ASSERT_TRUE(wrapped.has_value());
    struct Case {
        const char* password;
        bool opens;
    } cases[] = {{"geheim", true}, {"Geheim", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        std::string typed = c.password;
        PasswordUnwrap ahead(typed, *wrapped);
        // Had the object kept a reference to the caller's string, the derivation could now read
        // "######" and the "geheim" case would fail to open.
        typed.assign(typed.size(), '#');
        auto opened = ahead.open();
        const auto in_place = unwrap_dek_with_password(c.password, *wrapped);
        ASSERT_EQ(opened.has_value(), c.opens);
        ASSERT_EQ(in_place.has_value(), c.opens);
        if (c.opens) {
            EXPECT_EQ(hex_lower(opened->span()), hex_lower(dek.span()));
        } else {
            EXPECT_EQ(opened.error().kind, KeystoreCryptoError::Kind::Decryption);
        }
    }
    // One dropped unopened waits for its derivation and leaves nothing behind.
    { PasswordUnwrap dropped("geheim", *wrapped); }
    PasswordUnwrap again("geheim", *wrapped);
    EXPECT_TRUE(again.open().has_value());
}

TEST(KeyWrap, TextFormAndRoundTrip) {
    const DataKey dek = key_of(7);
    auto a = wrap_dek_with_password("geheim", dek);
    auto b = wrap_dek_with_password("geheim", dek);
    ASSERT_TRUE(a && b);
    const std::string text = format_wrapped_key(*a);
    // The length is 3 for "v1:", 32 for the 16-byte salt, 48 for the 24-byte nonce, 96 for the
    // ciphertext and 2 for the colons between them: 181. The ciphertext is 48 bytes, the 32-byte
    // key plus a 16-byte authentication tag.
    EXPECT_EQ(text.size(), 181u);
    EXPECT_TRUE(std::regex_match(text, std::regex("v1:[0-9a-f]{32}:[0-9a-f]{48}:[0-9a-f]{96}")));
    // Fresh salt and nonce every time.
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);

    auto parsed = parse_wrapped_key(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, *a);
    std::string upper = text;
    // toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the hex digits may be upper case. The loop also turned the prefix into "V1", which the
    // parser refuses, so it is put back.
    upper.replace(0, 2, "v1");
    auto parsed_upper = parse_wrapped_key(upper);
    ASSERT_TRUE(parsed_upper.has_value());
    EXPECT_EQ(*parsed_upper, *a);

    auto opened = unwrap_dek_with_password("geheim", *parsed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, dek);
    auto wrong = unwrap_dek_with_password("Geheim", *parsed);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, Kind::Decryption);
    // A wrong password and altered data share one message, since a failed authentication does not
    // tell them apart.
    EXPECT_EQ(wrong.error().text(), "Entschlüsselung fehlgeschlagen (falsches Passwort oder manipulierte Daten)");
}

TEST(KeyWrap, ParseRefusesMalformedTexts) {
    // The digit counts stand for a 16-byte salt, a 24-byte nonce and a 48-byte ciphertext.
    const std::string salt(32, 'a'), nonce(48, 'b'), ct(96, 'c');
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"v1:" + salt + ":" + nonce + ":" + ct, true},
        {"v1:" + salt + ":" + nonce + ":", true},  // empty ciphertext fails only when opened
        {"v1:" + salt + ":" + nonce + ":" + ct.substr(0, 30), true},
        {"v2:" + salt + ":" + nonce + ":" + ct, false},
        {"V1:" + salt + ":" + nonce + ":" + ct, false},
        {"v1:" + salt + ":" + nonce, false},
        {"v1:" + salt + ":" + nonce + ":" + ct + ":", false},
        {"v1:" + salt + ":" + nonce + ":" + ct.substr(1), false},
        {"v1:" + salt.substr(2) + ":" + nonce + ":" + ct, false},  // 15-byte salt
        {"v1:" + salt + ":" + nonce.substr(2) + ":" + ct, false},  // 23-byte nonce
        {"v1:" + salt + ":" + nonce + ":" + ct.substr(2) + "zz", false},
        {"v1:" + salt + ":" + nonce + ":" + ct.substr(2) + " c", false},
        {"", false},
    };
    // Salt and nonce must have their exact length, but a ciphertext passes with any even number of
    // hex digits: 30 digits parse as 15 bytes, while ct.substr(1) leaves 95 and is refused. A
    // trailing colon opens a fifth field and is refused too.
    for (const auto& c : cases) {
        auto r = parse_wrapped_key(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            EXPECT_EQ(r.error().kind, Kind::Format);
            EXPECT_EQ(r.error().text(), "ungültiges Format");
        }
    }
}

TEST(KeyWrap, ShortOrChangedCiphertextFailsAsDecryption) {
    const RecoverySecret secret = RecoverySecret::random();
    auto wrapped = wrap_dek_with_recovery(secret, key_of(1));
    ASSERT_TRUE(wrapped.has_value());
    // Lengths 0 and 15 are too short for the 16-byte tag, 16 leaves a tag with no data, and 47
    // lacks just the last byte. None may read out of bounds or be reported as Format.
    for (const std::size_t keep : {0, 15, 16, 47}) {
        // Each round needs a fresh copy, because growing an already shortened ciphertext would pad
        // it with zeros.
        WrappedKey w = *wrapped;
        w.ciphertext.resize(keep);
        auto r = unwrap_dek_with_recovery(secret, w);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::Decryption) << keep;
    }
    WrappedKey flipped = *wrapped;
    flipped.ciphertext[3] ^= 1;
    EXPECT_EQ(unwrap_dek_with_recovery(secret, flipped).error().kind, Kind::Decryption);
    WrappedKey other_nonce = *wrapped;
    // The nonce is stored in the open beside the ciphertext, yet changing one bit of it must also
    // make authentication fail.
    other_nonce.nonce[0] ^= 1;
    EXPECT_EQ(unwrap_dek_with_recovery(secret, other_nonce).error().kind, Kind::Decryption);
}

// The sealed data is authentic here, so decryption succeeds and only the check for 32 bytes is
// left to refuse it. That is why the error is Format and not Decryption.
TEST(KeyWrap, PlaintextOfAnotherLengthIsAFormatError) {
    const RecoverySecret secret = RecoverySecret::random();
    for (const std::size_t len : {31, 33}) {
        WrappedKey w;
        random_fill(w.nonce);
        const std::vector<std::uint8_t> plain(len, 0x42);
        // Sealing directly is needed because wrap_dek_with_recovery takes a DataKey and so cannot
        // produce a payload of 31 or 33 bytes.
        auto sealed = seal_with_key(secret, w.nonce, plain);
        ASSERT_TRUE(sealed.has_value());
        w.ciphertext = *sealed;
        auto r = unwrap_dek_with_recovery(secret, w);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::Format) << len;
    }
}

TEST(RecoveryCode, WrittenInGroupsAndReadInEveryTypedForm) {
    RecoverySecret secret;
    for (std::size_t i = 0; i < secret.size(); ++i) secret.data()[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string code = generate_recovery_code(secret);
    EXPECT_EQ(code,
              "A0A1-A2A3-A4A5-A6A7-A8A9-AAAB-ACAD-AEAF-B0B1-B2B3-B4B5-B6B7-B8B9-BABB-BCBD-BEBF");
    // 32 bytes give 64 digits in 16 groups of four, joined by 15 dashes: 79.
    EXPECT_EQ(code.size(), 79u);

    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string bare;
    for (const char c : code) {
        if (c != '-') bare += c;
    }
    // Eight groups and seven dashes fill positions 0 to 38, so position 39 is a dash. Both halves
    // leave it out, and in the forms below the line break alone has to separate the groups.
    const std::string first_half = code.substr(0, 39), second_half = code.substr(40);
    const std::string typed_forms[] = {
        code,
        lower,
        bare,
        "  " + code + "\n",
        first_half + "\n" + second_half,
        first_half + "\r\n" + second_half,
        "A0A1 A2A3 A4A5 A6A7 A8A9 AAAB ACAD AEAF B0B1 B2B3 B4B5 B6B7 B8B9 BABB BCBD BEBF",
        first_half + "\u00a0-\u2003" + second_half,  // no-break and em spaces
        "A0A1--A2A3-A4A5-A6A7-A8A9-AAAB-ACAD-AEAF-B0B1-B2B3-B4B5-B6B7-B8B9-BABB-BCBD-BEBF-",
    };
    // Case does not matter, and dashes and white space may be missing, doubled, mixed or trailing;
    // just the 64 digits count.
    for (const auto& typed : typed_forms) {
        auto parsed = parse_recovery_code(typed);
        ASSERT_TRUE(parsed.has_value()) << typed;
        EXPECT_EQ(*parsed, secret) << typed;
    }
}

TEST(RecoveryCode, MalformedCodesAreRefused) {
    const std::string code = "A0A1-A2A3-A4A5-A6A7-A8A9-AAAB-ACAD-AEAF-B0B1-B2B3-B4B5-B6B7-B8B9-BABB-BCBD-BEBF";
    // Position 10 is the first digit of the third group, so the last two entries replace a digit,
    // not a dash. The other wrong lengths come to 60, 68 and 63 digits.
    const std::string refused[] = {
        "",
        code.substr(5),                           // one group missing
        code + "-0000",                           // one group too many
        "G" + code.substr(1),                     // letter outside A-F
        code.substr(0, 78),                       // odd number of digits
        code.substr(0, 10) + "_" + code.substr(11),
        code.substr(0, 10) + "\u00e4" + code.substr(11),
    };
    for (const auto& text : refused) {
        auto r = parse_recovery_code(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind, Kind::Format);
    }
}

TEST(RecoveryCode, CodeOfAnotherOrganisationFailsAsDecryption) {
    const RecoverySecret ours = RecoverySecret::random();
    auto wrapped = wrap_dek_with_recovery(ours, DataKey::random());
    ASSERT_TRUE(wrapped.has_value());
    // The foreign code is well formed and parses; nothing in it tells whose it is, so the mismatch
    // first shows when the key is unwrapped.
    auto theirs = parse_recovery_code(generate_recovery_code(RecoverySecret::random()));
    ASSERT_TRUE(theirs.has_value());
    auto r = unwrap_dek_with_recovery(*theirs, *wrapped);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Decryption);
    // Our own secret takes the same way through print and parse and opens the key, so the failure
    // above comes from the secret and not from the code form.
    auto own = parse_recovery_code(generate_recovery_code(ours));
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(unwrap_dek_with_recovery(*own, *wrapped).has_value());
}

}  // namespace
}  // namespace veltrano::keystore::test
