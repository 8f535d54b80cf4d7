// The accounts routes against the real binary over HTTPS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "keystore/login_trail.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The content type is set by hand because the server checks it: a test below posts valid JSON to
// /users without the header and gets 400.
HttpResult put_json(const ServerProcess& s, const std::string& path, const std::string& body, const std::string& token) {
    CallOptions o = bearer(token);
    o.headers.push_back("Content-Type: application/json");
    return http_call("PUT", s.base() + path, body, o);
}

// The `totp_code` field is left out altogether when no code is given, which is how the tests reach
// the `mfa_required` answer. The raw result is returned so that refusals can be compared too; a
// caller that wants the token parses the body.
HttpResult login(const ServerProcess& s, const std::string& email, const std::string& password,
                 std::optional<std::string> code = std::nullopt) {
    json body{{"email", email}, {"password", password}};
    if (code) body["totp_code"] = *code;
    return s.post("/login", body.dump());
}

// The server's clocks follow this file: its wall clock runs the first number
// of seconds from the machine's, its monotonic clock the second.
struct OffsetClock {
    // The server is given this path through ORG_TEST_CLOCK_OFFSET_FILE. The tests call move_to(0)
    // before they start the server, so the file already exists when it first looks.
    fs::path file;
    double wall = 0;
    double steady = 0;
    // Time passes until the server's clocks run `seconds` ahead of the test's.
    void move_to(double seconds) {
        // Sets both offsets outright instead of adding, so a gap left by an earlier step() is
        // gone: after step(3600), move_to(60) leaves both at 60.
        wall = steady = seconds;
        write();
    }
    // `seconds` pass.
    void pass(double seconds) {
        // Adds to both offsets and so keeps the gap between the clocks: step(3600) followed by
        // pass(600) gives 4200 for the wall clock and 600 for the monotonic one.
        wall += seconds;
        steady += seconds;
        write();
    }
    // The wall clock alone is set `seconds` on (or back), as NTP does after
    // a sleep; no time passes.
    void step(double seconds) {
        wall += seconds;
        write();
    }
    // Both numbers are written every time, the wall clock first; the order must match what the
    // server reads. After step(3600) from zero the file holds "3600.000000 0.000000".
    void write() const { write_file(file, std::to_string(wall) + " " + std::to_string(steady)); }
};

// Makes the code an authenticator would show when the server's wall clock runs `offset_seconds`
// ahead. Pass the same offset the OffsetClock was moved to, or the code belongs to another time
// step. Fractions of a second are cut off, and the machine needs the `oathtool` command.
std::string totp_at(const std::string& base32, double offset_seconds) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count() + static_cast<long long>(offset_seconds);
    return command_output("oathtool --totp -b -N @" + std::to_string(t) + " " + base32);
}

}  // namespace

TEST(Accounts, StatusSetupAndSecondSetup) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    auto r = s.get("/status");
    EXPECT_EQ(r.status, 200);
    // The whole body is compared as text, so the order of the keys and the explicit null for a
    // missing name are part of what is pinned here.
    EXPECT_EQ(r.body, R"({"setup_required":true,"unlocked":false,"org_name":null})");
    EXPECT_EQ(r.header("content-type"), "application/json");

    const auto setup = set_up_org(s);
    EXPECT_TRUE(veltrano::is_uuid_v4(setup.token)) << setup.token;
    // Sixteen groups of four hex digits and the fifteen dashes between them: 64 + 15 = 79
    // characters.
    EXPECT_EQ(setup.recovery_code.size(), 79u);
    EXPECT_TRUE(std::regex_match(setup.recovery_code, std::regex("([0-9A-F]{4}-){15}[0-9A-F]{4}")));

    // The second set-up carries another organisation name, so the status read after it also shows
    // that the refused call left the first organisation in place.
    r = s.post("/setup", R"({"org_name":"X","org_type":"praxis","admin_email":"a@b","admin_name":"A","admin_password":"p"})");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"Organisation ist bereits eingerichtet"})");

    r = s.get("/status");
    EXPECT_EQ(r.body, R"({"setup_required":false,"unlocked":true,"org_name":"Pflegedienst Sonnenschein"})");
    r = s.get("/me", bearer(setup.token));
    EXPECT_EQ(r.body, R"({"email":"chefin@pflege.example","role":"admin"})");
}

