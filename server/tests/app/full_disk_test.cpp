// The real server with its data on a real small disk (support/small_disk)
// filled to the last page: a save refused for the full disk says so in
// German and leaves nothing, at home or at the partner; the backup names
// the full disk; the office still logs in, also after a restart on the full
// disk; and once there is room again, everything works as before.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/org_session.hpp"
#include "support/patients_fixture.hpp"
#include "support/server_process.hpp"
#include "support/small_disk.hpp"
#include "support/test_cost.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"

namespace {

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t kDiskBytes = 24ull * 1024 * 1024;
constexpr const char* kDiskFull = "Der Speicherplatz ist voll";

json body_of(const HttpResult& r) { return json::parse(r.body, nullptr, false); }

json patient(const std::string& first_name) {
    return {{"first_name", first_name}, {"last_name", "Mustermann"}, {"dob", "1940-02-03"}};
}

TEST_COST(3);
TEST(FullDisk, WritesAreRefusedInGermanTheBackupSaysSoAndTheOfficeStillLogsIn) {
    SmallDisk disk(kDiskBytes);
    if (!disk.ready()) GTEST_SKIP() << disk.why_not();
    const fs::path data = disk.mount_point() / "daten";
    auto server = std::make_unique<ServerProcess>(data, Env{}, true, disk.holder());
    ASSERT_TRUE(server->running()) << server->stderr_text();
    const auto org = set_up_org(*server);
    auto r = server->post("/patients", patient("Erika").dump(), bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;

    disk.fill_to(0);
    ASSERT_LT(disk.free_bytes(), 4096u);
    r = server->post("/patients", patient("Frieda").dump(), bearer(org.token));
    EXPECT_EQ(r.status, 507) << r.body;
    const std::string refusal = body_of(r).value("error", "");
    EXPECT_TRUE(refusal.starts_with(kDiskFull)) << r.body;
    EXPECT_NE(refusal.find("nichts gespeichert"), std::string::npos) << r.body;
    r = server->get("/patients-all", bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r).size(), 1u) << r.body;

    r = server->post("/backup-now", "", bearer(org.token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(body_of(r).value("last_error", "").starts_with(kDiskFull)) << r.body;

    // A second person logs in beside the first, a wrong password is
    // refused as ever; after a restart on the full disk the login opens the
    // data again and the lists show.
    EXPECT_FALSE(login_token(*server).empty());
    r = server->post("/login", json{{"email", kAdminEmail}, {"password", "falsch"}}.dump());
    EXPECT_EQ(r.status, 401) << r.body;
    ASSERT_EQ(server->stop(), 0);
    server = std::make_unique<ServerProcess>(data, Env{}, true, disk.holder());
    ASSERT_TRUE(server->running()) << server->stderr_text();
    const std::string token = login_token(*server);
    ASSERT_FALSE(token.empty());
    r = server->get("/patients-all", bearer(token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(body_of(r).size(), 1u) << r.body;
    r = server->post("/patients", patient("Frieda").dump(), bearer(token));
    EXPECT_EQ(r.status, 507) << r.body;

    // Room again: the save, the backup and the login trail work as before.
    disk.empty();
    r = server->post("/patients", patient("Frieda").dump(), bearer(token));
    EXPECT_EQ(r.status, 200) << r.body;
    r = server->get("/patients-all", bearer(token));
    EXPECT_EQ(body_of(r).size(), 2u) << r.body;
    r = server->post("/backup-now", "", bearer(token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(body_of(r).at("last_error").is_null()) << r.body;
    EXPECT_EQ(body_of(r).at("snapshots").size(), 1u) << r.body;
    EXPECT_FALSE(login_token(*server).empty());
    r = server->get("/audit-log?limit=200", bearer(token));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("login_success"), std::string::npos) << r.body;
}

// The disk of a care service is filled page by page below the room a
// patient's save needs, and a patient shared with its practice is saved at
// each step: every save answers 200 or the full disk, and one refused leaves
// no patient and no envelope behind, so the practice, once the relay is back
// and there is room again, holds exactly the patients answered 200.
TEST_COST(8);
TEST(FullDisk, APatientSavedWhileTheDiskFillsIsWholeAtBothOrganisationsOrNowhere) {
    SmallDisk disk(kDiskBytes);
    if (!disk.ready()) GTEST_SKIP() << disk.why_not();
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    patients::Org pflege, praxis;
    pflege.data_dir = disk.mount_point() / "daten";
    pflege.namespaces_of = disk.holder();
    ASSERT_NO_FATAL_FAILURE(pflege.start(relay));
    ASSERT_NO_FATAL_FAILURE(praxis.start(relay));
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    const std::string praxis_id = pflege.pair_with(relay, praxis);
    praxis.pair_with(relay, pflege);
    ASSERT_FALSE(praxis_id.empty());

    // Envelopes stay in the outbox while the disk is full, where they are counted.
    relay.stop();
    const auto home = [&] {
        const json status = pflege.get_json("/relay/status");
        return std::pair{pflege.get_json("/patients-all").size(),
                         status.value("waiting", std::int64_t{-1}) + status.value("given_up", std::int64_t{-1})};
    };
    int made = 0;
    int refused = 0;
    for (std::uint64_t left = 0; left <= 192 * 1024; left += 4096) {
        SCOPED_TRACE("frei: " + std::to_string(left / 1024) + " KiB");
        disk.empty();
        disk.fill_to(left);
        const auto before = home();
        json body = patient("Patient" + std::to_string(left / 1024));
        body["assigned_partner_id"] = praxis_id;
        const auto r = pflege.call("POST", "/patients", body.dump());
        const auto after = home();
        if (r.status == 200) {
            ++made;
            EXPECT_EQ(after, std::pair(before.first + 1, before.second + 1));
        } else {
            ++refused;
            EXPECT_EQ(r.status, 507) << r.body;
            EXPECT_TRUE(body_of(r).value("error", "").starts_with(kDiskFull)) << r.body;
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(made, 0);

    disk.empty();
    relay.restart();
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        const json status = pflege.get_json("/relay/status");
        return status.value("waiting", -1) == 0 && praxis.get_json("/patients-all").size() == std::size_t(made);
    }));
    EXPECT_EQ(praxis.get_json("/patients-all").size(), std::size_t(made));
}

}  // namespace
