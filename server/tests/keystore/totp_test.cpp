// Two-factor codes: HOTP/TOTP against the RFC values and oathtool, the texts
// for authenticator apps, and the encrypted secret in the key store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/util/hex.hpp"
#include "keystore/accounts.hpp"
#include "keystore/totp.hpp"
#include "keystore/two_factor.hpp"
#include "keystore_fixture.hpp"
#include "support/process.hpp"

namespace veltrano::keystore::test {
namespace {

// Holds one-time codes against published values and a command line tool, then follows a secret
// from raw bytes through its encrypted text into the users table and back. A code is computed from
// the secret and a counter, which for time-based codes is the Unix time divided by 30, and
// checking also tries the neighbouring steps. In the key store a newly stored secret stays
// switched off until it is enabled, loading decrypts it with the data key, and disabling removes
// it. bytes_of turns literal text into the byte vectors that these functions take.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The key is the 20 ASCII characters themselves, not a hex or Base32 text to be decoded.
const std::vector<std::uint8_t> kRfcSecret = bytes_of("12345678901234567890");

TEST(Hotp, ReproducesTheRfc4226Values) {
    const std::uint32_t expected[] = {755224, 287082, 359152, 969429, 338314, 254676, 287922, 162583, 399871, 520489};
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        EXPECT_EQ(hotp_code(kRfcSecret, counter), expected[counter]) << counter;
    }
}

TEST(Totp, AcceptsTheRfc6238Sha1ValuesAtTheirTimes) {
    const struct {
        std::uint64_t time;
        const char* code;  // the last six of the RFC's eight digits
    } cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(verify_totp_code(kRfcSecret, c.code, c.time)) << c.time;
        // The matched step is the time divided by 30: 59 / 30 = 1, and "287082" is indeed the
        // value for counter 1 in the HOTP list above.
        EXPECT_EQ(match_totp_step(kRfcSecret, c.code, c.time), c.time / 30) << c.time;
        // 90 seconds later is three steps on, outside the window of one step either side.
        EXPECT_FALSE(verify_totp_code(kRfcSecret, c.code, c.time + 90)) << c.time;
    }
}

std::string oathtool_code(const std::vector<std::uint8_t>& secret, std::uint64_t time) {
    // The tool must be installed where the test runs. Base32 text has only letters and the digits
    // 2 to 7, so it needs no shell quoting.
    const std::string cmd = fmt::format("oathtool --totp -b {} -N @{}", base32_encode(secret), time);
    return testing::command_output(cmd);
}

TEST(Totp, AgreesWithOathtoolForRandomSecrets) {
    // 20 bytes as the set-up route draws them, plus shorter, longer and
    // longer-than-a-block keys (the last is hashed first by HMAC).
    for (const std::size_t len : {20, 20, 20, 10, 32, 80}) {
        const auto secret = random_bytes(len);
        std::array<std::uint8_t, 4> r{};
        random_fill(r);
        // The sum reaches up to about 5.29 billion, past the 32-bit range. r[0] is widened first
        // because shifting a value of 128 or more by 24 would overflow an int; the smaller shifts
        // fit.
        const std::uint64_t time = 1'000'000'000 + ((std::uint64_t{r[0]} << 24) | (r[1] << 16) | (r[2] << 8) | r[3]);
        const std::string theirs = oathtool_code(secret, time);
        ASSERT_EQ(theirs.size(), 6u) << "oathtool gave no code";
        // hotp_code returns a number and loses leading zeros, so it is padded to the six digits
        // that the tool prints.
        EXPECT_EQ(fmt::format("{:06}", hotp_code(secret, time / 30)), theirs) << hex_lower(secret);
        EXPECT_TRUE(verify_totp_code(secret, theirs, time));
    }
}

TEST(Totp, CodeTextsAcceptedAndRefused) {
    const std::uint64_t t = 59;  // code "287082"
    const struct {
        const char* code;
        bool accepted;
    } cases[] = {
        {"287082", true},        {"  287082 ", true},      {"287082\n", true},  {"\t287082\r\n", true},
        {"\u00a0287082", true},  {"287 082", false},       {"28708", false},    {"2870820", false},
        {"0287082", false},      {"\uff12\uff18\uff17\uff10\uff18\uff12", false},  // full-width digits
        {"", false},             {"+87082", false},        {"28708a", false},   {"287083", false},
    };
    // White space around the code is ignored, inside it is not. What remains must be exactly six
    // ASCII digits: "0287082" has the right numeric value but seven digits, and "+87082" has six
    // characters but a sign.
    for (const auto& c : cases) EXPECT_EQ(verify_totp_code(kRfcSecret, c.code, t), c.accepted) << c.code;
}