TEST(Accounts, GuardedRoutesNeedASessionAndBodiesAreDecodedFirst) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    // The server has not been set up at this point, so the session check answers 401 without
    // regard to that state.
    for (const char* path : {"/me", "/users", "/mfa/status", "/network-info", "/tls-cert"}) {
        const auto r = s.get(path);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(r.body, R"({"error":"nicht angemeldet"})") << path;
        EXPECT_EQ(r.header("content-type"), "application/json");
    }
    // A malformed body is answered before the session check.
    auto r = s.post("/users", "kein json");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.starts_with("Json deserialize error: ")) << r.body;
    // "{}" is valid JSON, so the refusal comes from the missing content type and not from the
    // body.
    r = http_call("POST", s.base() + "/users", std::string("{}"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Content type error");
    // Methods and paths outside the table.
    EXPECT_EQ(s.get("/setup").status, 404);
    EXPECT_EQ(http_call("DELETE", s.base() + "/users").status, 404);
    EXPECT_EQ(s.get("/status/").status, 404);
}

TEST(Accounts, LogoutLocksAndLoginUnlocksTheSameData) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    const auto setup = set_up_org(s);
    // Taken before the lock and compared after the next login: a data.db that had been created
    // anew instead of reopened would be expected to be smaller.
    const auto size_before = fs::file_size(tmp / "orgdata" / "data.db");
    // This is the only session, so ending it also locks the server, as the status below shows. The
    // organisation's name stays readable while locked.
    EXPECT_EQ(s.post("/logout", "", bearer(setup.token)).body, R"({"ok":true})");
    EXPECT_EQ(s.get("/me", bearer(setup.token)).status, 401);
    EXPECT_EQ(s.get("/status").body,
              R"({"setup_required":false,"unlocked":false,"org_name":"Pflegedienst Sonnenschein"})");

    const auto r = login(s, "CHEFIN@pflege.example", "geheim-123");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = json::parse(r.body).at("token");
    EXPECT_TRUE(veltrano::is_uuid_v4(token));
    EXPECT_EQ(s.get("/status").body, R"({"setup_required":false,"unlocked":true,"org_name":"Pflegedienst Sonnenschein"})");
    // The session acts under the address as stored, however the login typed it.
    EXPECT_EQ(s.get("/me", bearer(token)).body, R"({"email":"chefin@pflege.example","role":"admin"})");
    EXPECT_GE(fs::file_size(tmp / "orgdata" / "data.db"), size_before);

    // Two sessions: logging out one leaves the other.
    const std::string second = json::parse(login(s, "chefin@pflege.example", "geheim-123").body).at("token");
    EXPECT_EQ(s.post("/logout", "", bearer(token)).status, 200);
    EXPECT_EQ(s.get("/me", bearer(token)).status, 401);
    EXPECT_EQ(s.get("/me", bearer(second)).status, 200);
}

