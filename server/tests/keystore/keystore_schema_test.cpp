// The key-store file: schema of a fresh file, migration of an older file,
// the organisation row, the user list and the relay address override.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keystore/keystore.hpp"
#include "keystore/accounts.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/organisation.hpp"
#include "keystore_fixture.hpp"

namespace veltrano::keystore::test {
namespace {

using ::testing::ElementsAre;

// name|type|notnull|default|pk for every column, in order.
std::vector<std::string> columns_of(db::Connection& conn, const std::string& table) {
    // notnull is quoted because it is an SQLite keyword. coalesce is needed because joining with
    // NULL gives NULL, which would lose the whole line for a column without a default. A column
    // declared INTEGER NOT NULL DEFAULT 0 comes out as "INTEGER|1|0|0" after its name.
    return texts(conn,
                 "SELECT name || '|' || type || '|' || \"notnull\" || '|' || coalesce(dflt_value, '') || '|' || pk "
                 "FROM pragma_table_info(?1) ORDER BY cid",
                 {table});
}

TEST_F(KeystoreTest, FreshFileHasExactlyTheSchema) {
    auto conn = raw_connection(keystore_path());
    // The filter hides SQLite's own objects, such as the automatic indexes behind UNIQUE columns
    // and text primary keys, so the list holds just what the schema names itself.
    EXPECT_EQ(texts(conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"index idx_login_audit_at", "table login_audit", "table login_lockouts",
                                        "table login_lockouts_by_ip", "table org", "table users"}));
    // The id shows notnull 0 because PRIMARY KEY alone does not set that flag in SQLite. Of the
    // other columns only relay_url_override may be NULL, which stands for no override.
    EXPECT_EQ(columns_of(conn, "org"),
              (std::vector<std::string>{"id|INTEGER|0||1", "org_id|TEXT|1||0", "name|TEXT|1||0", "org_type|TEXT|1||0",
                                        "recovery_wrapped_dek|TEXT|1||0", "created_at|TEXT|1||0",
                                        "relay_url_override|TEXT|0||0"}));
    // The defaults matter to inserts that leave these columns out: such a user is active (1) and
    // has two-factor login switched off (0).
    EXPECT_EQ(columns_of(conn, "users"),
              (std::vector<std::string>{"id|TEXT|0||1", "email|TEXT|1||0", "display_name|TEXT|1||0", "role|TEXT|1||0",
                                        "wrapped_dek|TEXT|1||0", "is_active|INTEGER|1|1|0", "created_at|TEXT|1||0",
                                        "totp_secret|TEXT|0||0", "totp_enabled|INTEGER|1|0|0"}));
    // seq and hash allow NULL, because rows of an older file exist before the migration has
    // numbered them.
    EXPECT_EQ(columns_of(conn, "login_audit"),
              (std::vector<std::string>{"id|TEXT|0||1", "email|TEXT|1||0", "event|TEXT|1||0", "detail|TEXT|0||0",
                                        "at|TEXT|1||0", "seq|INTEGER|0||0", "hash|TEXT|0||0"}));
    EXPECT_EQ(columns_of(conn, "login_lockouts"),
              (std::vector<std::string>{"key|TEXT|0||1", "failures|INTEGER|1|0|0", "locked_until|TEXT|0||0"}));
    EXPECT_EQ(columns_of(conn, "login_lockouts_by_ip"),
              (std::vector<std::string>{"ip|TEXT|0||1", "failures|INTEGER|1|0|0", "locked_until|TEXT|0||0"}));
    EXPECT_EQ(texts(conn, "SELECT name FROM pragma_index_info('idx_login_audit_at')"), std::vector<std::string>{"at"});
    // The e-mail column compares without regard to ASCII case, the org row is
    // kept to id 1.
    auto sql = texts(conn, "SELECT sql FROM sqlite_master WHERE name = 'users'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0].find("email TEXT NOT NULL UNIQUE COLLATE NOCASE"), std::string::npos);
    EXPECT_FALSE(conn.execute("INSERT INTO org VALUES (2, 'o', 'n', 't', 'w', 'c', NULL)").has_value());
    // Same values as the refused row apart from the id, so the refusal above is due to id 2. The
    // repeat below then fails on the primary key.
    EXPECT_TRUE(conn.execute("INSERT INTO org VALUES (1, 'o', 'n', 't', 'w', 'c', NULL)").has_value());
    EXPECT_FALSE(conn.execute("INSERT INTO org VALUES (1, 'o', 'n', 't', 'w', 'c', NULL)").has_value());
}

TEST_F(KeystoreTest, EmptyStoreAnswersNone) {
    // The result is a bool, despite the name: whether an organisation exists.
    EXPECT_EQ(must(org_count(ks())), false);
    EXPECT_EQ(must(org_name(ks())), std::nullopt);
    EXPECT_EQ(must(org_type(ks())), std::nullopt);
    EXPECT_EQ(must(get_relay_url_override(ks())), std::nullopt);
    EXPECT_EQ(must(user_role(ks(), "nobody@example.org")), std::nullopt);
    // Nothing to change before set-up, and no error either.
    EXPECT_TRUE(set_relay_url_override(ks(), std::string("https://relay.example")).has_value());
    // The override is a column of the org row, so without that row the accepted value has nowhere
    // to go and reads back as none.
    EXPECT_EQ(must(get_relay_url_override(ks())), std::nullopt);
}

// An older server's file: no two-factor columns, no chain columns, no relay
// override, and login-audit rows in no particular order.
void write_old_shape(const std::filesystem::path& path, bool with_chain_columns) {
    // A raw connection is used because open_keystore would bring the file to the current schema at
    // once.
    auto conn = raw_connection(path);
    ASSERT_TRUE(conn.execute_script(R"sql(
        CREATE TABLE org (id INTEGER PRIMARY KEY CHECK (id = 1), org_id TEXT NOT NULL, name TEXT NOT NULL,
            org_type TEXT NOT NULL, recovery_wrapped_dek TEXT NOT NULL, created_at TEXT NOT NULL);
        CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, display_name TEXT NOT NULL,
            role TEXT NOT NULL, wrapped_dek TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL);
        INSERT INTO org VALUES (1, 'o-1', 'Altbestand', 'praxis', 'v1:x', '2023-01-01T00:00:00+00:00');
        INSERT INTO users (id, email, display_name, role, wrapped_dek, created_at)
            VALUES ('u-2', 'b@example.org', 'B', 'user', 'v1:x', '2023-02-01T00:00:00+00:00'),
                   ('u-1', 'a@example.org', 'A', 'admin', 'v1:x', '2023-01-01T00:00:00+00:00');
    )sql").has_value());
    // With the columns present but NULL, the migration only has rows to number; without them it
    // must add the columns first.
    if (with_chain_columns) {
        ASSERT_TRUE(conn.execute_script(
                            "CREATE TABLE login_audit (id TEXT PRIMARY KEY, email TEXT NOT NULL, event TEXT NOT NULL, "
                            "detail TEXT, at TEXT NOT NULL, seq INTEGER, hash TEXT)")
                        .has_value());
    } else {
        ASSERT_TRUE(conn.execute_script(
                            "CREATE TABLE login_audit (id TEXT PRIMARY KEY, email TEXT NOT NULL, event TEXT NOT NULL, "
                            "detail TEXT, at TEXT NOT NULL)")
                        .has_value());
    }
    // Inserted as c, b, a, d, while (at, id) order is a, b, d, c: a and b share 1 March, d follows
    // on the 2nd and c on the 3rd. Row a has an empty detail where b and c have NULL, so the chain
    // has to handle both.
    ASSERT_TRUE(conn.execute_script(R"sql(
        INSERT INTO login_audit (id, email, event, detail, at) VALUES
            ('c', 'a@example.org', 'logout', NULL, '2023-03-03T00:00:00+00:00'),
            ('b', 'a@example.org', 'login_success', NULL, '2023-03-01T00:00:00+00:00'),
            ('a', 'x@example.org', 'login_failed', '', '2023-03-01T00:00:00+00:00'),
            ('d', 'a@example.org', 'user_deactivated', 'b@example.org', '2023-03-02T00:00:00+00:00');
    )sql").has_value());
}

struct ChainedRow {
    std::string id;
    std::int64_t seq;
    std::string hash;
};

std::vector<ChainedRow> chained_rows(db::Connection& conn) {
    auto rows = conn.query<ChainedRow>("SELECT id, seq, hash FROM login_audit ORDER BY seq", {},
                                       [](const db::Row& r) -> db::DbResult<ChainedRow> {
                                           auto id = r.text(0);
                                           auto seq = r.i64(1);
                                           auto hash = r.text(2);
                                           // One row whose id, seq or hash cannot be read fails
                                           // the whole query. The caller then gets an empty vector
                                           // along with the recorded failure, which is why the
                                           // tests assert the size before indexing.
                                           if (!id || !seq || !hash) return db::db_fail("unchained row");
                                           return ChainedRow{*id, *seq, *hash};
                                       });
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<ChainedRow>{};
}

TEST(KeystoreMigration, OldFileGainsColumnsAndAChainInAtIdOrder) {
    testing::TempDir dir;
    const auto path = dir / "keystore.db";
    write_old_shape(path, false);

    // Opening is what migrates the file; there is no separate call for it.
    auto ks = open_keystore(path);
    ASSERT_TRUE(ks.has_value()) << ks.error().text();

    auto conn = raw_connection(path);
    // SQLite appends added columns at the end, so the migrated tables end up with the same column
    // order as a fresh file, and inserts without a column list fit both.
    EXPECT_EQ(texts(conn, "SELECT name FROM pragma_table_info('users') ORDER BY cid"),
              (std::vector<std::string>{"id", "email", "display_name", "role", "wrapped_dek", "is_active", "created_at",
                                        "totp_secret", "totp_enabled"}));
    EXPECT_EQ(texts(conn, "SELECT name FROM pragma_table_info('org') ORDER BY cid").back(), "relay_url_override");
    EXPECT_EQ(texts(conn, "SELECT name FROM pragma_table_info('login_audit') ORDER BY cid"),
              (std::vector<std::string>{"id", "email", "event", "detail", "at", "seq", "hash"}));
    // Both existing users must come through with two-factor login off and no secret, or the
    // migration would lock them out or claim a set-up that never happened.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM users WHERE totp_enabled = 0 AND totp_secret IS NULL"), 2);

    // (at, id) order: a and b share a time, so id decides.
    const auto rows = chained_rows(conn);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, "a");
    EXPECT_EQ(rows[1].id, "b");
    EXPECT_EQ(rows[2].id, "d");
    EXPECT_EQ(rows[3].id, "c");
    // Recomputed from the genesis text over the stored fields.
    const std::string h1 = audit_chain_hash(kAuditChainGenesis, 1,
                                            {"x@example.org", "login_failed", std::string(), "2023-03-01T00:00:00+00:00"});
    // Each hash takes the previous one as input, so h2 covers row a through h1. A NULL detail is
    // passed as nullopt and an empty one as an empty string, matching what rows b and a store.
    const std::string h2 = audit_chain_hash(h1, 2, {"a@example.org", "login_success", std::nullopt, "2023-03-01T00:00:00+00:00"});
    EXPECT_EQ(rows[0].hash, h1);
    EXPECT_EQ(rows[1].hash, h2);
    // The two hashes above are computed by the test itself; this call has the key store check all
    // four links.
    auto check = verify_login_audit_chain(*ks);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->kind, ChainCheckResult::Kind::Ok);
    EXPECT_EQ(check->entries, 4);