TEST(Totp, WindowIsOneStepEitherSide) {
    // At second 10 the current step is 0 and there is none before it, so 0 is repeated instead of
    // wrapping round to a huge unsigned number. Second 29 is still step 0, and 30 begins step 1.
    EXPECT_EQ(totp_candidate_steps(10), (std::array<std::uint64_t, 3>{0, 0, 1}));
    EXPECT_EQ(totp_candidate_steps(29), (std::array<std::uint64_t, 3>{0, 0, 1}));
    EXPECT_EQ(totp_candidate_steps(30), (std::array<std::uint64_t, 3>{0, 1, 2}));
    // This moment is 5 seconds into step 56666667, so each offset below stands for a whole step
    // before or after it.
    const std::uint64_t now = 1'700'000'015;
    const std::uint64_t t = now / 30;
    for (const int offset : {-2, -1, 0, 1, 2}) {
        // A negative offset is converted to unsigned, and the addition wraps round to the intended
        // smaller step.
        const auto code = fmt::format("{:06}", hotp_code(kRfcSecret, t + offset));
        EXPECT_EQ(verify_totp_code(kRfcSecret, code, now), offset >= -1 && offset <= 1) << offset;
    }
    // Only steps after the given one count.
    const auto current = fmt::format("{:06}", hotp_code(kRfcSecret, t));
    // A caller that passes the step it last accepted gets each code accepted once: the code for
    // step t counts after t - 1 but no longer after t.
    EXPECT_EQ(match_totp_step(kRfcSecret, current, now, t - 1), t);
    EXPECT_EQ(match_totp_step(kRfcSecret, current, now, t), std::nullopt);
}

TEST(Base32, Rfc4648ValuesWithoutPadding) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},           {"f", "MY"},           {"fo", "MZXQ"},        {"foo", "MZXW6"},
                 {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
    for (const auto& c : cases) EXPECT_EQ(base32_encode(bytes_of(c.in)), c.out) << c.in;
    // 20 bytes are 160 bits, and at five bits a character that makes 32 characters with nothing
    // left over to pad.
    EXPECT_EQ(base32_encode(std::vector<std::uint8_t>(20, 0xFF)).size(), 32u);
}

TEST(OtpauthUri, EncodesIssuerAndAccount) {
    // The colon between issuer and account stays as a separator, while characters within the two
    // names are encoded: the space as %20, "ü" as its two UTF-8 bytes, "+" and "@" as %2B and %40.
    EXPECT_EQ(build_otpauth_uri(bytes_of("foobar"), "Pflegedienst Müller", "a.b+c@x.de"),
              "otpauth://totp/Pflegedienst%20M%C3%BCller:a.b%2Bc%40x.de?secret=MZXW6YTBOI"
              "&issuer=Pflegedienst%20M%C3%BCller&digits=6&period=30");
    // Letters, digits, "-", "_" and "." pass unchanged; "~" is encoded along with the rest.
    EXPECT_EQ(percent_encode("AZaz09-_.~ :/"), "AZaz09-_.%7E%20%3A%2F");
    EXPECT_EQ(percent_encode(""), "");
}