TEST(Accounts, TenFailuresLockLoginAndRecoveryForFifteenMinutes) {
    TempDir tmp;
    OffsetClock clock{tmp / "clock"};
    clock.move_to(0);
    ServerProcess s(tmp / "orgdata", {{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()}});
    const auto setup = set_up_org(s);

    // The failures use padded, mixed-case spellings while the attempt after them uses the plain
    // address. The lock still applies to it, so the counter must go by the normalised address. The
    // tenth failure is itself still answered 401; the lock shows from the eleventh attempt.
    for (int i = 1; i <= 10; ++i) {
        const auto r = login(s, " Chefin@Pflege.example ", "falsch");
        EXPECT_EQ(r.status, 401) << i;
        EXPECT_EQ(r.body, R"({"error":"E-Mail oder Passwort falsch"})");
    }
    // The password is right this time: a lock is answered before the password can help.
    auto r = login(s, "chefin@pflege.example", "geheim-123");
    EXPECT_EQ(r.status, 429);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.body, m, std::regex(R"(\{"error":"Zu viele Fehlversuche\. Bitte in (\d+) Sekunden erneut versuchen\."\})")))
        << r.body;
    // The lock lasts 900 seconds; the lower bound leaves ten seconds for the time the test itself
    // takes between the last failure and this answer.
    EXPECT_GE(std::stoi(m[1]), 890);
    EXPECT_LE(std::stoi(m[1]), 900);

    // 901 seconds, one more than the lock, so the attempt falls just after its end.
    clock.move_to(15 * 60 + 1);
    r = login(s, "chefin@pflege.example", "geheim-123");
    EXPECT_EQ(r.status, 200) << r.body;

    // Ten wrong recovery codes lock recovery from this address, also for the right code.
    // (The successful login above cleared this address's counter.)
    for (int i = 1; i <= 10; ++i) {
        r = s.post("/recover", R"({"recovery_code":"0000-0000"})");
        EXPECT_EQ(r.status, 401) << i;
        EXPECT_EQ(r.body, R"({"error":"ungültiger Recovery-Code"})");
    }
    r = s.post("/recover", json{{"recovery_code", setup.recovery_code}}.dump());
    EXPECT_EQ(r.status, 429) << r.body;
    // move_to() takes an absolute offset: 2 * 901 = 1802, which is 901 seconds after the previous
    // move and so past the end of the lock that the wrong recovery codes set.
    clock.move_to(2 * (15 * 60 + 1));
    r = s.post("/recover", json{{"recovery_code", setup.recovery_code}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
}

// The wall clock stepped an hour on and an hour back (NTP after a sleep, a
// wrong clock set right), while the server runs and while it is stopped: a
// live session stays live, and a lock-out ends fifteen minutes after it was
// set, neither sooner nor later.
TEST_COST(4);
TEST(Accounts, WallClockStepsLeaveSessionsAndLockOutsAsTheyWere) {
    TempDir tmp;
    OffsetClock clock{tmp / "clock"};
    clock.move_to(0);
    const Env env{{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()}};
    // Held in an optional so that the process can be stopped and started again on the same data
    // directory in the middle of the test.
    std::optional<ServerProcess> s(std::in_place, tmp / "orgdata", env);
    const auto token = set_up_org(*s).token;
    const std::string unlocked = R"({"setup_required":false,"unlocked":true,"org_name":"Pflegedienst Sonnenschein"})";
    // The seconds the lock-out has left by the server's answer; 0 when there is none.
    const auto lock_left = [&](const std::string& password) {
        const auto r = login(*s, "chefin@pflege.example", password);
        std::smatch m;
        if (r.status == 429 && std::regex_search(r.body, m, std::regex(R"(in (\d+) Sekunden)"))) return std::stoi(m[1]);
        EXPECT_NE(r.status, 429) << r.body;
        return 0;
    };

    // The wall offset goes to 3600, then -3600, then back to 0, while the monotonic one stays at
    // 0. A session idles out after half an hour, so one timed by the wall clock would be lost on
    // the first step. The sum of zero lets the lock-out cases below start with both clocks level.
    for (const double step : {3600.0, -7200.0, 3600.0}) {
        clock.step(step);
        EXPECT_EQ(s->get("/me", bearer(token)).status, 200) << step;
        EXPECT_EQ(s->get("/status").body, unlocked) << step;
    }

    // An assertion that stops the test, since the cases below mean nothing unless all ten failures
    // were counted.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(login(*s, "chefin@pflege.example", "falsch").status, 401) << i;
    // The cases build on each other, as the clocks are not reset between them. The wall offsets at
    // the three attempts are 3600, -3600 and 600, the monotonic ones 0, 0 and 600. With a deadline
    // at wall time 900, the second attempt would see 900 + 3600 = 4500 seconds left, the 75
    // minutes named below.
    struct Case {
        double step;         // of the wall clock, before the attempt
        double passes;       // seconds that pass before the attempt
        int left_at_least;  // of the lock-out's 900 seconds
        int left_at_most;
    } cases[] = {
        {3600, 0, 890, 900},     // an hour on does not end it
        {-7200, 0, 890, 900},    // an hour back does not make it 75 minutes
        {3600, 600, 290, 300},  // ten minutes later five are left
    };
    for (const Case& c : cases) {
        clock.step(c.step);
        clock.pass(c.passes);
        // Attempts made during the lock do not prolong it: the third case still finds at most 900
        // - 600 = 300 seconds after two refused attempts before it.
        const int left = lock_left("geheim-123");
        EXPECT_GE(left, c.left_at_least) << c.step;
        EXPECT_LE(left, c.left_at_most) << c.step;
    }

    // A restart keeps the lock-out from the time stored, and a clock set an
    // hour back meanwhile does not lengthen it beyond a whole lock.
    s.reset();
    clock.step(-3600);
    s.emplace(tmp / "orgdata", env);
    // The wall offset is now 600 - 3600 = -3000, so a stored deadline at 900 would leave 3900
    // seconds if taken as it stands. The bounds accept any remainder up to one whole lock, but
    // neither a longer one nor a lock that was forgotten.
    const int left = lock_left("geheim-123");
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 900);
    // 900 seconds cover the longest remainder accepted above, so the lock must be over whatever
    // the exact value was.
    clock.pass(900);
    EXPECT_EQ(lock_left("geheim-123"), 0);
}