    // The old users keep working with the new operations.
    EXPECT_EQ(must(user_role(*ks, "A@EXAMPLE.ORG")), std::optional<std::string>("admin"));
    auto users = list_users(*ks);
    ASSERT_TRUE(users.has_value());
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[0].email, "a@example.org");
    EXPECT_FALSE((*users)[0].totp_enabled);
}

TEST(KeystoreMigration, UnchainedRowsContinueAfterTheHighestSeqAndReopeningChangesNothing) {
    testing::TempDir dir;
    const auto path = dir / "keystore.db";
    write_old_shape(path, true);
    {
        // Two rows chained by a newer server, with times later than the rest.
        auto conn = raw_connection(path);
        // The chain is built by hand with the same function the key store is checked against, so
        // these two rows are valid links 1 and 2 before the migration runs.
        const std::string h1 = audit_chain_hash(kAuditChainGenesis, 1, {"n@example.org", "login_success", std::nullopt, "2024-01-01T00:00:00+00:00"});
        const std::string h2 = audit_chain_hash(h1, 2, {"n@example.org", "logout", std::nullopt, "2024-01-02T00:00:00+00:00"});
        ASSERT_TRUE(conn.execute("INSERT INTO login_audit VALUES ('z1', 'n@example.org', 'login_success', NULL, "
                                 "'2024-01-01T00:00:00+00:00', 1, ?1)",
                                 {h1})
                        .has_value());
        ASSERT_TRUE(conn.execute("INSERT INTO login_audit VALUES ('z2', 'n@example.org', 'logout', NULL, "
                                 "'2024-01-02T00:00:00+00:00', 2, ?1)",
                                 {h2})
                        .has_value());
    }
    {
        auto ks = open_keystore(path);
        ASSERT_TRUE(ks.has_value()) << ks.error().text();
        auto check = verify_login_audit_chain(*ks);
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->kind, ChainCheckResult::Kind::Ok);
        // Two rows that were already chained plus the four from write_old_shape.
        EXPECT_EQ(check->entries, 6);
    }
    auto conn = raw_connection(path);
    const auto first = chained_rows(conn);
    ASSERT_EQ(first.size(), 6u);
    std::vector<std::string> ids;
    for (const auto& r : first) ids.push_back(r.id);
    // z1 and z2 keep numbers 1 and 2 although their times are the latest. The others follow as 3
    // to 6 in (at, id) order; sorting everything by time would renumber the finished links and
    // invalidate their hashes.
    EXPECT_THAT(ids, ElementsAre("z1", "z2", "a", "b", "d", "c"));

    auto again = open_keystore(path);
    ASSERT_TRUE(again.has_value());
    const auto second = chained_rows(conn);
    // Fatal, because the loop indexes second with the positions of first.
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].id, first[i].id);
        EXPECT_EQ(second[i].seq, first[i].seq);
        // An equal hash also means that the row was not linked again to a different predecessor.
        EXPECT_EQ(second[i].hash, first[i].hash);
    }
    // The added columns must not be added again on a later open: seven old ones plus two for
    // two-factor login stay nine.
    EXPECT_EQ(columns_of(conn, "users").size(), 9u);
}

