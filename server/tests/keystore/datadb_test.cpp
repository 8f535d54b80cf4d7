// The encrypted domain database and the organisation identity kept in it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/util/hex.hpp"
#include "keystore/datadb.hpp"
#include "keystore/orgidentity.hpp"
#include "keystore_fixture.hpp"
#include "support/process.hpp"

namespace veltrano::keystore::test {
namespace {

// Checks that a data file opened with open_data_db cannot be read without its key, and that the
// organisation identity is derived, fingerprinted and stored as expected. The database cases work
// on files in the fixture's temporary directory, mostly opening, closing and reopening them to see
// what survives. The vector cases need no file: hex text becomes fixed secrets,
// identity_from_secrets builds the identity, and its keys and signatures are compared as hex
// again. The storage cases combine both, since load_or_create_org_identity works on an already
// opened data database.
DataKey key_from_hex(std::string_view hex) {
    auto bytes = decode_hex(hex);
    EXPECT_TRUE(bytes && bytes->size() == 32);
    return DataKey(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

// EXPECT_TRUE records a failure but does not leave the function, so the copy has its own size
// check; text that is not exactly 32 bytes yields zeros and a failed test.
std::array<std::uint8_t, 32> array32(std::string_view hex) {
    auto bytes = decode_hex(hex);
    std::array<std::uint8_t, 32> out{};
    EXPECT_TRUE(bytes && bytes->size() == 32);
    if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's data.db.
class DataDb : public ::testing::Test {
protected:
    std::filesystem::path path() const { return dir_ / "data.db"; }
    testing::TempDir dir_;
};

TEST_F(DataDb, NewFileIsEncryptedUnderTheRawKey) {
    const DataKey key = DataKey::random();
    {
        // The connection lives only in this block, so it is gone before the file is read as raw
        // bytes below.
        auto conn = open_data_db(path(), key);
        ASSERT_TRUE(conn.has_value()) << conn.error().text();
        EXPECT_EQ(texts(*conn, "SELECT value FROM meta WHERE key = 'schema_version'"), std::vector<std::string>{"1"});
        ASSERT_TRUE(conn->execute_script("CREATE TABLE probe (x TEXT); INSERT INTO probe VALUES ('vertraulich')").has_value());
    }
    const std::string bytes = testing::read_file(path());
    // On a shorter file substr would return fewer than 16 bytes, and the header check below would
    // pass without proving anything.
    ASSERT_GE(bytes.size(), 16u);
    // The explicit length 16 keeps the closing NUL of the header. Without it the string would stop
    // at 15 characters and could never equal the 16 bytes read, so the check could not fail.
    EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(bytes.find("vertraulich"), std::string::npos);

    // The plain sqlite3 tool cannot read it.
    const std::string cmd = "sqlite3 '" + path().string() + "' 'SELECT count(*) FROM sqlite_master' 2>&1";
    // The command sends stderr to stdout, so the tool's message lands in out. Checking the text as
    // well as the status tells a rejected file from a tool that could not be started.
    const auto [status, out] = testing::run_command(cmd);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("not a database"), std::string::npos) << out;

    // The key is used as a raw key: the same 64 digits as a passphrase do
    // not open the file.
    {
        sqlite3* db = nullptr;
        // Opening succeeds on an encrypted file too, because SQLite does not read the content
        // until a statement needs it.
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        const std::string pragma = "PRAGMA key = '" + hex_lower(key.span()) + "'";
        ASSERT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Reading the row back with the right key shows that the refusals above came from the key and
    // not from a damaged file.
    auto again = open_data_db(path(), key);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(texts(*again, "SELECT x FROM probe"), std::vector<std::string>{"vertraulich"});
}

TEST_F(DataDb, AnotherKeyIsTheWrongKeyAndChangesNothing) {
    { ASSERT_TRUE(open_data_db(path(), DataKey::random()).has_value()); }
    // The snapshot is compared byte for byte after the refused open, so even a stray schema or
    // header write would be noticed.
    const std::string before = testing::read_file(path());
    auto wrong = open_data_db(path(), DataKey::random());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, DataDbOpenError::Kind::WrongKey);
    EXPECT_EQ(wrong.error().text(), "falscher Schlüssel: Datei ist nicht mit diesem DEK verschlüsselt");
    EXPECT_EQ(testing::read_file(path()), before);
}

TEST_F(DataDb, ExistingSchemaVersionIsKeptAndAnEmptyFileIsTakenOver) {
    const DataKey key = DataKey::random();
    {
        auto conn = open_data_db(path(), key);
        ASSERT_TRUE(conn.has_value());
        // 7 differs from the 1 that a new file receives, so reading 7 after the reopen proves that
        // the row was not written again.
        ASSERT_TRUE(conn->execute_script("UPDATE meta SET value = '7' WHERE key = 'schema_version'").has_value());
    }
    auto conn = open_data_db(path(), key);
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(texts(*conn, "SELECT value FROM meta"), std::vector<std::string>{"7"});

    const auto empty = dir_ / "leer.db";
    // SQLite treats a file of zero bytes as a new database, so this open has to create the schema
    // just as for a missing file.
    testing::write_file(empty, "");
    auto taken = open_data_db(empty, key);
    ASSERT_TRUE(taken.has_value()) << taken.error().text();
    EXPECT_EQ(texts(*taken, "SELECT value FROM meta"), std::vector<std::string>{"1"});
}

TEST_F(DataDb, UnopenablePathIsADatabaseError) {
    // SQLite creates a missing file but not a missing directory, and "fehlt" is never created, so
    // the open itself fails before any key matters.
    auto r = open_data_db(dir_ / "fehlt" / "data.db", DataKey::random());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DataDbOpenError::Kind::Db);
    EXPECT_EQ(r.error().text(), "Datenbankfehler: unable to open database file");
}

TEST(DataKeyLiteral, RawKeyForm) {
    const DataKey key = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The inner x'...' marks raw key bytes and the outer double quotes belong to the literal: 64
    // digits plus 5 wrapper characters make 69.
    EXPECT_EQ(data_key_literal(key).str(), "\"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\"");
}

TEST(Identity, X25519PublicKeysOfTheRfc7748Vectors) {
    const struct {
        const char* secret;
        const char* public_key;
    } cases[] = {
        {"7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    // Only the X25519 half varies between the cases; the seed is fixed because
    // identity_from_secrets needs both secrets.
    const auto seed = array32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    for (const auto& c : cases) {
        const auto secret = array32(c.secret);
        const OrgIdentity id = identity_from_secrets(secret, seed);
        EXPECT_EQ(hex_lower(id.x25519_public), c.public_key);
        const PublicKeys keys = identity_public_keys(id);
        // Pins the layout of the combined keys: X25519 fills the first 32 bytes, and the Ed25519
        // test checks the last 32.
        EXPECT_EQ(hex_lower(std::span(keys).first(32)), c.public_key);
    }
}

TEST(Identity, Ed25519KeysAndSignaturesOfTheRfc8032Vectors) {
    const struct {
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    const auto x_secret = array32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    for (const auto& c : cases) {
        const OrgIdentity id = identity_from_secrets(x_secret, array32(c.seed));
        EXPECT_EQ(hex_lower(id.ed25519_public), c.public_key);
        const PublicKeys keys = identity_public_keys(id);
        EXPECT_EQ(hex_lower(std::span(keys).last(32)), c.public_key);
        // Messages are hex, so "72" signs the single byte 0x72 and "af82" signs two bytes, not
        // their characters.
        const auto message = *decode_hex(c.message);
        const Signature sig = sign_with_identity(id, message);
        EXPECT_EQ(hex_lower(sig), c.signature);
        // Ed25519 derives its nonce from key and message, so signing the same message twice must
        // give identical bytes.
        EXPECT_EQ(sign_with_identity(id, message), sig);
    }
}

TEST(Identity, Fingerprints) {
    std::array<std::uint8_t, 64> zeros{};
    EXPECT_EQ(compute_fingerprint(zeros), "F5A5-FD42-D16A-2030-2798-EF6E-D309-979B-4300-3D23-20D9-F0E8-EA98-31A9-2759-FB4B");
    const OrgIdentity rfc = identity_from_secrets(array32("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"),
                                                  array32("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(identity_fingerprint(rfc), "48F7-E380-7DCE-41A2-8661-1331-DDFB-E99D-9A51-C24F-FB7B-0696-4BF5-4256-C223-C63C");
    const std::string random_fp = identity_fingerprint(generate_org_identity());
    // 64 hex digits in 16 groups of four need 15 dashes, and 64 + 15 = 79.
    EXPECT_EQ(random_fp.size(), 79u);
    EXPECT_EQ(std::count(random_fp.begin(), random_fp.end(), '-'), 15);
    // Ten characters in groups of four leave a last group of two, which is neither padded nor
    // dropped.
    EXPECT_EQ(group_fingerprint("ABCDEFGHIJ", 4), (std::vector<std::string>{"ABCD", "EFGH", "IJ"}));
    EXPECT_NE(identity_fingerprint(generate_org_identity()), random_fp);
}

class IdentityStore : public DataDb {
protected:
    void SetUp() override {
        auto conn = open_data_db(path(), key_);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // unopened conn_.
        ASSERT_TRUE(conn.has_value());
        conn_ = std::move(*conn);
    }
    std::vector<std::string> stored() { return texts(conn_, "SELECT secret FROM org_identity"); }
    DataKey key_ = DataKey::random();
    // Members of the derived class are destroyed before those of the base, so the connection goes
    // before dir_.
    db::Connection conn_;
};

TEST_F(IdentityStore, CreatedOnceAndLoadedAfterwards) {
    auto first = load_or_create_org_identity(conn_);
    ASSERT_TRUE(first.has_value());
    auto second = load_or_create_org_identity(conn_);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(identity_public_keys(*first), identity_public_keys(*second));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 128u);
    // The row is the X25519 secret followed by only the first 32 bytes of ed25519_secret: 32 + 32
    // bytes, written as 128 lower-case digits.
    EXPECT_EQ(rows[0], hex_lower(first->x25519_secret.span()) + hex_lower(std::span(first->ed25519_secret.data(), 32)));

    // Upper-case digits load to the same identity.
    std::string upper = rows[0];
    // std::toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(conn_.execute("UPDATE org_identity SET secret = ?1", {upper}).has_value());
    auto third = load_or_create_org_identity(conn_);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(identity_fingerprint(*third), identity_fingerprint(*first));
}

TEST_F(IdentityStore, MalformedStoredSecretIsNeverReplaced) {
    auto created = load_or_create_org_identity(conn_);
    ASSERT_TRUE(created.has_value());
    const std::string good = stored()[0];
    // Each text breaks one rule: 127 digits is an odd count, 130 is too long, "zz" keeps the
    // length of 128 but is not hex, and 126 is valid hex for only 63 bytes.
    const std::string bad_texts[] = {good.substr(0, 127), good + "00", good.substr(0, 126) + "zz", good.substr(0, 126)};
    for (const auto& bad : bad_texts) {
        ASSERT_TRUE(conn_.execute("UPDATE org_identity SET secret = ?1", {bad}).has_value());
        auto r = load_or_create_org_identity(conn_);
        ASSERT_FALSE(r.has_value()) << bad.size();
        EXPECT_EQ(r.error().kind, OrgIdentityError::Kind::BadKeyFormat);
        EXPECT_EQ(r.error().text(), "ungültiges Schlüssel-/Signaturformat");
        // The bad text must still be there; replacing it would silently give the organisation a
        // new identity.
        EXPECT_EQ(stored(), std::vector<std::string>{bad});
    }
    // A row that cannot be read at all: the insert of a new identity fails on
    // the existing row instead of overwriting it.
    ASSERT_TRUE(conn_.execute_script("UPDATE org_identity SET secret = x'00ff'").has_value());
    auto r = load_or_create_org_identity(conn_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, OrgIdentityError::Kind::Db);
    // Only the start is compared, because SQLite appends the table and column to this message.
    EXPECT_TRUE(r.error().text().starts_with("Datenbankfehler: UNIQUE constraint failed")) << r.error().text();
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM org_identity WHERE typeof(secret) = 'blob'"), 1);
}

}  // namespace
}  // namespace veltrano::keystore::test