TEST(Accounts, RecoveryCodeInLowerCaseWithoutDashesOpensTheSameData) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    const auto setup = set_up_org(s);
    // Ends the only session first, so that the unlocked state checked below can come from the
    // recovery alone.
    s.post("/logout", "", bearer(setup.token));
    std::string code;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char c : setup.recovery_code)
        if (c != '-') code.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    const auto r = s.post("/recover", json{{"recovery_code", code}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = json::parse(r.body).at("token");
    EXPECT_EQ(s.get("/status").body, R"({"setup_required":false,"unlocked":true,"org_name":"Pflegedienst Sonnenschein"})");
    // The recovery session has no account: it says so, and is no administrator.
    EXPECT_EQ(s.get("/me", bearer(token)).body, R"json({"email":"(recovery)","role":"recovery"})json");
    EXPECT_EQ(s.post("/users", R"({"email":"x@y","display_name":"X","role":"user","password":"p"})", bearer(token)).status,
              403);
    // The recovery session may read the list of accounts although it was just refused when
    // creating one.
    EXPECT_EQ(s.get("/users", bearer(token)).status, 200);
}

// The way back in for an administrator who lost the password and the phone:
// the recovery session gives her a new password (her copy of the data key is
// wrapped anew) and switches her codes off. No other session may do either,
// and each step stands in the login audit under "(recovery)" with her as
// its target.
TEST(Accounts, RecoveryGivesAnAccountANewPasswordAndSwitchesItsCodesOff) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    const std::string nurse = "pfleger@pflege.example";
    const std::string new_password = "neu-und-sicher-456";
    // Declared outside the block so that it outlives the server process and can be compared with
    // the key unwrapped by the new password.
    veltrano::DataKey key;
    {
        ServerProcess s(data);
        const auto setup = set_up_org(s);
        key = data_key_of(data / "keystore.db");
        // Something stored under the data key before the recovery.
        auto r = s.post("/partners",
                        json{{"name", "Praxis Dr. Adler"}, {"org_type", "praxis"}, {"x25519_hex", std::string(64, 'a')},
                             {"ed25519_hex", std::string(64, 'b')}}
                            .dump(),
                        bearer(setup.token));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(s.post("/users", json{{"email", nurse}, {"display_name", "Pfleger"}, {"role", "user"}, {"password", "pw"}}.dump(),
                         bearer(setup.token))
                      .status,
                  200);
        // Codes are switched on so that both recovery steps have something to undo: a new password
        // alone would not let her in without the phone.
        const std::string secret = json::parse(s.post("/mfa/setup", "", bearer(setup.token)).body).at("secret_base32");
        EXPECT_EQ(s.post("/mfa/enable", json{{"code", totp_at(secret, 0)}}.dump(), bearer(setup.token)).body,
                  R"({"ok":true})");

        // Neither a user's nor an administrator's session may do either step.
        const std::string nurse_token = login_token(s, nurse, "pw");
        // The two steps only the recovery session may do. The `@` in the address is written %40
        // because it stands in the path. The second step has no body, and so gets no content type
        // in `call`.
        const struct {
            std::string method, path, body;
        } steps[] = {{"PUT", "/users/chefin%40pflege.example/password", json{{"password", new_password}}.dump()},
                     {"POST", "/users/chefin%40pflege.example/mfa/disable", ""}};
        const auto call = [&](const auto& step, const std::string& token) {
            CallOptions o = bearer(token);
            if (!step.body.empty()) o.headers.push_back("Content-Type: application/json");
            return http_call(step.method, s.base() + step.path, step.body, o);
        };
        // Four calls in all, each step with each session. The administrator is refused even for
        // her own account, and with a text of its own, not the usual administrator refusal.
        for (const auto& step : steps) {
            for (const std::string& token : {nurse_token, setup.token}) {
                const auto refused = call(step, token);
                EXPECT_EQ(refused.status, 403) << step.path;
                EXPECT_EQ(refused.body, R"({"error":"nur mit dem Wiederherstellungs-Code möglich"})");
            }
        }
        // The old password still gets as far as the question for a code, which shows that the
        // refused calls changed neither the password nor the codes.
        EXPECT_EQ(login(s, kAdminEmail, kAdminPassword).body, R"({"mfa_required":true})");

        r = s.post("/recover", json{{"recovery_code", setup.recovery_code}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string recovery = json::parse(r.body).at("token");
        // The recovery session says what it is, has no codes of its own and
        // stays refused by the administrator check.
        EXPECT_EQ(s.get("/me", bearer(recovery)).body, R"json({"email":"(recovery)","role":"recovery"})json");
        EXPECT_EQ(s.get("/mfa/status", bearer(recovery)).body, R"({"enabled":false})");
        EXPECT_EQ(s.post("/mfa/setup", "", bearer(recovery)).status, 403);
        EXPECT_EQ(s.post("/users", json{{"email", "x@y"}, {"display_name", "X"}, {"role", "admin"}, {"password", "p"}}.dump(),
                         bearer(recovery))
                      .status,
                  403);
        EXPECT_EQ(put_json(s, "/users/niemand%40pflege.example/password", json{{"password", new_password}}.dump(), recovery).body,
                  R"({"error":"Nutzer nicht gefunden"})");

        // Only the password changes here. The login with the old one now fails with 401, while the
        // new one below is still asked for a code, so resetting the password leaves the codes on
        // until the second step.
        EXPECT_EQ(call(steps[0], recovery).body, R"({"ok":true})");
        EXPECT_EQ(login(s, kAdminEmail, kAdminPassword).status, 401);
        // The administrator's session opened with the old password has ended.
        EXPECT_EQ(s.get("/me", bearer(setup.token)).status, 401);
        EXPECT_EQ(login(s, kAdminEmail, new_password).body, R"({"mfa_required":true})");
        EXPECT_EQ(call(steps[1], recovery).body, R"({"ok":true})");

        // With every session gone the server locks; the new password opens it.
        EXPECT_EQ(s.post("/logout", "", bearer(recovery)).status, 200);
        EXPECT_EQ(s.post("/logout", "", bearer(nurse_token)).status, 200);
        EXPECT_EQ(s.get("/status").body, R"({"setup_required":false,"unlocked":false,"org_name":"Pflegedienst Sonnenschein"})");
        // Logging in without a code works only because the second step switched the codes off.
        const std::string admin = login_token(s, kAdminEmail, new_password);
        ASSERT_FALSE(admin.empty());
        EXPECT_EQ(s.get("/me", bearer(admin)).body, R"({"email":"chefin@pflege.example","role":"admin"})");
        // The partner was stored before the recovery, so finding it shows that the new password
        // leads to the old data and not to an empty store.
        r = s.get("/partners", bearer(admin));
        EXPECT_NE(r.body.find("Praxis Dr. Adler"), std::string::npos) << r.body;
    }

    // The new password unwraps the same data key, which opens the same data.db.
    const auto now_key = data_key_of(data / "keystore.db", kAdminEmail, new_password);
    EXPECT_TRUE(now_key == key);
    // Reading the audit with this key is a second proof, made on the file itself and without the
    // server.
    const auto actions = audit_actions(data / "data.db", now_key);
    ASSERT_FALSE(actions.empty());
    EXPECT_NE(actions.front().find("partner"), std::string::npos) << actions.front();

    auto ks = veltrano::keystore::open_keystore(data / "keystore.db");
    ASSERT_TRUE(ks);
    auto entries = veltrano::keystore::list_login_audit(*ks, -1);
    ASSERT_TRUE(entries);
    std::vector<std::string> recovery_steps;
    // The list comes newest first; walking it backwards gives the steps in the order they were
    // done. An entry without a detail shows as "-".
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (it->email == "(recovery)") recovery_steps.push_back(it->event + " " + it->detail.value_or("-"));
    // Exactly four entries: the reset tried on the unknown account left none, and neither did the
    // refused /mfa/setup and /users calls of the recovery session.
    EXPECT_EQ(recovery_steps, (std::vector<std::string>{"recovery_success -", "password_reset chefin@pflege.example",
                                                        "mfa_disabled chefin@pflege.example", "logout -"}));
    auto check = veltrano::keystore::verify_login_audit_chain(*ks);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, veltrano::keystore::ChainCheckResult::Kind::Ok);
}

// The recovery session is nobody's account: no account can be given its
// name or its role, an account named so before stays an ordinary one, and
// the recovery's own steps hold to the page's rules and name accounts as
// stored.
TEST_COST(1);
TEST(Accounts, TheRecoverySessionIsNobodysAccount) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    std::string recovery_code;
    {
        // The block ends the server before the keystore is opened and changed directly further
        // down. The recovery code is kept outside it for the second server.
        ServerProcess s(data);
        const auto setup = set_up_org(s);
        recovery_code = setup.recovery_code;
        const auto user = [](const std::string& email, const std::string& role) {
            return json{{"email", email}, {"display_name", "Neu"}, {"role", role}, {"password", "pw"}}.dump();
        };
        const std::string by_name = R"({"error":"Die E-Mail „(recovery)“ ist dem Zugang mit dem Wiederherstellungs-Code vorbehalten."})";
        const std::string by_role = R"({"error":"Die Rolle „recovery“ ist dem Zugang mit dem Wiederherstellungs-Code vorbehalten."})";
        // Both reserved words are matched without regard to case and surrounding white space, a
        // tab included. The role is refused even with an ordinary address, and the address even
        // with an ordinary role.
        const struct {
            std::string email, role, answer;
        } refused[] = {
            {"(recovery)", "admin", by_name},
            {" (RECOVERY)\t", "user", by_name},
            {"neu@pflege.example", "recovery", by_role},
            {"neu@pflege.example", " Recovery ", by_role},
        };
        for (const auto& r : refused) {
            const auto answer = s.post("/users", user(r.email, r.role), bearer(setup.token));
            EXPECT_EQ(answer.status, 400) << r.email << " " << r.role;
            EXPECT_EQ(answer.body, r.answer) << r.email << " " << r.role;
        }
        // Names and roles that only look alike are an account's own.
        EXPECT_EQ(s.post("/users", user("recovery@pflege.example", "recovery-team"), bearer(setup.token)).status, 200);
        // Two accounts, the administrator and the one just added: none of the four refused
        // requests left anything behind.
        const auto users = json::parse(s.get("/users", bearer(setup.token)).body);
        EXPECT_EQ(users.size(), 2u) << users.dump();
    }
    {
        // A set-up cannot name its administrator so either.
        TempDir other;
        // This needs a data directory of its own, because the first one is already set up and
        // would answer 409 whatever the name.
        ServerProcess s(other / "orgdata");
        const auto r = s.post("/setup", json{{"org_name", "Pflegedienst Nord"}, {"org_type", "service_provider"},
                                             {"admin_email", "(Recovery)"}, {"admin_name", "Chefin"},
                                             {"admin_password", kAdminPassword}}
                                            .dump());
        EXPECT_EQ(r.status, 400);
        // Still waiting for its set-up, so the refusal came before anything was stored and a
        // set-up with another address remains possible.
        EXPECT_EQ(s.get("/status").body, R"({"setup_required":true,"unlocked":false,"org_name":null})");
    }

    // An administrator account named "(recovery)" from before this rule.
    {
        auto ks = veltrano::keystore::open_keystore(data / "keystore.db");
        ASSERT_TRUE(ks);
        // Written straight into the keystore because the route refuses this name. The data key is
        // handed over so that the new account can open the data with its own password.
        ASSERT_TRUE(veltrano::keystore::add_user(*ks, data_key_of(data / "keystore.db"), "(recovery)", "Altes Konto",
                                                 "admin", "alt-geheim-1"));
    }
    ServerProcess s(data);
    // From here on three sessions exist side by side: the administrator, the account named
    // "(recovery)" and the real recovery session. The last two share a name but not a role, so a
    // check that went by the name alone would mix them up.
    const std::string admin = login_token(s);
    const std::string old_account = login_token(s, "(recovery)", "alt-geheim-1");
    ASSERT_FALSE(old_account.empty());
    auto r = s.post("/recover", json{{"recovery_code", recovery_code}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string recovery = json::parse(r.body).at("token");

    // The account works as the administrator it is; the recovery session
    // stays refused by the administrator check, whatever account has its name.
    const auto add = [&](const std::string& email, const std::string& token) {
        return s.post("/users", json{{"email", email}, {"display_name", "X"}, {"role", "user"}, {"password", "p"}}.dump(),
                      bearer(token));
    };
    EXPECT_EQ(add("durch-altkonto@pflege.example", old_account).status, 200);
    r = add("durch-recovery@pflege.example", recovery);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"nur Administratoren dürfen diese Aktion ausführen"})");
    EXPECT_EQ(s.get("/me", bearer(old_account)).body, R"json({"email":"(recovery)","role":"admin"})json");

    // Deactivating the account ends its sessions, not the recovery's.
    EXPECT_EQ(put_json(s, "/users/%28recovery%29/active", R"({"active":false})", admin).status, 200);
    EXPECT_EQ(s.get("/me", bearer(old_account)).status, 401);
    EXPECT_EQ(s.get("/me", bearer(recovery)).body, R"json({"email":"(recovery)","role":"recovery"})json");

    // The recovery's new password has the eight characters the page asks
    // for; characters, not bytes. The audit names the account as stored.
    const struct {
        std::string password;
        long status;
    } passwords[] = {{"", 400}, {"1234567", 400}, {"äöüß", 400}, {"12345678", 200}, {"äöüßäöüß", 200}};
    // The address is spelt in another case than the stored one on purpose; the audit check below
    // expects the stored spelling. Two of the five passwords are accepted, and the last of them is
    // the one that holds afterwards.
    for (const auto& p : passwords) {
        r = put_json(s, "/users/CHEFIN%40Pflege.Example/password", json{{"password", p.password}}.dump(), recovery);
        EXPECT_EQ(r.status, p.status) << p.password << " " << r.body;
        if (p.status == 400) {
            EXPECT_EQ(r.body, R"({"error":"Das Passwort muss mindestens 8 Zeichen haben."})");
        }
    }
    // Codes were not switched on in this test; the step is answered 200 and entered in the audit
    // all the same.
    EXPECT_EQ(s.post("/users/CHEFIN%40Pflege.Example/mfa/disable", "", bearer(recovery)).status, 200);
    EXPECT_FALSE(login_token(s, kAdminEmail, "äöüßäöüß").empty());

    auto ks = veltrano::keystore::open_keystore(data / "keystore.db");
    ASSERT_TRUE(ks);
    auto entries = veltrano::keystore::list_login_audit(*ks, -1);
    ASSERT_TRUE(entries);
    std::vector<std::string> steps;
    // Filtered by event and not by name, because the old account is also called "(recovery)" and
    // its own logins would blur the result.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it)
        if (it->event == "password_reset" || it->event == "mfa_disabled")
            steps.push_back(it->email + " " + it->event + " " + it->detail.value_or("-"));
    // Two resets for the two accepted passwords and one switch-off; the three refused passwords
    // left no entry.
    EXPECT_EQ(steps, (std::vector<std::string>{"(recovery) password_reset chefin@pflege.example",
                                               "(recovery) password_reset chefin@pflege.example",
                                               "(recovery) mfa_disabled chefin@pflege.example"}));
}