TEST(KeystoreMigration, AFailingBackfillFailsTheOpenAndNumbersNothing) {
    testing::TempDir dir;
    const auto path = dir / "keystore.db";
    write_old_shape(path, true);
    {
        // The third row in chain order refuses its update: the two before it
        // must not keep their numbers.
        auto conn = raw_connection(path);
        // RAISE(ABORT) undoes only the statement that fired the trigger. The updates of a and b
        // before it would survive unless the backfill runs in a transaction that is rolled back.
        ASSERT_TRUE(conn.execute_script("CREATE TRIGGER refuse_d BEFORE UPDATE ON login_audit WHEN NEW.id = 'd' "
                                        "BEGIN SELECT RAISE(ABORT, 'kaputt'); END")
                        .has_value());
    }
    auto ks = open_keystore(path);
    ASSERT_FALSE(ks.has_value());
    EXPECT_EQ(ks.error().kind, KeystoreError::Kind::Db);
    // The trigger's own message appears unchanged behind the prefix, which shows that the open
    // failed at the refused update and not at an earlier step.
    EXPECT_EQ(ks.error().text(), "Schlüsselspeicher-Fehler: kaputt");
    auto conn = raw_connection(path);
    // All four rows are still unnumbered; a backfill that kept its partial work would leave only
    // two.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM login_audit WHERE seq IS NULL"), 4);
}

