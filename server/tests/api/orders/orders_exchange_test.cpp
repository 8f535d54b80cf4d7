// Orders between two real servers, a care service and a practice, through
// the HTTPS test relay: a collective order with its note and prescription
// groups, a status with its comment, one prescription document for two
// prescriptions, the receipt, archiving and a deletion; an automation's batch
// sent by the maintenance loop; the practice's deadline and limit as the
// service receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;

namespace {

struct Org {
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::string token, fingerprint;
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = std::nullopt) const {
        return routes::call(*server, method, path, token, body);
    }
    json get_json(const std::string& path) const { return json::parse(call("GET", path).body, nullptr, false); }
};

// Ids the two organisations know each other by once they are partners.
struct Partnership {
    std::string praxis_at_pflege, pflege_at_praxis;
};

// Starts both servers on `relay`, sets them up, waits for both identities to
// be listed and makes each the other's partner through the relay directory.
// `pflege_env` adds to the care service's settings.
Partnership start_partners(TestRelay& relay, Org& pflege, Org& praxis, const Env& pflege_env = {}) {
    Partnership out;
    for (Org* o : {&pflege, &praxis}) {
        Env env{{"ORG_RELAY_URL", relay.url()},
                {"ORG_TEST_EXTRA_CA_FILE", relay.ca_file().string()},
                {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(free_port()) + "/x"}};
        if (o == &pflege)
            for (const auto& [k, v] : pflege_env) env[k] = v;
        o->server = std::make_unique<ServerProcess>(o->dir.path() / "daten", env);
        EXPECT_TRUE(o->server->running());
        if (!o->server->running()) return out;
    }
    pflege.token = set_up(*pflege.server, "service_provider", "Pflegedienst Sonnenschein");
    praxis.token = set_up(*praxis.server, "praxis", "Praxis Dr. Adler");
    for (Org* o : {&pflege, &praxis}) o->fingerprint = o->get_json("/identity").at("fingerprint");
    // A forced run publishes at once, whatever the relay loop's interval.
    EXPECT_EQ(pflege.call("POST", "/relay/sync-now").status, 200);
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        return relay.listing(pflege.fingerprint) && relay.listing(praxis.fingerprint);
    }));
    auto r = praxis.call("POST", "/partners/lookup", json{{"fingerprint", pflege.fingerprint}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) out.pflege_at_praxis = json::parse(r.body).at("id");
    r = pflege.call("POST", "/partners/lookup", json{{"fingerprint", praxis.fingerprint}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) out.praxis_at_pflege = json::parse(r.body).at("id");
    return out;
}

// Moves a server's clock to `utc_time` through its clock file.
void move_clock(const std::filesystem::path& file, const std::string& utc_time) {
    const auto target = veltrano::parse_rfc3339(utc_time);
    ASSERT_TRUE(target);
    const auto offset = std::chrono::duration<double>(*target - std::chrono::system_clock::now()).count();
    std::ofstream(file) << std::fixed << offset;
    std::this_thread::sleep_for(150ms);
}

json exchanged_order(const std::string& partner, const std::string& type, const std::string& urgency = "normal") {
    return json{{"partner_id", partner},       {"direction", "outgoing"},     {"patient_first_name", "Erika"},
                {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", type},
                {"urgency", urgency}};
}

}  // namespace

// It seals and sends a file of 15 MiB.
TEST_COST(22, HOLDS_CORE);
TEST(OrdersExchange, ACollectiveOrderTravelsToThePracticeAndItsAnswersBack) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis;
    const std::string praxis_id = start_partners(relay, pflege, praxis).praxis_at_pflege;
    ASSERT_FALSE(praxis_id.empty());
    HttpResult r;

    // The collective order: a note first, then two patients with two items each.
    ASSERT_EQ(pflege.call("POST", "/requests/batch-note", R"({"batch_id":"sammel-1","general_note":"Bitte bis Freitag"})")
                  .status,
              200);
    struct Item {
        std::string first, type;
    } items[] = {{"Anna", "prescription"}, {"Anna", "aids"}, {"Bernd", "prescription"}, {"Bernd", "dressing_materials"}};
    std::map<std::string, std::string> ref_of;  // service id -> remote_ref
    for (const auto& item : items) {
        json body{{"partner_id", praxis_id}, {"direction", "outgoing"}, {"patient_first_name", item.first},
                  {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", item.type},
                  {"batch_id", "sammel-1"}};
        r = pflege.call("POST", "/requests", body.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    for (const auto& item : pflege.get_json("/requests")) ref_of[item.at("id")] = item.at("remote_ref");

    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get_json("/requests").size() == 4u; }));
    const auto incoming = praxis.get_json("/requests?direction=incoming");
    ASSERT_EQ(incoming.size(), 4u);
    std::set<std::string> refs_there, refs_here;
    std::vector<std::string> prescriptions;
    for (const auto& item : incoming) {
        refs_there.insert(item.at("remote_ref").get<std::string>());
        if (item.at("request_type") == "prescription") {
            prescriptions.push_back(item.at("id"));
            EXPECT_EQ(item.at("rezept_gruppe"), 1);
        }
        EXPECT_EQ(item.at("batch_id"), "sammel-1");
    }
    for (const auto& [id, ref] : ref_of) refs_here.insert(ref);
    EXPECT_EQ(refs_there, refs_here);
    EXPECT_EQ(praxis.call("GET", "/requests/batch-note/sammel-1").body, R"({"general_note":"Bitte bis Freitag"})");
    ASSERT_EQ(prescriptions.size(), 2u);

    // A status with its comment shows in the service's history.
    const auto aids = std::find_if(incoming.begin(), incoming.end(), [](const json& i) { return i.at("request_type") == "aids"; });
    ASSERT_EQ(praxis.call("PUT", "/requests/" + (*aids).at("id").get<std::string>() + "/status",
                          R"({"status":"in_progress","comment":"Rollator wird geprüft"})")
                  .status,
              200);
    std::string aids_here;
    for (const auto& [id, ref] : ref_of)
        if (ref == (*aids).at("remote_ref")) aids_here = id;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return pflege.get_json("/requests/" + aids_here + "/history").size() == 1u;
    }));
    const auto history = pflege.get_json("/requests/" + aids_here + "/history");
    EXPECT_EQ(history[0].at("comment"), "Rollator wird geprüft");
    EXPECT_EQ(history[0].at("changed_by"), kAdminEmail);
    EXPECT_EQ(history[0].at("new_status"), "in_progress");

    // One document for both prescriptions: both issued at the service with the same file.
    const std::string pdf_hex = "255044462d312e340a25e2e3cfd30a";
    r = praxis.call("POST", "/requests/rezept-dokument",
                    json{{"file_name", "rezept.pdf"}, {"file_hex", pdf_hex}, {"request_ids", prescriptions}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> issued;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        issued.clear();
        for (const auto& item : pflege.get_json("/requests"))
            if (item.at("status") == "issued" && item.at("attachment_count") == 1) issued.push_back(item.at("id"));
        return issued.size() == 2u;
    }));
    for (const auto& id : issued) {
        const auto files = pflege.get_json("/requests/" + id + "/attachments");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].at("mime_type"), "application/pdf");
        const auto file = pflege.call("GET", "/requests/" + id + "/attachments/" + files[0].at("id").get<std::string>());
        EXPECT_EQ(veltrano::hex_lower(std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(file.body.data()), file.body.size())),
                  pdf_hex);
    }

    // The receipt completes the practice's copy; finished orders archive with delay 0.
    ASSERT_EQ(pflege.call("POST", "/requests/" + issued[0] + "/confirm-received").status, 200);
    const std::string confirmed_ref = ref_of[issued[0]];
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        for (const auto& item : praxis.get_json("/requests"))
            if (item.at("remote_ref") == confirmed_ref) return item.at("status") == "completed";
        return false;
    }));
    ASSERT_EQ(pflege.call("PUT", "/archive-settings", R"({"archive_delay_hours":0})").status, 200);
    ASSERT_EQ(pflege.call("POST", "/archive-now").status, 200);
    EXPECT_EQ(pflege.get_json("/requests").size(), 2u);
    EXPECT_EQ(pflege.get_json("/requests/archive").at("items").size(), 2u);

    // The largest file an upload may carry reaches the practice byte for byte.
    std::string big_hex = "25504446";
    big_hex.reserve(2 * 15'728'640);
    for (std::size_t i = 4; i < 15'728'640; ++i) big_hex += "0123456789abcdef"[i % 16] + std::string(1, "fedcba9876543210"[i % 7]);
    std::string wound_id;
    for (const auto& item : pflege.get_json("/requests"))
        if (item.at("request_type") == "aids") wound_id = item.at("id");
    r = pflege.call("POST", "/requests/" + wound_id + "/attachments",
                    json{{"file_name", "gross.pdf"}, {"file_hex", big_hex}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string wound_ref = ref_of[wound_id];
    std::string wound_there;
    for (const auto& item : praxis.get_json("/requests"))
        if (item.at("remote_ref") == wound_ref) wound_there = item.at("id");
    ASSERT_TRUE(wait_until(60s, [&] {
        return praxis.get_json("/requests/" + wound_there + "/attachments").size() == 1u;
    }));
    const auto big = praxis.get_json("/requests/" + wound_there + "/attachments")[0];
    EXPECT_EQ(big.at("size_bytes"), 15'728'640);
    const auto big_file = praxis.call("GET", "/requests/" + wound_there + "/attachments/" + big.at("id").get<std::string>());
    EXPECT_TRUE(veltrano::hex_lower(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(big_file.body.data()), big_file.body.size())) == big_hex);

    // An administrator's deletion removes the practice's copy.
    std::string open_id;
    for (const auto& item : pflege.get_json("/requests"))
        if (item.at("request_type") == "dressing_materials") open_id = item.at("id");
    const std::string open_ref = ref_of[open_id];
    ASSERT_EQ(pflege.call("DELETE", "/requests/" + open_id).status, 200);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        for (const auto& item : praxis.get_json("/requests"))
            if (item.at("remote_ref") == open_ref) return false;
        return true;
    }));
    EXPECT_EQ(praxis.get_json("/requests").size(), 3u);
}