TEST(Accounts, UsersAdministrationAndDeactivationEndsSessions) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    const auto admin = set_up_org(s).token;
    auto r = s.get("/users", bearer(admin));
    const auto list = json::parse(r.body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["email"], "chefin@pflege.example");
    EXPECT_EQ(list[0]["role"], "admin");
    // The pattern covers the whole body, so an added field, such as anything derived from the
    // password, would fail the test. The keys stand in alphabetical order.
    EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\[\{"created_at":"[^"]+","display_name":"Chefin","email":"chefin@pflege.example","id":"[0-9a-f-]{36}","is_active":true,"role":"admin","totp_enabled":false\}\])")))
        << r.body;

    r = s.post("/users", R"({"email":"Pfleger@Pflege.example","display_name":"Pfleger","role":"user","password":"pw1"})",
               bearer(admin));
    EXPECT_EQ(r.body, R"({"ok":true})");
    // Differs from the stored address only in case, which counts as the same account; the 409
    // keeps two accounts from sharing one login name.
    r = s.post("/users", R"({"email":"pfleger@pflege.EXAMPLE","display_name":"Doppelt","role":"user","password":"pw2"})",
               bearer(admin));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"error":"diese E-Mail existiert bereits"})");

    const std::string user = json::parse(login(s, "pfleger@pflege.example", "pw1").body).at("token");
    // The login was typed in lower case, yet the session shows the address as it was stored when
    // the account was made.
    EXPECT_EQ(s.get("/me", bearer(user)).body, R"({"email":"Pfleger@Pflege.example","role":"user"})");
    r = s.post("/users", R"({"email":"neu@pflege.example","display_name":"Neu","role":"user","password":"pw"})", bearer(user));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"nur Administratoren dürfen diese Aktion ausführen"})");

    // The refusal also keeps this test's only administrator active; the steps below depend on her
    // session.
    EXPECT_EQ(put_json(s, "/users/chefin%40pflege.example/active", R"({"active":false})", admin).body,
              R"({"error":"Sie können Ihr eigenes Konto nicht deaktivieren"})");
    EXPECT_EQ(put_json(s, "/users/niemand%40pflege.example/active", R"({"active":false})", admin).status, 404);
    EXPECT_EQ(put_json(s, "/users/PFLEGER%40pflege.example/active", R"({"active":false})", admin).body, R"({"ok":true})");
    // The session ends at once and not at its next expiry, and the right password no longer opens
    // a new one. The answer is the same 401 as for a wrong password.
    EXPECT_EQ(s.get("/me", bearer(user)).status, 401);
    EXPECT_EQ(login(s, "pfleger@pflege.example", "pw1").status, 401);
    EXPECT_EQ(s.get("/me", bearer(admin)).status, 200);
    // Activating the account again brings back its old password. The login is a new one; the test
    // does not ask the old session to come back.
    EXPECT_EQ(put_json(s, "/users/pfleger%40pflege.example/active", R"({"active":true})", admin).status, 200);
    EXPECT_EQ(login(s, "pfleger@pflege.example", "pw1").status, 200);
}

