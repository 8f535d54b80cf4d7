// Every route an administrator alone may use asks one check: an account with
// the role "admin" that is still active. A session opened while the account
// was active keeps no administrator's right once the account is no longer
// active, whatever route it calls and whatever text that route refuses with.
#include <gtest/gtest.h>

#include "core/util/sqlite.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

namespace admin_guard_test {

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace db = veltrano::db;

// Clears the account's flag in the key store beside the running server, as
// no route does for an account with a session: deactivating through the API
// ends the account's sessions first. The server reads it the next time it
// looks the account up after one of its own account changes.
void deactivate_outside(const ServerProcess& s, const std::string& email) {
    auto conn = db::Connection::open(s.data_dir() / "keystore.db");
    ASSERT_TRUE(conn) << conn.error().message;
    auto changed = conn->execute("UPDATE users SET is_active = 0 WHERE email = ?1", {email});
    ASSERT_TRUE(changed) << changed.error().message;
    ASSERT_EQ(*changed, 1);
}

TEST(AdminGuard, ADeactivatedAdministratorsOpenSessionActsAsAdministratorNowhere) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    auto r = call(s, "POST", "/requests", token,
                  json{{"partner_id", praxis}, {"direction", "outgoing"}, {"patient_first_name", "Erika"},
                       {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", "prescription"}}
                      .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string request = json::parse(r.body).at("id");
    // Read now: the key store gives the data key only to an active account.
    const auto key = data_key_of(s.data_dir() / "keystore.db");
    r = call(s, "POST", "/users", token,
             json{{"email", "zweite@pflege.example"}, {"display_name", "Zweite"}, {"role", "admin"},
                  {"password", "zweite-123"}}
                 .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string second = login_token(s, "zweite@pflege.example", "zweite-123");

    deactivate_outside(s, kAdminEmail);
    const struct {
        const char* method;
        std::string path;
        std::optional<std::string> body;
        const char* refused;
    } cases[] = {
        {"DELETE", "/requests/" + request, std::nullopt, "nur Administratoren dürfen Bestellungen löschen"},
        {"POST", "/backup-restore", json{{"snapshot_dir", (dir.path() / "backups").string()}}.dump(),
         "nur Administratoren dürfen Backups zurückspielen"},
        {"POST", "/users",
         json{{"email", "neu@pflege.example"}, {"display_name", "Neu"}, {"role", "admin"}, {"password", "neu-12345"}}
             .dump(),
         "nur Administratoren dürfen diese Aktion ausführen"},
        {"DELETE", "/partners/" + praxis + "/assignments/team%40pflege.example", std::nullopt,
         "nur Administratoren dürfen diese Aktion ausführen"},
    };
    for (const auto& c : cases) {
        r = call(s, c.method, c.path, token, c.body);
        EXPECT_EQ(r.status, 403) << c.method << " " << c.path << ": " << r.body;
        EXPECT_EQ(error_of(r), c.refused) << c.method << " " << c.path;
    }
    // The session itself still stands, and nothing was changed.
    EXPECT_EQ(call(s, "GET", "/requests/" + request, token).status, 200);
    EXPECT_EQ(query_rows(s, "SELECT count(*) FROM requests", key), std::vector<std::string>{"1"});
    EXPECT_EQ(query_rows(s, "SELECT action FROM audit_log WHERE action = 'request.delete'", key),
              std::vector<std::string>{});

    // Active again, the same session may: the refusals came from the account's standing.
    r = call(s, "PUT", std::string("/users/") + "chefin%40pflege.example" + "/active", second, R"({"active":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = call(s, "DELETE", "/requests/" + request, token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(call(s, "GET", "/requests/" + request, token).status, 404);
}

}  // namespace admin_guard_test
