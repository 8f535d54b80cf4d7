// Set-up, login, lock-outs, two-factor codes and recovery, driven the way the
// account routes drive them: lock check first, then the attempt, then the
// counters.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/util/hex.hpp"
#include "keystore/accounts.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/organisation.hpp"
#include "keystore/totp.hpp"
#include "keystore/two_factor.hpp"
#include "keystore_fixture.hpp"
#include "support/test_clock.hpp"

namespace veltrano::keystore::test {
namespace {

using namespace std::chrono_literals;

// Whole seconds since the epoch, taken from the test clock's now(), so every code computed from it
// follows the offsets that AdvanceClock and AlignClock set.
std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count());
}

// Drives the key store the way a route would and reduces each outcome to one string, so a table
// row can name it. "ok" means more than success: the data key that came back must equal the one
// set-up returned, otherwise the result is "other key".
class LoginFlow : public KeystoreTest {
protected:
    // What the login and recovery routes do around the key store.
    std::string login(const std::string& email, const std::string& password, std::optional<std::string> code,
                      const std::string& ip = "127.0.0.1") {
        // The lock is counted twice, under a key derived from the address typed and under the
        // caller's ip. A lock on either one ends the call here, before the password is looked at.
        const std::string key = login_lock_key(email);
        if (check_login_lock(ks(), key, ip).locked) return "locked";
        // Passes "no code" and "an empty code" on as different values; the table below expects the
        // same answer for both.
        auto r = login_unlock(ks(), email, password, code ? std::optional<std::string_view>(*code) : std::nullopt);
        if (!r) {
            // Every error counts as a failed attempt, a missing or wrong two-factor code just as
            // much as a wrong password. Rows that expect a failure therefore use up attempts until
            // the next successful row clears the counters.
            must(register_failed_attempt(ks(), key, ip));
            return r.error().text();
        }
        must(reset_login_failures(ks(), key, ip));
        // dek_ is read only after a success, and no login succeeds before setup_step() has filled
        // it. That is why the table may start with attempts on an empty key store.
        return *r == *dek_ ? "ok" : "other key";
    }
    // Same order as login(), but a recovery code names no account, so all recoveries share the one
    // fixed key kRecoveryLockKey. Ten bad codes from anywhere therefore lock recovery for
    // everybody.
    std::string recover(const std::string& code, const std::string& ip = "127.0.0.1") {
        if (check_login_lock(ks(), std::string(kRecoveryLockKey), ip).locked) return "locked";
        auto r = recover_with_code(ks(), code);
        if (!r) {
            must(register_failed_attempt(ks(), std::string(kRecoveryLockKey), ip));
            return r.error().text();
        }
        must(reset_login_failures(ks(), std::string(kRecoveryLockKey), ip));
        return *r == *dek_ ? "ok" : "other key";
    }
    // Sets up the organisation with a fixed administrator. The key and the recovery code are kept
    // only on success, so the second set-up in the table, which is refused, leaves the values of
    // the first one in place.
    std::string setup_step() {
        auto r = setup_organisation(ks(), data_db_path(), "Praxis Dr. Weiß", "praxis", "admin@example.org", "Admin", "pw-admin");
        if (!r) return r.error().text();
        dek_.emplace(r->dek);
        recovery_code_ = r->recovery_code;
        return "ok";
    }
    // Code for the 30-second step that lies step_offset steps from now. At second 95 the current
    // step is 95 / 30 = 3, so -1 gives the code of step 2. The sum is signed so that a negative
    // offset works, and {:06} keeps leading zeros: 1234 becomes "001234".
    std::string code_at(int step_offset) const {
        return fmt::format("{:06}", hotp_code(totp_secret_, static_cast<std::uint64_t>(
                                                                static_cast<std::int64_t>(unix_now() / 30) + step_offset)));
    }

    // Empty until setup_step() succeeds; the yardstick for every key that a login or a recovery
    // returns.
    std::optional<DataKey> dek_;
    std::string recovery_code_;
    // Drawn anew for each test. EnableTotp stores it in hex and code_at() computes from the raw
    // bytes, so both sides work from the same secret.
    std::vector<std::uint8_t> totp_secret_ = random_bytes(20);
};