TEST_F(KeystoreTest, OrganisationRowAndUserList) {
    // The mixed case is deliberate: lookups must ignore it, while the list further down must
    // return the address as it was typed.
    auto setup = set_up("Chef@Example.org");
    EXPECT_EQ(must(org_count(ks())), true);
    EXPECT_EQ(must(org_name(ks())), std::optional<std::string>("Pflegedienst Sonnenschein"));
    EXPECT_EQ(must(org_type(ks())), std::optional<std::string>("service_provider"));
    EXPECT_EQ(must(user_role(ks(), "chef@example.ORG")), std::optional<std::string>("admin"));

    // Moves the clock between the two accounts so that their created_at values differ and the
    // strict comparison below can hold. TearDown puts it back.
    set_clock_offset(std::chrono::seconds(5));
    ASSERT_TRUE(add_user(ks(), setup.dek, "pflege@example.org", "Pflege", "user", "pw").has_value());
    // The address is written differently from the one just added, so deactivation has to find the
    // account regardless of case.
    ASSERT_TRUE(set_user_active(ks(), "PFLEGE@example.org", false).has_value());
    // An inactive account still has its role.
    EXPECT_EQ(must(user_role(ks(), "pflege@example.org")), std::optional<std::string>("user"));

    auto users = list_users(ks());
    ASSERT_TRUE(users.has_value());
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[0].email, "Chef@Example.org");
    EXPECT_EQ((*users)[0].role, "admin");
    EXPECT_TRUE((*users)[0].is_active);
    EXPECT_EQ((*users)[1].email, "pflege@example.org");
    EXPECT_FALSE((*users)[1].is_active);
    EXPECT_LT((*users)[0].created_at, (*users)[1].created_at);

    // Set-up writes the same time into both rows, and distinct identifiers.
    auto conn = raw_connection(keystore_path());
    // The join pairs the rows only if both times are equal, and the last condition drops the pair
    // if user and organisation share an identifier. Either fault turns the count from 1 into 0.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM org o JOIN users u ON u.created_at = o.created_at "
                          "WHERE u.email = 'Chef@Example.org' AND u.id <> o.org_id"),
              1);
}