TEST(Accounts, DeactivatedAdministratorLosesRightsAndSessions) {
    TempDir tmp;
    ServerProcess s(tmp / "orgdata");
    const auto first = set_up_org(s).token;
    s.post("/users", R"({"email":"zweite@pflege.example","display_name":"Zweite","role":"admin","password":"pw"})",
           bearer(first));
    const std::string second = json::parse(login(s, "zweite@pflege.example", "pw").body).at("token");
    EXPECT_EQ(put_json(s, "/users/zweite%40pflege.example/active", R"({"active":false})", first).status, 200);
    // Her session ended with the deactivation; she cannot reactivate herself.
    EXPECT_EQ(put_json(s, "/users/zweite%40pflege.example/active", R"({"active":true})", second).status, 401);
}

TEST(Accounts, TwoFactorSetUpEnableLoginReplayAndDisable) {
    TempDir tmp;
    OffsetClock clock{tmp / "clock"};
    clock.move_to(0);
    ServerProcess s(tmp / "orgdata", {{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()}});
    const auto token = set_up_org(s).token;

    // Without a secret from /mfa/setup there is nothing to check a code against, so this is
    // refused with its own text whatever the code.
    EXPECT_EQ(s.post("/mfa/enable", R"({"code":"123456"})", bearer(token)).body,
              R"({"error":"zuerst /api/mfa/setup aufrufen"})");
    auto r = s.post("/mfa/setup", "", bearer(token));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto setup = json::parse(r.body);
    const std::string secret = setup.at("secret_base32");
    // Base32 carries five bits a character, so 32 characters are a secret of 160 bits.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Z2-7]{32}")));
    EXPECT_EQ(setup.at("otpauth_uri"), "otpauth://totp/Pflegedienst%20Sonnenschein:chefin%40pflege.example?secret=" +
                                           secret + "&issuer=Pflegedienst%20Sonnenschein&digits=6&period=30");
    // Fetching a secret does not switch the codes on yet; that takes a code which proves the
    // authenticator has it.
    EXPECT_EQ(s.get("/mfa/status", bearer(token)).body, R"({"enabled":false})");

    EXPECT_EQ(s.post("/mfa/enable", R"({"code":"000000x"})", bearer(token)).body, R"({"error":"Code ungültig"})");
    const std::string code = totp_at(secret, 0);
    // The blanks around the code are accepted, as when it is pasted.
    EXPECT_EQ(s.post("/mfa/enable", json{{"code", " " + code + " "}}.dump(), bearer(token)).body, R"({"ok":true})");
    EXPECT_EQ(s.get("/mfa/status", bearer(token)).body, R"({"enabled":true})");
    // While on, a new secret would switch the codes off without the password.
    EXPECT_EQ(s.post("/mfa/setup", "", bearer(token)).body,
              R"({"error":"Zwei-Faktor-Codes sind bereits aktiv; zuerst deaktivieren"})");

    EXPECT_EQ(login(s, "chefin@pflege.example", "geheim-123").body, R"({"mfa_required":true})");
    // The code that switched the codes on has been used for its time step.
    EXPECT_EQ(login(s, "chefin@pflege.example", "geheim-123", code).status, 401);
    // Sixty seconds are two periods of 30, so the code comes from a time step that has not been
    // used, whatever point of its period the test started in.
    clock.move_to(60);
    const std::string later = totp_at(secret, 60);
    r = login(s, "chefin@pflege.example", "geheim-123", later);
    EXPECT_EQ(r.status, 200) << r.body;
    // The same code a second time is refused although its period may still run: a login uses up
    // its time step as switching on does.
    EXPECT_EQ(login(s, "chefin@pflege.example", "geheim-123", later).status, 401);

    // The session alone is not enough to switch the codes off; the password is asked for again,
    // and a wrong one leaves them on.
    EXPECT_EQ(s.post("/mfa/disable", R"({"password":"falsch"})", bearer(token)).body, R"({"error":"Passwort falsch"})");
    EXPECT_EQ(s.post("/mfa/disable", R"({"password":"geheim-123"})", bearer(token)).body, R"({"ok":true})");
    EXPECT_EQ(login(s, "chefin@pflege.example", "geheim-123").status, 200);
}