// Also the answer to a well-formed recovery code that belongs to another organisation, not only to
// a wrong password.
constexpr const char* kWrongPassword = "Entschlüsselung fehlgeschlagen (falsches Passwort oder manipulierte Daten)";
// One text for an unknown address, a deactivated account and an address with a leading blank, so
// the reply does not tell them apart.
constexpr const char* kUnknown = "unbekannter oder deaktivierter Nutzer";
// Given when no code or an empty one came with the right password. Three blanks count as a code
// and get kTotpInvalid instead.
constexpr const char* kTotpRequired = "Zwei-Faktor-Code erforderlich";
constexpr const char* kTotpInvalid = "Zwei-Faktor-Code ungültig";

// The rows run in order against one key store, and each builds on the state the earlier ones left:
// accounts, failure counters, clock and the last accepted two-factor step. Moving or inserting a
// row can change what later rows should expect.
TEST_F(LoginFlow, SetUpLoginLockOutTwoFactorAndRecovery) {
    enum class Action { Setup, Login, Recover, AdvanceClock, AlignClock, EnableTotp, AddUser, Deactivate };
    // Codes are named by their step relative to now ("code-1", "code+0", ...);
    // "recovery" stands for the code set-up returned.
    const struct Step {
        Action action;
        // The address for login, two-factor and user actions; set-up, recovery and the clock
        // actions ignore it.
        std::string who;
        std::string secret;
        // For Login, nullopt means that no code is sent. Recover dereferences it unchecked, so
        // each Recover row has to give one.
        std::optional<std::string> code;
        // An empty text switches the comparison off, as the clock rows do.
        std::string expected;
        // Runs the same row several times. Nine repeats and the row after them make the ten
        // failures that lock the account.
        int repeat = 1;
        // Used by AdvanceClock only. The two rows add up to 15 min 1 s: the lock still holds after
        // 14:58 and is gone three seconds later.
        std::chrono::seconds advance{0};
    } steps[] = {
        {Action::Login, "admin@example.org", "pw-admin", {}, kUnknown},
        {Action::Recover, "", "", "recovery-of-nobody", "Organisation ist noch nicht eingerichtet"},
        {Action::Setup, "", "", {}, "ok"},
        {Action::Setup, "", "", {}, "Organisation ist bereits eingerichtet"},
        {Action::Login, "admin@example.org", "pw-admin", {}, "ok"},
        {Action::Login, " ADMIN@example.org", "pw-admin", {}, kUnknown},  // login does not trim
        {Action::Login, "nobody@example.org", "pw-admin", {}, kUnknown},
        {Action::Login, "Admin@Example.ORG", "pw-admin", {}, "ok"},  // a success resets both counters
        // Nine failures leave the account open: the tenth attempt is still tried.
        {Action::Login, "admin@example.org", "falsch", {}, kWrongPassword, 9},
        {Action::Login, "admin@example.org", "falsch", {}, kWrongPassword},
        {Action::Login, "admin@example.org", "pw-admin", {}, "locked"},
        {Action::AdvanceClock, "", "", {}, "", 1, 14min + 58s},
        {Action::Login, "admin@example.org", "pw-admin", {}, "locked"},
        {Action::AdvanceClock, "", "", {}, "", 1, 3s},
        {Action::Login, "admin@example.org", "pw-admin", {}, "ok"},
        {Action::Login, "admin@example.org", "falsch", {}, kWrongPassword},
        {Action::Login, "admin@example.org", "pw-admin", {}, "ok"},
        // Two-factor codes.
        {Action::AlignClock, "", "", {}, ""},
        {Action::EnableTotp, "admin@example.org", "", {}, "ok"},
        {Action::Login, "admin@example.org", "pw-admin", {}, kTotpRequired},
        {Action::Login, "admin@example.org", "pw-admin", "", kTotpRequired},
        {Action::Login, "admin@example.org", "pw-admin", "   ", kTotpInvalid},
        {Action::Login, "admin@example.org", "falsch", {}, kWrongPassword},
        {Action::Login, "admin@example.org", "falsch", "code+0", kWrongPassword},
        {Action::Login, "admin@example.org", "pw-admin", "code+2", kTotpInvalid},
        {Action::Login, "admin@example.org", "pw-admin", "code+0", "ok"},
        {Action::Login, "admin@example.org", "pw-admin", "code+0", kTotpInvalid},  // the same code again
        {Action::Login, "ADMIN@example.org", "pw-admin", "code+0", kTotpInvalid},  // also under another spelling
        {Action::Login, "admin@example.org", "pw-admin", "code-1", kTotpInvalid},  // an earlier step
        {Action::Login, "admin@example.org", "pw-admin", "code+1", "ok"},
        // Accounts added later, deactivated ones.
        {Action::AddUser, "pflege@example.org", "pw-pflege", {}, "ok"},
        {Action::AddUser, "PFLEGE@example.org", "pw-x", {}, "diese E-Mail existiert bereits"},
        {Action::Login, "pflege@example.org", "pw-pflege", {}, "ok"},
        {Action::Deactivate, "pflege@example.org", "", {}, "ok"},
        {Action::Login, "pflege@example.org", "pw-pflege", {}, kUnknown},
        // Recovery.
        {Action::Recover, "", "", "recovery", "ok"},
        {Action::Recover, "", "", "recovery-lower-split", "ok"},
        {Action::Recover, "", "", "recovery-of-another-organisation", kWrongPassword},
        {Action::Recover, "", "", "XYZ", "ungültiges Format"},
    };

    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        for (int n = 0; n < s.repeat; ++n) {
            std::string got = "ok";
            switch (s.action) {
                case Action::Setup: got = setup_step(); break;
                case Action::Login: {
                    std::optional<std::string> code = s.code;
                    // Cuts off the four letters and reads the rest as a signed number: "code-1"
                    // gives -1, "code+2" gives 2. The code is computed when the row runs, after
                    // the clock was aligned. Other values, such as "" and blanks, go through
                    // unchanged.
                    if (code && code->starts_with("code")) code = code_at(std::stoi(code->substr(4)));
                    got = login(s.who, s.secret, code);
                    break;
                }
                case Action::Recover: {
                    std::string code = *s.code;
                    if (code == "recovery") code = recovery_code_;
                    // A person may type the code in small letters and over two lines; both must
                    // still be accepted. The split needs a code of at least 40 characters, since
                    // substr(40) throws on a shorter one.
                    if (code == "recovery-lower-split") {
                        code = recovery_code_.substr(0, 40) + "\n" + recovery_code_.substr(40);
                        // The cast to unsigned char is needed because tolower is undefined for
                        // negative values, which a plain char can hold.
                        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                    // Matches both "recovery-of-nobody" and "recovery-of-another-organisation".
                    // The code is validly formed but made from a fresh random secret, so it gets
                    // past the format check and fails for a later reason, unlike "XYZ".
                    if (code.starts_with("recovery-of")) code = generate_recovery_code(RecoverySecret::random());
                    got = recover(code);
                    break;
                }
                case Action::AdvanceClock: veltrano::testing::pass_time(s.advance); break;
                case Action::AlignClock: {
                    // Start two seconds into a step, so that the steps named
                    // below stay the same while the table runs.
                    const auto into_step = std::chrono::seconds(unix_now() % 30);
                    // The offset is set as an absolute value, so the old one has to be added or
                    // the 15 minutes passed earlier would be lost. Seventeen seconds into a step,
                    // the clock goes back 17 and forward 2, which leaves about 28 seconds for the
                    // remaining rows.
                    set_clock_offset(clock_offset() - into_step + 2s);
                    break;
                }
                case Action::EnableTotp: {
                    auto r = store_totp_secret(ks(), *dek_, s.who, hex_lower(totp_secret_));
                    // Switched on only if the secret was stored; otherwise r keeps the first error
                    // and that text is reported.
                    if (r) r = enable_totp(ks(), s.who);
                    got = r ? "ok" : r.error().text();
                    break;
                }
                case Action::AddUser: {
                    auto r = add_user(ks(), *dek_, s.who, "Pflege", "user", s.secret);
                    got = r ? "ok" : r.error().text();
                    break;
                }
                // The call returns the number of rows changed, and exactly one account must have
                // been hit.
                case Action::Deactivate: got = must(set_user_active(ks(), s.who, false)) == 1 ? "ok" : "no row"; break;
            }
            if (!s.expected.empty()) {
                // The row index and the attempt number are the only way to find the failing row,
                // as all of them share this one line.
                EXPECT_EQ(got, s.expected) << "step " << i << ", attempt " << n + 1;
            }
        }
    }
}