// With the relay loop's own runs an hour apart, the batch of a full
// automation reaches the practice only because the maintenance cycle that
// ordered it starts a relay run; later cycles, even a day on, order nothing.
TEST(OrdersExchange, AFullAutomationSendsOneBatchThatReachesThePracticeAtOnce) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis;
    const auto clock = pflege.dir.path() / "uhr";
    std::ofstream(clock) << "0";
    const auto ids = start_partners(relay, pflege, praxis,
                                    Env{{"ORG_MAINTENANCE_INTERVAL_SECS", "1"},
                                        {"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()},
                                        {"ORG_TEST_RELAY_INTERVAL_SECS", "3600"}});
    ASSERT_FALSE(ids.praxis_at_pflege.empty());
    ASSERT_FALSE(ids.pflege_at_praxis.empty());

    const json automation{
        {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"},
        {"partner_id", ids.praxis_at_pflege}, {"name", "Ramipril und Verband"},
        {"items_json", R"([{"art":"prescription","beschreibung":"Ramipril 5 mg","menge":"2"},)"
                       R"({"art":"dressing_materials","beschreibung":"Mullbinden"}])"},
        {"intervall_tage", 7}, {"sicherheitsmodus", "vollautomatisch"}};
    const auto created = pflege.call("POST", "/automations", automation.dump());
    ASSERT_EQ(created.status, 200) << created.body;

    ASSERT_TRUE(wait_until(30s, [&] { return praxis.get_json("/requests?direction=incoming").size() == 2u; }))
        << pflege.server->log();
    const auto there = praxis.get_json("/requests?direction=incoming");
    const auto here = pflege.get_json("/requests");
    ASSERT_EQ(here.size(), 2u);
    std::set<std::string> refs_here, refs_there;
    for (const auto& item : here) {
        refs_here.insert(item.at("remote_ref").get<std::string>());
        EXPECT_EQ(item.at("batch_id"), here[0].at("batch_id"));
    }
    for (const auto& item : there) {
        refs_there.insert(item.at("remote_ref").get<std::string>());
        EXPECT_EQ(item.at("batch_id"), here[0].at("batch_id"));
        EXPECT_EQ(item.at("partner_id"), ids.pflege_at_praxis);
    }
    EXPECT_EQ(refs_here, refs_there);
    EXPECT_EQ(praxis.call("GET", "/requests/batch-note/" + here[0].at("batch_id").get<std::string>()).body,
              R"({"general_note":"Automatische Folgebestellung gemäß Medikamentenplan."})");

    // Later cycles, the last a day on, find nothing due.
    std::this_thread::sleep_for(2500ms);
    move_clock(clock, veltrano::rfc3339(veltrano::now() + std::chrono::hours(24)));
    pflege.token = login_token(*pflege.server);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(pflege.get_json("/requests").size(), 2u);
    EXPECT_EQ(praxis.get_json("/requests").size(), 2u);
    EXPECT_EQ(query_rows(*pflege.server, "SELECT COUNT(*) FROM request_batches"), (std::vector<std::string>{"1"}));
}

// The practice's deadline and limit as the care service receives them: the
// deadline refuses orders by the Berlin calendar day (urgent ones pass where
// the practice allows it), the limit counts open orders, partly approved
// ones included, and not rejected ones.
TEST(OrdersExchange, ReceivedDeadlineAndLimitGovernTheServicesOrders) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis;
    const auto clock = pflege.dir.path() / "uhr";
    std::ofstream(clock) << "0";
    const auto ids = start_partners(relay, pflege, praxis, Env{{"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()}});
    ASSERT_FALSE(ids.praxis_at_pflege.empty());

    auto r = praxis.call("PUT", "/deadline-settings",
                         R"({"annahmeschluss_tage_vorher":0,"vorwarnung_tage_vorher":3,"notfall_ausnahme_erlaubt":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    r = praxis.call("PUT", "/partners/" + ids.pflege_at_praxis + "/request-limit", R"({"max_open_requests":3})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return pflege.get_json("/partner-deadline-settings").size() == 1u &&
               pflege.get_json("/partner-request-limits").size() == 1u;
    }));
    EXPECT_EQ(pflege.get_json("/partner-request-limits")[0].at("max_open_requests"), 3);

    struct Case {
        std::string at, urgency;
        int status;
        std::string error;
    } cases[] = {
        {"2025-06-30T21:30:00Z", "normal", 423,
         "Annahmeschluss erreicht — neue Bestellungen sind erst nach dem 2025-06-30 wieder möglich."},
        {"2025-06-30T21:30:00Z", "urgent", 200, ""},
        {"2025-06-30T22:30:00Z", "normal", 200, ""},
        {"2025-12-31T22:30:00Z", "normal", 423,
         "Annahmeschluss erreicht — neue Bestellungen sind erst nach dem 2025-12-31 wieder möglich."},
        {"2025-12-31T23:30:00Z", "normal", 200, ""},
    };
    for (const auto& c : cases) {
        move_clock(clock, c.at);
        // A fresh session at each moved time, since an hour's jump ends an idle one.
        pflege.token = login_token(*pflege.server);
        r = pflege.call("POST", "/requests", exchanged_order(ids.praxis_at_pflege, "aids", c.urgency).dump());
        EXPECT_EQ(r.status, c.status) << c.at << " " << c.urgency << " " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.at;
        }
    }
    ASSERT_EQ(pflege.get_json("/requests").size(), 3u);

    // Back on the real clock the practice answers two of the three orders.
    std::ofstream(clock) << "0";
    pflege.token = login_token(*pflege.server);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get_json("/requests").size() == 3u; }));
    const auto incoming = praxis.get_json("/requests");
    for (const auto& [i, status] : {std::pair{0, "partially_approved"}, std::pair{1, "rejected"}}) {
        r = praxis.call("PUT", "/requests/" + incoming[i].at("id").get<std::string>() + "/status",
                        json{{"status", status}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        std::multiset<std::string> statuses;
        for (const auto& item : pflege.get_json("/requests")) statuses.insert(item.at("status").get<std::string>());
        return statuses == std::multiset<std::string>{"partially_approved", "received", "rejected"};
    }));

    // Mid-quarter: two open orders leave room for one more under the limit of 3.
    move_clock(clock, "2025-08-14T10:00:00Z");
    pflege.token = login_token(*pflege.server);
    r = pflege.call("POST", "/requests", exchanged_order(ids.praxis_at_pflege, "aids").dump());
    EXPECT_EQ(r.status, 200) << r.body;
    r = pflege.call("POST", "/requests", exchanged_order(ids.praxis_at_pflege, "aids", "urgent").dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r),
              "Die Arztpraxis erlaubt aktuell maximal 3 offene Bestellungen. Bitte warten Sie, bis bestehende "
              "Bestellungen bearbeitet wurden.");
    json incoming_order = exchanged_order(ids.praxis_at_pflege, "aids");
    incoming_order["direction"] = "incoming";
    EXPECT_EQ(pflege.call("POST", "/requests", incoming_order.dump()).status, 200);
    EXPECT_EQ(query_rows(*pflege.server, "SELECT COUNT(*) FROM requests"), (std::vector<std::string>{"5"}));
}