TEST_F(KeystoreTest, UserListReadFailsOnAWronglyTypedRow) {
    auto conn = raw_connection(keystore_path());
    // SQLite accepts this insert: a column of type INTEGER keeps text that is no number as text.
    // The wrong type therefore shows up only when the row is read.
    ASSERT_TRUE(conn.execute_script("INSERT INTO users (id, email, display_name, role, wrapped_dek, is_active, created_at) "
                                    "VALUES ('u', 'e', 'd', 'r', 'w', 'ja', 'c')")
                    .has_value());
    // The bad row fails the whole list; it is neither skipped nor shown with a made-up is_active.
    auto users = list_users(ks());
    ASSERT_FALSE(users.has_value());
    EXPECT_EQ(users.error().kind, KeystoreError::Kind::Db);
}

TEST_F(KeystoreTest, RelayUrlOverrideIsNormalised) {
    // Needed because the override is kept in the org row, which exists only after set-up.
    set_up();
    const struct {
        std::optional<std::string> input;
        std::optional<std::string> stored;
    } cases[] = {
        {"https://relay.example/", "https://relay.example"},
        {"  https://relay.example//  ", "https://relay.example"},
        {"https://relay.example/v1", "https://relay.example/v1"},
        {"///", std::nullopt},
        {"  / /  ", "/ "},
        {" // ", std::nullopt},
        {"https://relay.example /", "https://relay.example "},
        {"\u00a0https://relay.example\n", "https://relay.example"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    // The cases share one store and build on each other: "///" and the missing input each follow a
    // stored address, so they also show that an existing override is cleared.
    for (const auto& c : cases) {
        ASSERT_TRUE(set_relay_url_override(ks(), c.input).has_value());
        EXPECT_EQ(must(get_relay_url_override(ks())), c.stored) << (c.input ? *c.input : "<none>");
    }
}

}  // namespace
}  // namespace veltrano::keystore::test