TEST_F(LoginFlow, RecoveryAndLoginLocksAreApartButShareTheAddress) {
    ASSERT_EQ(setup_step(), "ok");
    // Ten failed recoveries from one address lock recovery and the address,
    // but not the account's own key.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(recover(generate_recovery_code(RecoverySecret::random()), "10.0.0.1"), kWrongPassword);
    // A fresh address and the right code are still refused, because the recovery key itself is
    // locked.
    EXPECT_EQ(recover(recovery_code_, "10.0.0.2"), "locked");
    EXPECT_EQ(login("admin@example.org", "pw-admin", {}, "10.0.0.1"), "locked");
    EXPECT_EQ(login("admin@example.org", "pw-admin", {}, "10.0.0.3"), "ok");
    EXPECT_EQ(must(lockout_remaining(ks(), LockoutTable::ByKey, "admin@example.org")), std::nullopt);
}

// Two-factor is on but the stored secret is unusable. The right password must then end in a
// refusal, not in a login that skips the second factor.
TEST_F(LoginFlow, UnreadableOrEmptySecretNeverLetsACodeThrough) {
    ASSERT_EQ(setup_step(), "ok");
    auto conn = raw_connection(keystore_path());
    // The code an empty key gives for the current step. It would match if an unreadable secret
    // were turned into an empty key, so it is tried beside an arbitrary one.
    const std::string empty_key_code = fmt::format("{:06}", hotp_code({}, unix_now() / 30));
    // Not hex, SQL NULL and an empty text, in this order.
    const std::optional<std::string> stored_values[] = {"nicht-hex", std::nullopt, ""};
    for (const auto& stored : stored_values) {
        // Written by plain SQL past the key store's own functions. No WHERE is needed, as the
        // administrator is the only user at this point.
        ASSERT_TRUE(conn.execute("UPDATE users SET totp_secret = ?1, totp_enabled = 1", {stored}).has_value());
        for (const std::string& code : {empty_key_code, std::string("123456")}) {
            auto r = login_unlock(ks(), "admin@example.org", "pw-admin", code);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, KeystoreError::Kind::TotpInvalid) << stored.value_or("<NULL>");
        }
    }
}