TEST(Accounts, CertificateDownloadAndNetworkInformation) {
    TempDir tmp;
    {
        ServerProcess s(tmp / "orgdata");
        const auto token = set_up_org(s).token;
        auto r = s.get("/tls-cert", bearer(token));
        EXPECT_EQ(r.status, 200);
        // Compared with the file on disk byte for byte, so what users install is the certificate
        // the server keeps.
        EXPECT_EQ(r.body, read_file(tmp / "orgdata" / "tls_cert.pem"));
        EXPECT_EQ(r.header("content-type"), "application/x-pem-file");
        EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"veltrano-zertifikat.pem\"");
        r = s.get("/network-info", bearer(token));
        EXPECT_EQ(r.body, R"({"lan_url":"https://127.0.0.1:)" + std::to_string(s.port()) + R"(/api"})");
    }
    // Started with `false` as its last argument, this server speaks plain HTTP, as the address it
    // reports shows.
    ServerProcess plain(tmp / "plain", {}, false);
    const auto token = set_up_org(plain).token;
    EXPECT_EQ(plain.get("/network-info", bearer(token)).body,
              R"({"lan_url":"http://127.0.0.1:)" + std::to_string(plain.port()) + R"(/api"})");
    const auto r = plain.get("/tls-cert", bearer(token));
    // The route still exists without TLS but has no certificate file to read. Only the start of
    // the message is compared, since the reason after it may differ between systems.
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with(R"({"error":"Zertifikat konnte nicht gelesen werden: )")) << r.body;
}

TEST(Accounts, LoginAuditChainOfAllEventsVerifies) {
    TempDir tmp;
    {
        ServerProcess s(tmp / "orgdata");
        const auto setup = set_up_org(s);
        // Eight requests up to the logout, counting the set-up, give the six entries expected
        // below: neither the set-up nor the creation of an account is entered in the login audit,
        // while deactivating one is.
        login(s, "chefin@pflege.example", "falsch");
        const std::string t = json::parse(login(s, "chefin@pflege.example", "geheim-123").body).at("token");
        s.post("/users", R"({"email":"b@pflege.example","display_name":"B","role":"user","password":"pw"})", bearer(t));
        put_json(s, "/users/b%40pflege.example/active", R"({"active":false})", t);
        s.post("/recover", R"({"recovery_code":"nein"})");
        s.post("/recover", json{{"recovery_code", setup.recovery_code}}.dump());
        s.post("/logout", "", bearer(t));
    }
    auto ks = veltrano::keystore::open_keystore(tmp / "orgdata" / "keystore.db");
    ASSERT_TRUE(ks);
    auto entries = veltrano::keystore::list_login_audit(*ks, -1);
    ASSERT_TRUE(entries);
    std::vector<std::string> events;
    // Turned round into the order of events, since the list starts with the newest.
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) events.push_back(it->event);
    EXPECT_EQ(events, (std::vector<std::string>{"login_failed", "login_success", "user_deactivated", "recovery_failed",
                                                "recovery_success", "logout"}));
    auto check = veltrano::keystore::verify_login_audit_chain(*ks);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, veltrano::keystore::ChainCheckResult::Kind::Ok);
    // The count makes sure the check went over all six entries; an empty chain could also pass as
    // intact.
    EXPECT_EQ(check->entries, 6);
}

TEST(Accounts, IdleSessionsExpireAfterHalfAnHourAndLockTheServer) {
    TempDir tmp;
    OffsetClock clock{tmp / "clock"};
    clock.move_to(0);
    ServerProcess s(tmp / "orgdata", {{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()}});
    const auto token = set_up_org(s).token;
    // One second short of the 1800 a session may idle. The request that follows counts as use and
    // starts the half hour again.
    clock.move_to(1799);
    EXPECT_EQ(s.get("/me", bearer(token)).status, 200);  // refreshed here
    // 3600 in all, but what matters is the 1801 seconds since the last request, one more than
    // allowed.
    clock.move_to(1799 + 1801);
    EXPECT_EQ(s.get("/me", bearer(token)).status, 401);
    // It was the only session, so its expiry locks the server just as a logout would.
    EXPECT_EQ(s.get("/status").body,
              R"({"setup_required":false,"unlocked":false,"org_name":"Pflegedienst Sonnenschein"})");
    EXPECT_NE(s.log().find("Sitzung(en) wegen Inaktivität automatisch gesperrt"), std::string::npos);
}