TEST(EncryptedSecret, RoundTripAndRefusals) {
    const DataKey dek = DataKey::random();
    const auto secret = random_bytes(20);
    auto text = encrypt_totp_secret(dek, secret);
    ASSERT_TRUE(text.has_value());
    // The length is 3 for "v1:", 48 for the nonce, 1 for the colon and 72 for the ciphertext,
    // which is the 20-byte secret plus a 16-byte tag. There is no salt field, unlike in a wrapped
    // key.
    EXPECT_EQ(text->size(), 124u);
    EXPECT_TRUE(text->starts_with("v1:"));
    auto back = decrypt_totp_secret(dek, *text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes(), secret);
    EXPECT_EQ(decrypt_totp_secret(DataKey::random(), *text).error().kind, KeystoreCryptoError::Kind::Decryption);

    // The nonce fills positions 3 to 50 and a colon follows at 51, so the ciphertext starts at 52
    // in the cuts below.
    const std::string nonce = text->substr(3, 48);
    const struct {
        std::string text;
        KeystoreCryptoError::Kind kind;
    } refused[] = {
        {"v2:" + text->substr(3), KeystoreCryptoError::Kind::Format},
        {"v1:" + nonce, KeystoreCryptoError::Kind::Format},
        {*text + ":00", KeystoreCryptoError::Kind::Format},
        {"v1:" + nonce.substr(2) + ":" + text->substr(52), KeystoreCryptoError::Kind::Format},
        {"v1:" + nonce + ":" + text->substr(53), KeystoreCryptoError::Kind::Format},
        {"v1:" + nonce + ":", KeystoreCryptoError::Kind::Decryption},
        {"v1:" + nonce + ":" + text->substr(52, 30), KeystoreCryptoError::Kind::Decryption},
        {"abcd", KeystoreCryptoError::Kind::Format},
    };
    // Starting the ciphertext at 53 leaves 71 digits, an odd number, so parsing fails. Thirty
    // digits parse as 15 bytes and fail only in decryption, being shorter than the tag.
    for (const auto& c : refused) {
        auto r = decrypt_totp_secret(dek, c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
}

class TwoFactorStore : public KeystoreTest {
protected:
    // The base class has to prepare the key store before set_up can create the administrator. The
    // data key it returns is kept, as it is the one under which the tests store and load secrets.
    void SetUp() override {
        KeystoreTest::SetUp();
        dek_.emplace(set_up("admin@example.org").dek);
    }
    // Reads the row directly, without the functions under test, as "secret|enabled". NULL appears
    // as "<NULL>" so that it differs from an empty text, and an unknown account gives an empty
    // string.
    std::string stored_secret(const std::string& email) {
        auto conn = raw_connection(keystore_path());
        auto v = texts(conn, "SELECT coalesce(totp_secret, '<NULL>') || '|' || totp_enabled FROM users WHERE email = ?1",
                       {email});
        return v.empty() ? "" : v[0];
    }
    const DataKey& dek() { return *dek_; }
    std::optional<DataKey> dek_;
};

TEST_F(TwoFactorStore, StoreEnableLoadAndDisable) {
    const std::string secret_hex = hex_lower(random_bytes(20));
    // The account exists but has no secret yet; enabling it is refused with the same kind of error
    // as an unknown account.
    EXPECT_EQ(enable_totp(ks(), "admin@example.org").error().kind, KeystoreError::Kind::UnknownOrInactiveUser);
    EXPECT_EQ(store_totp_secret(ks(), dek(), "nobody@example.org", secret_hex).error().kind,
              KeystoreError::Kind::UnknownOrInactiveUser);

    // The address is matched without regard to case, here and when enabling below.
    must(store_totp_secret(ks(), dek(), "ADMIN@example.org", secret_hex));
    const std::string stored = stored_secret("admin@example.org");
    EXPECT_TRUE(stored.starts_with("v1:"));
    EXPECT_TRUE(stored.ends_with("|0"));
    EXPECT_EQ(stored.find(secret_hex), std::string::npos);
    auto state = must(load_totp_state(ks(), dek(), "admin@example.org"));
    EXPECT_EQ(state.secret_hex, secret_hex);
    EXPECT_FALSE(state.enabled);

    must(enable_totp(ks(), "admin@EXAMPLE.org"));
    EXPECT_TRUE(must(load_totp_state(ks(), dek(), "admin@example.org")).enabled);

    // A new secret switches the codes off again.
    must(store_totp_secret(ks(), dek(), "admin@example.org", hex_lower(random_bytes(20))));
    EXPECT_FALSE(must(load_totp_state(ks(), dek(), "admin@example.org")).enabled);

    EXPECT_EQ(must(disable_totp(ks(), "admin@example.org")), 1);
    state = must(load_totp_state(ks(), dek(), "admin@example.org"));
    // Disabling clears the secret along with the switch. Loading then succeeds with no secret,
    // whereas an unknown account is an error.
    EXPECT_EQ(state.secret_hex, std::nullopt);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(load_totp_state(ks(), dek(), "nobody@example.org").error().kind, KeystoreError::Kind::UnknownOrInactiveUser);
}

TEST_F(TwoFactorStore, DeactivatedAccountsCanStoreASecret) {
    must(add_user(ks(), dek(), "aus@example.org", "Aus", "user", "pw"));
    must(set_user_active(ks(), "aus@example.org", false));
    // Storing finds the account although it is deactivated, and the two-byte secret shows that no
    // fixed length of 20 bytes is demanded.
    EXPECT_TRUE(store_totp_secret(ks(), dek(), "aus@example.org", "00ff").has_value());
}

TEST_F(TwoFactorStore, MalformedSecretTextsChangeNothing) {
    // The texts are an odd number of digits, characters outside hex, nothing at all, and a leading
    // space, which is not trimmed away.
    for (const std::string bad : {"abc", "zz", "0g", "", " 00"}) {
        auto r = store_totp_secret(ks(), dek(), "admin@example.org", bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind, KeystoreError::Kind::Crypto);
        EXPECT_EQ(r.error().text(), "ungültiges Format");
        // The row must stay as set-up left it, so the text has to be checked before anything is
        // written.
        EXPECT_EQ(stored_secret("admin@example.org"), "<NULL>|0");
    }
}

TEST_F(TwoFactorStore, LegacyPlainSecretIsConvertedOnce) {
    auto conn = raw_connection(keystore_path());
    must(add_user(ks(), dek(), "alt@example.org", "Alt", "user", "pw"));
    // A legacy secret is bare hex without the "v1:" prefix. Upper case is used here to show that
    // loading gives it back in lower case.
    ASSERT_TRUE(conn.execute("UPDATE users SET totp_secret = 'ABCDEF0123', totp_enabled = 1 WHERE email = 'alt@example.org'")
                    .has_value());

    auto first = must(load_totp_state(ks(), dek(), "alt@example.org"));
    EXPECT_EQ(first.secret_hex, "abcdef0123");
    EXPECT_TRUE(first.enabled);
    // Loading is not a pure read: it has replaced the plain secret by its encrypted form and left
    // the enabled flag at 1.
    const std::string converted = stored_secret("alt@example.org");
    EXPECT_TRUE(converted.starts_with("v1:"));
    EXPECT_TRUE(converted.ends_with("|1"));

    auto second = must(load_totp_state(ks(), dek(), "alt@example.org"));
    EXPECT_EQ(second.secret_hex, "abcdef0123");
    // Encrypting again would draw a new nonce and give another text, so equality shows that the
    // second load wrote nothing.
    EXPECT_EQ(stored_secret("alt@example.org"), converted);
}

TEST_F(TwoFactorStore, UnreadableStoredSecrets) {
    auto conn = raw_connection(keystore_path());
    // This text is well formed but sealed under a different key, so it gets past parsing and fails
    // in decryption.
    auto foreign = encrypt_totp_secret(DataKey::random(), random_bytes(20));
    ASSERT_TRUE(foreign.has_value());
    const struct {
        std::string stored;
        std::string text;
    } cases[] = {
        {"abc", "ungültiges Format"},  // odd length: neither legacy nor encrypted
        {"", "ungültiges Format"},     // empty: never taken for a legacy secret
        {*foreign, "Entschlüsselung fehlgeschlagen (falsches Passwort oder manipulierte Daten)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(conn.execute("UPDATE users SET totp_secret = ?1 WHERE email = 'admin@example.org'", {c.stored}).has_value());
        auto r = load_totp_state(ks(), dek(), "admin@example.org");
        ASSERT_FALSE(r.has_value()) << c.stored;
        EXPECT_EQ(r.error().kind, KeystoreError::Kind::Crypto);
        EXPECT_EQ(r.error().text(), c.text);
        // A failed load must leave the stored text alone; a conversion or clean-up here would
        // destroy what the row held.
        EXPECT_EQ(stored_secret("admin@example.org"), c.stored + "|0");
    }
}

}  // namespace
}  // namespace veltrano::keystore::test