// A wrong password, a deactivated account and an unknown address are ordinary "no" answers: must()
// demands a call without error, and the value inside is empty. Only the first case, with the
// address in other capitals, yields a key.
TEST_F(LoginFlow, PasswordRecheck) {
    ASSERT_EQ(setup_step(), "ok");
    must(add_user(ks(), *dek_, "aus@example.org", "Aus", "user", "pw-aus"));
    must(set_user_active(ks(), "aus@example.org", false));
    EXPECT_TRUE(must(unwrap_user_dek(ks(), "ADMIN@example.org", "pw-admin")));
    EXPECT_FALSE(must(unwrap_user_dek(ks(), "admin@example.org", "falsch")));
    // The password is right, so it is the deactivation alone that refuses it.
    EXPECT_FALSE(must(unwrap_user_dek(ks(), "aus@example.org", "pw-aus")));
    EXPECT_FALSE(must(unwrap_user_dek(ks(), "nobody@example.org", "pw-admin")));
}

// Damaged stored keys are reported as errors on all three ways to the data key, login, recheck and
// recovery, and with a text of their own instead of the one for a wrong password.
TEST_F(LoginFlow, MalformedStoredKeysAreFormatErrors) {
    ASSERT_EQ(setup_step(), "ok");
    auto conn = raw_connection(keystore_path());
    ASSERT_TRUE(conn.execute_script("UPDATE users SET wrapped_dek = 'v1:00'; UPDATE org SET recovery_wrapped_dek = 'v2:'").has_value());
    const auto expect_format = [](const KeystoreError& e) {
        EXPECT_EQ(e.kind, KeystoreError::Kind::Crypto);
        EXPECT_EQ(e.text(), "ungültiges Format");
    };
    expect_format(login_unlock(ks(), "admin@example.org", "pw-admin", std::nullopt).error());
    expect_format(unwrap_user_dek(ks(), "admin@example.org", "pw-admin").error());
    expect_format(recover_with_code(ks(), recovery_code_).error());
}

// Follows the data key all the way round: the set-up result, a login and a recovery must agree on
// it, and it must open the domain database that set-up created.
TEST_F(LoginFlow, SetUpHandsOverAnOpenDomainDatabaseAndItsIdentity) {
    auto setup = set_up();
    auto meta = texts(setup.data_db, "SELECT value FROM meta WHERE key = 'schema_version'");
    EXPECT_EQ(meta, std::vector<std::string>{"1"});
    const std::string fingerprint = identity_fingerprint(setup.identity);
    // Closed first, so that the reopening below depends on the file and the key from the login,
    // not on the connection set-up handed over.
    setup.data_db.close();

    auto key = must(login_unlock(ks(), "admin@example.org", "pw-admin", std::nullopt));
    EXPECT_EQ(key, setup.dek);
    auto reopened = open_data_db(data_db_path(), key);
    ASSERT_TRUE(reopened.has_value());
    auto identity = load_or_create_org_identity(*reopened);
    ASSERT_TRUE(identity.has_value());
    // load_or_create would quietly make a new identity if none were stored; the equal fingerprint
    // shows that the one from set-up was loaded.
    EXPECT_EQ(identity_fingerprint(*identity), fingerprint);
    EXPECT_EQ(must(recover_with_code(ks(), setup.recovery_code)), setup.dek);
}

// A failed set-up leaves neither rows nor a domain database, and can be
// tried again.
class FailedSetUp : public KeystoreTest {
protected:
    // Looks through a second connection, which sees only what was committed, and then asks the key
    // store's own connection as well.
    void expect_nothing_left() {
        auto conn = raw_connection(keystore_path());
        EXPECT_EQ(count(conn, "SELECT count(*) FROM org"), 0);
        EXPECT_EQ(count(conn, "SELECT count(*) FROM users"), 0);
        EXPECT_EQ(must(org_count(ks())), false);
    }
    // Removes whatever lies at the database path, then runs a full set-up and login on the same
    // key store object, so a transaction left open by the failure would show up here.
    void expect_repeatable() {
        std::filesystem::remove(data_db_path());
        auto again = setup_organisation(ks(), data_db_path(), "Org", "praxis", "a@example.org", "A", "pw");
        ASSERT_TRUE(again.has_value()) << again.error().text();
        EXPECT_EQ(must(login_unlock(ks(), "a@example.org", "pw", std::nullopt)), again->dek);
    }
};

TEST_F(FailedSetUp, WhenTheDomainDatabaseCannotBeCreated) {
    // The parent directory "fehlt" does not exist, so the database file cannot be created there.
    auto r = setup_organisation(ks(), dir_ / "fehlt" / "data.db", "Org", "praxis", "a@example.org", "A", "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().already_set_up());
    EXPECT_TRUE(r.error().text().starts_with("Datenbankfehler: ")) << r.error().text();
    expect_nothing_left();
    // The failed attempt must not have created the missing directory on the way.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fehlt"));
    expect_repeatable();
}

TEST_F(FailedSetUp, WhenADomainDatabaseOfAnotherKeyIsInTheWay) {
    {
        // The inner block closes this connection before the bytes are read and before set-up tries
        // the same path with its own new key.
        auto other = open_data_db(data_db_path(), DataKey::random());
        ASSERT_TRUE(other.has_value());
    }
    const std::string before = testing::read_file(data_db_path());
    auto r = setup_organisation(ks(), data_db_path(), "Org", "praxis", "a@example.org", "A", "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "falscher Schlüssel: Datei ist nicht mit diesem DEK verschlüsselt");
    expect_nothing_left();
    // Somebody's data: left exactly as it was.
    EXPECT_EQ(testing::read_file(data_db_path()), before);
    // Has to come after the byte comparison, because it deletes the file.
    expect_repeatable();
}

TEST_F(FailedSetUp, WhenTheKeyStoreCannotCommit) {
    // Another connection reading the key store keeps the commit from taking
    // the write lock.
    sqlite3_busy_timeout(ks().conn().handle(), 50);
    // BEGIN alone takes no lock in SQLite; the SELECT takes the shared lock, which then lasts
    // until the COMMIT below. The timeout of 50 ms set above keeps the blocked commit from waiting
    // long.
    auto reader = raw_connection(keystore_path());
    ASSERT_TRUE(reader.execute_script("BEGIN; SELECT count(*) FROM org;").has_value());
    auto r = setup_organisation(ks(), data_db_path(), "Org", "praxis", "a@example.org", "A", "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("Schlüsselspeicher-Fehler: ")) << r.error().text();
    // The domain database is created before the key store commits, so a failed commit has to take
    // it away again.
    EXPECT_FALSE(std::filesystem::exists(data_db_path()));
    // Releases the read lock; without this the repeated set-up would run into the same blocked
    // commit.
    ASSERT_TRUE(reader.execute_script("COMMIT").has_value());
    expect_nothing_left();
    expect_repeatable();
}

}  // namespace
}  // namespace veltrano::keystore::test
