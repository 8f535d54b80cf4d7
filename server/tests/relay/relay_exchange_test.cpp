// Two real servers, a care service and a practice, exchanging messages
// through the test relay over HTTPS on 127.0.0.1 (trusted through the
// test-only trust file, certificate checks on): publication and pairing, the
// practice's rules arriving at the care service, an outage with back-off
// under moved clocks, duplicates, lost acknowledgements and killed servers
// (while applying, and while sending with rows claimed),
// mailbox entries that cannot be used, and a slow relay that holds up no
// other request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "keystore/organisation.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;
namespace keystore = veltrano::keystore;
namespace relay = veltrano::relay;
using veltrano::decode_hex;
using veltrano::hex_lower;

namespace {

// One organisation: its server process, its clock file and its session.
struct Org {
    Org(std::string org_type, std::string org_name) : type(std::move(org_type)), name(std::move(org_name)) {}
    std::string type;
    std::string name;
    TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::string token;
    std::string fingerprint, x_hex, ed_hex;

    std::filesystem::path clock_file() const { return dir.path() / "uhr.txt"; }
    void set_clock(std::chrono::seconds offset) const { write_file(clock_file(), std::to_string(offset.count())); }
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = std::nullopt) const {
        return routes::call(*server, method, path, token, body);
    }
    json get_json(const std::string& path) const {
        const auto r = call("GET", path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return json::parse(r.body, nullptr, false);
    }
    std::vector<std::string> rows(const std::string& sql) const { return query_rows(*server, sql); }
};

class RelayExchange : public ::testing::Test {
protected:
    void SetUp() override {
        start(pflege);
        start(praxis);
        pflege.token = set_up(*pflege.server, pflege.type, pflege.name);
        praxis.token = set_up(*praxis.server, praxis.type, praxis.name);
        for (Org* o : {&pflege, &praxis}) {
            const auto id = o->get_json("/identity");
            o->fingerprint = id.at("fingerprint");
            o->x_hex = id.at("x25519_hex");
            o->ed_hex = id.at("ed25519_hex");
        }
    }

    Env env_of(const Org& o) {
        return Env{{"ORG_RELAY_URL", relay.url()},
                   {"ORG_TEST_EXTRA_CA_FILE", relay.ca_file().string()},
                   {"ORG_TEST_CLOCK_OFFSET_FILE", o.clock_file().string()},
                   {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(free_port()) + "/x"}};
    }
    void start(Org& o) {
        if (!std::filesystem::exists(o.clock_file())) o.set_clock(0s);
        o.server = std::make_unique<ServerProcess>(o.dir.path() / "daten", env_of(o));
        ASSERT_TRUE(o.server->running()) << o.server->stderr_text();
    }

    // Both publish after login; each registers the other from the directory.
    void pair_up() { pair(pflege, praxis, praxis_at_pflege, pflege_at_praxis); }
    void pair(Org& a, Org& b, std::string& b_at_a, std::string& a_at_b) {
        ASSERT_TRUE(wait_until(kRelayLimit, [&] {
            return relay.listing(a.fingerprint) && relay.listing(b.fingerprint);
        }));
        auto r = b.call("POST", "/partners/lookup", json{{"fingerprint", a.fingerprint}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        a_at_b = json::parse(r.body).at("id");
        r = a.call("POST", "/partners/lookup", json{{"fingerprint", b.fingerprint}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        b_at_a = json::parse(r.body).at("id");
    }
    // A further organisation, set up and known by its identity.
    void start_set_up(Org& o) {
        start(o);
        o.token = set_up(*o.server, o.type, o.name);
        const auto id = o.get_json("/identity");
        o.fingerprint = id.at("fingerprint");
    }
    // Everything the care service queued has been sent, and the practice
    // has fetched and applied it without a message left waiting.
    void settled(const Org& practice) {
        ASSERT_TRUE(wait_until(kRelayLimit, [&] {
            if (pflege.rows("SELECT count(*) FROM outbox") != std::vector<std::string>{"0"}) return false;
            practice.call("POST", "/relay/sync-now");
            return relay.mailbox(practice.fingerprint).empty();
        }));
    }
    json stored(const Org& o, const std::string& method, const std::string& path, const json& body = nullptr) {
        const auto r = o.call(method, path, body.is_null() ? std::nullopt : std::optional(body.dump()));
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return json::parse(r.body, nullptr, false);
    }

    HttpResult set_limit(std::optional<std::int64_t> limit) {
        const json body = limit ? json{{"max_open_requests", *limit}} : json::object();
        return praxis.call("PUT", "/partners/" + pflege_at_praxis + "/request-limit", body.dump());
    }
    // The limit the care service holds for the practice, "" while none.
    std::string limit_at_pflege() {
        for (const auto& row : pflege.get_json("/partner-request-limits"))
            if (row.at("partner_id") == praxis_at_pflege) return row.at("max_open_requests").dump();
        return "";
    }

    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege{"service_provider", "Pflegedienst Sonnenschein"};
    Org praxis{"praxis", "Praxis Dr. Weber"};
    std::string pflege_at_praxis, praxis_at_pflege;
};

TEST_F(RelayExchange, PartnersFindEachOtherAndThePracticesRulesArrive) {
    EXPECT_EQ(pflege.fingerprint, sha256_fingerprint(pflege.x_hex, pflege.ed_hex));
    EXPECT_EQ(praxis.fingerprint, sha256_fingerprint(praxis.x_hex, praxis.ed_hex));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return relay.listing(pflege.fingerprint) && relay.listing(praxis.fingerprint);
    }));

    auto r = pflege.call("POST", "/partners/lookup", json{{"fingerprint", praxis.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    auto found = json::parse(r.body);
    EXPECT_EQ(found.at("name"), "Praxis Dr. Weber");
    EXPECT_EQ(found.at("org_type"), "praxis");
    praxis_at_pflege = found.at("id");
    r = praxis.call("POST", "/partners/lookup", json{{"fingerprint", pflege.fingerprint}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    found = json::parse(r.body);
    EXPECT_EQ(found.at("name"), "Pflegedienst Sonnenschein");
    EXPECT_EQ(found.at("org_type"), "service_provider");
    pflege_at_praxis = found.at("id");

    // The same keys typed in, in mixed case, name the same partner.
    std::string x = praxis.x_hex, ed = praxis.ed_hex;
    for (std::size_t i = 0; i < x.size(); i += 3) x[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(x[i])));
    for (std::size_t i = 1; i < ed.size(); i += 2) ed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(ed[i])));
    r = pflege.call("POST", "/partners",
                    json{{"name", "Praxis Dr. Weber"}, {"org_type", "praxis"}, {"x25519_hex", x}, {"ed25519_hex", ed}}
                        .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body).at("id"), praxis_at_pflege);

    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(praxis.call("PUT", "/deadline-settings",
                          R"({"annahmeschluss_tage_vorher":7,"vorwarnung_tage_vorher":14,"notfall_ausnahme_erlaubt":true})")
                  .status,
              200);
    ASSERT_EQ(praxis.call("PUT", "/annahmezeiten-regel", R"({"hinweise":{"prescription":"Mo-Fr 8-12 Uhr"}})").status,
              200);
    ASSERT_EQ(set_limit(3).status, 200);

    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return pflege.get_json("/partner-deadline-settings").size() == 1 &&
               pflege.get_json("/partner-annahmezeiten").size() == 1 && limit_at_pflege() == "3";
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 5s);  // immediate runs, not the loop alone
    const auto deadline = pflege.get_json("/partner-deadline-settings")[0];
    EXPECT_EQ(deadline.at("partner_id"), praxis_at_pflege);
    EXPECT_EQ(deadline.at("partner_name"), "Praxis Dr. Weber");
    EXPECT_EQ(deadline.at("annahmeschluss_tage_vorher"), 7);
    EXPECT_EQ(deadline.at("vorwarnung_tage_vorher"), 14);
    EXPECT_EQ(deadline.at("notfall_ausnahme_erlaubt"), true);
    EXPECT_EQ(pflege.get_json("/partner-annahmezeiten").dump(),
              json::array({json{{"hinweise", {{"prescription", "Mo-Fr 8-12 Uhr"}}}, {"partner_id", praxis_at_pflege}}})
                  .dump());
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM processed_messages"), std::vector<std::string>{"3"});

    r = pflege.call("PUT", "/deadline-settings",
                    R"({"annahmeschluss_tage_vorher":1,"vorwarnung_tage_vorher":2,"notfall_ausnahme_erlaubt":false})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "diese Aktion ist ausschließlich Praxen vorbehalten");
}

// A care service creates a WG, then a patient in it shared with the
// practice, then at once saves the patient again out of the WG under a new
// name, and in the second case deletes it: with the WG's first send refused
// once as by a busy relay, and without, the practice ends with exactly the
// care service's WGs and patients every time, and lists no deleted patient.
TEST_F(RelayExchange, APartnersCopyNeverGoesBackInTime) {
    pair_up();
    const std::string state_sql =
        "SELECT * FROM (SELECT 'P', p.remote_ref, p.first_name, p.last_name, p.dob, ifnull(w.remote_ref, '-'), "
        "p.deleted FROM patients p LEFT JOIN wgs w ON w.id = p.wg_id UNION ALL "
        "SELECT 'W', remote_ref, name, '', '', '', deleted FROM wgs) ORDER BY 1, 2";
    const struct {
        bool refuse_wg;
        bool delete_patient;
    } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (int round = 0; round < 10; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE("Runde " + std::to_string(round) + (c.refuse_wg ? ", WG abgewiesen" : "") +
                         (c.delete_patient ? ", gelöscht" : ""));
            const std::string tag = std::to_string(round) + (c.refuse_wg ? "a" : "b") + (c.delete_patient ? "l" : "");
            if (c.refuse_wg) relay.script_sends({TestRelay::Refusal{}});
            auto r = pflege.call("POST", "/wgs", json{{"name", "WG " + tag}, {"ort", "Adorf"}}.dump());
            ASSERT_EQ(r.status, 200) << r.body;
            const std::string wg_id = json::parse(r.body).at("id");
            const json patient{{"first_name", "Erika"},
                               {"last_name", "Alt " + tag},
                               {"dob", "1940-02-03"},
                               {"wg_id", wg_id},
                               {"assigned_partner_id", praxis_at_pflege}};
            r = pflege.call("POST", "/patients", patient.dump());
            ASSERT_EQ(r.status, 200) << r.body;
            const json stored = json::parse(r.body);
            json moved = patient;
            moved.erase("wg_id");
            moved["last_name"] = "Neu " + tag;
            moved["remote_ref"] = stored.at("remote_ref");
            r = pflege.call("POST", "/patients", moved.dump());
            ASSERT_EQ(r.status, 200) << r.body;
            if (c.delete_patient) {
                r = pflege.call("DELETE", "/patients/" + stored.at("id").get<std::string>());
                ASSERT_EQ(r.status, 200) << r.body;
            }
            // Everything sent, then fetched and applied without a message left waiting.
            ASSERT_TRUE(wait_until(kRelayLimit, [&] {
                if (pflege.rows("SELECT count(*) FROM outbox") != std::vector<std::string>{"0"}) return false;
                praxis.call("POST", "/relay/sync-now");
                return relay.mailbox(praxis.fingerprint).empty();
            }));
            ASSERT_EQ(pflege.rows(state_sql), praxis.rows(state_sql));
            const std::string listed = praxis.call("GET", "/patients-all").body;
            EXPECT_EQ(listed.find(stored.at("remote_ref").get<std::string>()) != std::string::npos, !c.delete_patient);
        }
    }
}

// A WG made before the practice was paired and one made after, a patient
// in each shared with the practice, the first then moved out of its WG
// under a new name: the practice ends with the care service's WGs and
// patients, nothing left in its mailbox. Then a patient of a third WG,
// with a document, is handed from that practice to a second one paired
// after the WG existed: the second holds the WG, the patient in it and the
// document, the first the patient as deleted.
TEST_F(RelayExchange, APracticeGetsTheWgAndDocumentsOfItsPatientWhenEverItWasPaired) {
    const std::string state_sql =
        "SELECT * FROM (SELECT 'P', p.remote_ref, p.first_name, p.last_name, p.dob, ifnull(w.remote_ref, '-'), "
        "p.deleted FROM patients p LEFT JOIN wgs w ON w.id = p.wg_id UNION ALL "
        "SELECT 'W', remote_ref, name, '', '', '', deleted FROM wgs) ORDER BY 1, 2";
    const json alt = stored(pflege, "POST", "/wgs", {{"name", "WG Alt"}, {"ort", "Adorf"}});
    pair_up();
    const json neu = stored(pflege, "POST", "/wgs", {{"name", "WG Neu"}, {"ort", "Bdorf"}});
    json anna{{"first_name", "Anna"}, {"last_name", "Alt"}, {"dob", "1940-02-03"}, {"wg_id", alt.at("id")},
              {"assigned_partner_id", praxis_at_pflege}};
    anna["remote_ref"] = stored(pflege, "POST", "/patients", anna).at("remote_ref");
    stored(pflege, "POST", "/patients",
           {{"first_name", "Berta"}, {"last_name", "Neu"}, {"dob", "1941-03-04"}, {"wg_id", neu.at("id")},
            {"assigned_partner_id", praxis_at_pflege}});
    anna.erase("wg_id");
    anna["last_name"] = "Umgezogen";
    stored(pflege, "POST", "/patients", anna);
    ASSERT_NO_FATAL_FAILURE(settled(praxis));
    EXPECT_EQ(pflege.rows(state_sql), praxis.rows(state_sql));
    EXPECT_EQ(praxis.get_json("/relay/status").at("held_back"), 0);

    const json mitte = stored(pflege, "POST", "/wgs", {{"name", "WG Mitte"}, {"plz", "01234"}});
    const json carla = stored(pflege, "POST", "/patients",
                              {{"first_name", "Carla"}, {"last_name", "Mitte"}, {"dob", "1942-05-06"},
                               {"wg_id", mitte.at("id")}, {"assigned_partner_id", praxis_at_pflege}});
    const std::string pdf = "%PDF-1.4 Arztbrief";
    stored(pflege, "POST", "/patients/" + carla.at("id").get<std::string>() + "/documents",
           {{"kategorie", "arztbrief"},
            {"file_name", "brief.pdf"},
            {"file_hex", hex_lower(std::vector<std::uint8_t>(pdf.begin(), pdf.end()))},
            {"notiz", "vom Krankenhaus"}});
    ASSERT_NO_FATAL_FAILURE(settled(praxis));

    Org kranich{"praxis", "Praxis Dr. Kranich"};
    ASSERT_NO_FATAL_FAILURE(start_set_up(kranich));
    std::string kranich_at_pflege, pflege_at_kranich;
    ASSERT_NO_FATAL_FAILURE(pair(pflege, kranich, kranich_at_pflege, pflege_at_kranich));
    json handed = carla;
    handed["assigned_partner_id"] = kranich_at_pflege;
    stored(pflege, "POST", "/patients", handed);
    ASSERT_NO_FATAL_FAILURE(settled(kranich));
    ASSERT_NO_FATAL_FAILURE(settled(praxis));

    const std::string refs = "('" + carla.at("remote_ref").get<std::string>() + "', '" +
                             mitte.at("remote_ref").get<std::string>() + "')";
    const std::string carla_sql =
        "SELECT 'P', p.remote_ref, p.first_name, p.last_name, ifnull(w.remote_ref, '-'), w.name, p.deleted "
        "FROM patients p LEFT JOIN wgs w ON w.id = p.wg_id WHERE p.remote_ref IN " + refs;
    const std::string documents_sql =
        "SELECT d.remote_ref, d.kategorie, d.file_name, d.mime_type, d.size_bytes, d.notiz, d.uploaded_by "
        "FROM patient_documents d JOIN patients p ON p.id = d.patient_id WHERE p.remote_ref IN " + refs;
    EXPECT_EQ(kranich.rows(carla_sql), pflege.rows(carla_sql));
    EXPECT_EQ(kranich.rows("SELECT count(*) FROM wgs"), std::vector<std::string>{"1"});
    EXPECT_EQ(kranich.rows(documents_sql), pflege.rows(documents_sql));
    EXPECT_EQ(kranich.rows(documents_sql).size(), 1u);
    EXPECT_EQ(praxis.rows("SELECT deleted FROM patients WHERE remote_ref IN " + refs), std::vector<std::string>{"1"});
}

// The relay refuses every send for a while, which here is one WG's: the
// care service's sync-now and relay status say that one message waits and
// since when, after the keys they have always had, until the relay takes
// it. A patient whose WG message did not come first (the relay lost their
// order) is held back at the practice, and the practice's status says so,
// with the reason and the record it waits for, until the WG arrives.
TEST_F(RelayExchange, WhatWaitsIsShownOnBothSides) {
    pair_up();
    relay.set_send_failures(1.0, 503);
    const auto queued_from = veltrano::now() - 1s;
    const json waiting = stored(pflege, "POST", "/wgs", {{"name", "WG Wartend"}});
    // The keys as the server writes them.
    auto keys_of = [&](const std::string& method, const std::string& path) {
        const auto r = pflege.call(method, path);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> keys;
        const std::regex key("\"([a-z_]+)\":");
        for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), key); it != std::sregex_iterator(); ++it)
            keys.push_back((*it)[1]);
        return keys;
    };
    const std::vector<std::string> backlog_keys{"waiting",   "oldest_waiting_since",   "given_up",
                                                "held_back", "oldest_held_back_since", "held_back_reason",
                                                "held_back_waits_for", "reached_at", "unreachable_since"};
    std::vector<std::string> expected_keys{"published", "sent", "received"};
    expected_keys.insert(expected_keys.end(), backlog_keys.begin(), backlog_keys.end());
    EXPECT_EQ(keys_of("POST", "/relay/sync-now"), expected_keys);
    expected_keys = {"configured"};
    expected_keys.insert(expected_keys.end(), backlog_keys.begin(), backlog_keys.end());
    EXPECT_EQ(keys_of("GET", "/relay/status"), expected_keys);
    const json sync = stored(pflege, "POST", "/relay/sync-now");
    EXPECT_EQ(sync.at("sent"), 0);
    EXPECT_EQ(sync.at("waiting"), 1);
    EXPECT_EQ(sync.at("given_up"), 0);
    const auto since = veltrano::parse_rfc3339(sync.at("oldest_waiting_since").get<std::string>());
    ASSERT_TRUE(since);
    EXPECT_GE(*since, queued_from);
    EXPECT_LE(*since, veltrano::now());
    json status = pflege.get_json("/relay/status");
    EXPECT_EQ(status.at("configured"), true);
    EXPECT_EQ(status.at("waiting"), 1);
    EXPECT_EQ(status.at("oldest_waiting_since"), sync.at("oldest_waiting_since"));

    relay.set_send_failures(0);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return pflege.get_json("/relay/status").at("waiting") == 0; }));
    status = pflege.get_json("/relay/status");
    EXPECT_TRUE(status.at("oldest_waiting_since").is_null());
    EXPECT_EQ(stored(pflege, "POST", "/relay/sync-now").at("waiting"), 0);
    ASSERT_NO_FATAL_FAILURE(settled(praxis));
    EXPECT_EQ(praxis.rows("SELECT name FROM wgs WHERE remote_ref = '" + waiting.at("remote_ref").get<std::string>() +
                          "'"),
              std::vector<std::string>{"WG Wartend"});

    praxis.server->stop();
    const json spaet = stored(pflege, "POST", "/wgs", {{"name", "WG Spät"}});
    stored(pflege, "POST", "/patients",
           {{"first_name", "Dora"}, {"last_name", "Spät"}, {"dob", "1939-07-08"}, {"wg_id", spaet.at("id")},
            {"assigned_partner_id", praxis_at_pflege}});
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return pflege.rows("SELECT count(*) FROM outbox") == std::vector<std::string>{"0"} &&
               relay.mailbox(praxis.fingerprint).size() == 2;
    }));
    const auto entries = relay.take_mailbox(praxis.fingerprint);  // the WG, then the patient
    relay.deposit(praxis.fingerprint, entries[1].payload_hex, entries[1].sender_fingerprint);
    start(praxis);
    praxis.token = login_token(*praxis.server);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get_json("/relay/status").at("held_back") == 1; }));
    status = praxis.get_json("/relay/status");
    EXPECT_EQ(status.at("held_back_reason"), "Patient für noch unbekannte WG " +
                                                 spaet.at("remote_ref").get<std::string>() +
                                                 " — versuche es beim nächsten Takt erneut");
    EXPECT_EQ(status.at("held_back_waits_for"), "wg");
    EXPECT_TRUE(veltrano::parse_rfc3339(status.at("oldest_held_back_since").get<std::string>()));
    EXPECT_EQ(status.at("waiting"), 0);
    const json practice_sync = stored(praxis, "POST", "/relay/sync-now");
    EXPECT_EQ(practice_sync.at("held_back"), 1);
    EXPECT_EQ(practice_sync.at("oldest_held_back_since"), status.at("oldest_held_back_since"));

    relay.deposit(praxis.fingerprint, entries[0].payload_hex, entries[0].sender_fingerprint);
    ASSERT_NO_FATAL_FAILURE(settled(praxis));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get_json("/relay/status").at("held_back") == 0; }));
    EXPECT_TRUE(praxis.get_json("/relay/status").at("held_back_reason").is_null());
    EXPECT_EQ(praxis.rows("SELECT p.first_name, w.name FROM patients p JOIN wgs w ON w.id = p.wg_id"),
              std::vector<std::string>{"Dora|WG Spät"});
}

// The relay status and sync-now say the relay is reached only while the
// last run got through to it: once it is away, since when (the start of the
// first run that found it away, kept by the runs after it), and once it is
// back, reached again.
TEST_F(RelayExchange, TheStatusSaysSinceWhenTheRelayCannotBeReached) {
    const auto moment = [](const json& text) {
        EXPECT_TRUE(text.is_string()) << text;
        const auto t = veltrano::parse_rfc3339(text.is_string() ? text.get<std::string>() : "");
        EXPECT_TRUE(t) << text;
        return t.value_or(veltrano::TimePoint{});
    };
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const json s = pflege.get_json("/relay/status");
        return s.at("reached_at").is_string() && s.at("unreachable_since").is_null();
    }));

    const auto stopped_at = veltrano::now();
    relay.stop();
    const json failed = stored(pflege, "POST", "/relay/sync-now");
    const json since = failed.at("unreachable_since");
    // A run of the loop that began just before the stop may be the first.
    EXPECT_GT(moment(since), stopped_at - 15s);
    EXPECT_LE(moment(since), veltrano::now());
    // When it was last reached stays said.
    EXPECT_TRUE(failed.at("reached_at").is_string()) << failed;
    EXPECT_EQ(pflege.get_json("/relay/status").at("unreachable_since"), since);
    EXPECT_EQ(stored(pflege, "POST", "/relay/sync-now").at("unreachable_since"), since);

    const auto back_at = veltrano::now();
    relay.restart();
    const json reached = stored(pflege, "POST", "/relay/sync-now");
    EXPECT_TRUE(reached.at("unreachable_since").is_null()) << reached;
    EXPECT_GE(moment(reached.at("reached_at")), back_at);
    const json status = pflege.get_json("/relay/status");
    EXPECT_TRUE(status.at("unreachable_since").is_null()) << status;
    EXPECT_GE(moment(status.at("reached_at")), back_at);
}

TEST_COST(64);
TEST_F(RelayExchange, OutageUnderMovedClocksBacksOffThenDeliversTheLastValue) {
    pair_up();
    relay.stop();
    ASSERT_EQ(set_limit(5).status, 200);

    // Six hours in steps of 25 minutes: the relay is down for the first half
    // and answers 503 for the second; the practice's session stays alive.
    std::chrono::seconds offset{0};
    for (int step = 1; step <= 14; ++step) {
        offset += 25min;
        praxis.set_clock(offset);
        relay.set_clock_offset(offset);
        ASSERT_EQ(praxis.call("GET", "/partners").status, 200) << "Schritt " << step;
        if (step == 4) {
            ASSERT_EQ(set_limit(6).status, 200);
        }
        if (step == 7) {
            relay.restart();
            relay.answer_with("*", 503, R"({"error":"Wartung"})");
        }
        if (step == 10) {
            ASSERT_EQ(set_limit(7).status, 200);
        }
        if (step == 5 || step == 12) {
            // Nothing got through, and the reply says what waits: the limits
            // set so far, none given up.
            const auto r = praxis.call("POST", "/relay/sync-now");
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.rfind(R"({"published":false,"sent":0,"received":0,"waiting":)", 0), 0u) << r.body;
            const auto reply = json::parse(r.body, nullptr, false);
            EXPECT_EQ(reply.value("waiting", -1), step == 5 ? 2 : 3) << r.body;
            EXPECT_EQ(reply.value("given_up", -1), 0) << r.body;
        }
        std::this_thread::sleep_for(2500ms);
    }
    // The relay was away, no row was to blame: none gained an attempt, and
    // the oldest, which the runs tried, says what happened.
    const auto outbox = praxis.rows("SELECT attempts, ifnull(last_error, '') FROM outbox ORDER BY created_at");
    ASSERT_EQ(outbox.size(), 3u);
    for (const auto& row : outbox) EXPECT_EQ(row.rfind("0|", 0), 0u) << row;
    const std::string error = outbox[0].substr(2);
    EXPECT_TRUE(error.rfind("Relay nicht erreichbar: ", 0) == 0 || error.rfind("Relay antwortete mit 503: ", 0) == 0)
        << error;

    // The relay is back (on the real clock): sync-now delivers at once.
    relay.clear_answers();
    relay.set_clock_offset(0s);
    const auto r = praxis.call("POST", "/relay/sync-now");
    ASSERT_EQ(r.status, 200);
    // A run of the loop may have taken some rows a moment before.
    const auto counts = json::parse(r.body);
    EXPECT_EQ(counts.at("published"), true) << r.body;
    EXPECT_LE(counts.at("sent").get<int>(), 3) << r.body;
    EXPECT_TRUE(praxis.rows("SELECT id FROM outbox").empty());
    // The care service's loop backed off while the relay was away: its next
    // run comes at most 30 s after its last failed one.
    ASSERT_TRUE(wait_until(40s, [&] { return limit_at_pflege() == "7"; }));
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM processed_messages"), std::vector<std::string>{"3"});
}

TEST_F(RelayExchange, DuplicatesAndLostAcknowledgementsApplyOnce) {
    pair_up();
    relay.set_duplicate_sends(true);
    relay.set_drop_acks(true);
    ASSERT_EQ(set_limit(5).status, 200);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return limit_at_pflege() == "5"; }));
    const auto first = pflege.rows("SELECT updated_at FROM partner_request_limits");
    const auto old_copy = relay.mailbox(pflege.fingerprint).at(0);

    ASSERT_EQ(set_limit(4).status, 200);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return limit_at_pflege() == "4"; }));
    const auto second = pflege.rows("SELECT updated_at FROM partner_request_limits");
    EXPECT_NE(second, first);
    // Every run fetches all copies again (four, or more when a slow send was
    // retried: delivery is at least once); none applies twice.
    std::this_thread::sleep_for(4500ms);
    EXPECT_GE(relay.mailbox(pflege.fingerprint).size(), 4u);
    EXPECT_EQ(pflege.rows("SELECT updated_at FROM partner_request_limits"), second);
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM processed_messages"), std::vector<std::string>{"2"});

    // Acknowledged at last; an old limit arriving late does not come back.
    relay.set_drop_acks(false);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(pflege.fingerprint).empty(); }));
    relay.deposit(pflege.fingerprint, old_copy.payload_hex, old_copy.sender_fingerprint);
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(pflege.fingerprint).empty(); }));
    EXPECT_EQ(limit_at_pflege(), "4");
    EXPECT_EQ(pflege.rows("SELECT updated_at FROM partner_request_limits"), second);
}

// It starts and kills servers over and over.
TEST_COST(118, HOLDS_CORE);
TEST_F(RelayExchange, KilledWhileApplyingRecordsEveryMessageOnce) {
    pair_up();
    pflege.server->stop();
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> extra_ms(0, 25);
    int sent = 0, killed_mid_write = 0;
    std::int64_t last_limit = 0;
    const std::string notes(300 * 1024, 'n');
    const auto journal = pflege.dir.path() / "daten" / "data.db-journal";
    for (int round = 0; round < 20; ++round) {
        // Fresh work for every round: limits and a few large notes.
        for (int i = 0; i < 40; ++i, ++sent) ASSERT_EQ(set_limit(++last_limit).status, 200);
        for (int i = 0; i < 2; ++i, ++sent) {
            const json body{{"hinweise", {{"prescription", std::to_string(round) + notes}}}};
            ASSERT_EQ(praxis.call("PUT", "/annahmezeiten-regel", body.dump()).status, 200);
        }
        ASSERT_TRUE(wait_until(30s, [&] { return praxis.rows("SELECT count(*) FROM outbox")[0] == "0"; }));
        start(pflege);
        pflege.token = login_token(*pflege.server);
        ASSERT_FALSE(pflege.token.empty());
        // The rollback journal exists while the care service writes what it
        // fetched (a journal left by the last kill goes with the first read):
        // kill it then, a little into the transaction.
        wait_until(5s, [&] { return !std::filesystem::exists(journal); });
        const auto give_up = std::chrono::steady_clock::now() + 6s;
        bool writing = false;
        while (!writing && std::chrono::steady_clock::now() < give_up) {
            writing = std::filesystem::exists(journal);
            if (!writing) std::this_thread::sleep_for(200us);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(extra_ms(random)));
        pflege.server->kill9();
        if (writing && std::filesystem::exists(journal)) ++killed_mid_write;
    }
    EXPECT_GT(killed_mid_write, 0);

    start(pflege);
    pflege.token = login_token(*pflege.server);
    ASSERT_TRUE(wait_until(60s, [&] { return relay.mailbox(pflege.fingerprint).empty(); }));
    EXPECT_EQ(limit_at_pflege(), std::to_string(last_limit));
    EXPECT_EQ(pflege.rows("SELECT count(*), count(DISTINCT message_id) FROM processed_messages"),
              std::vector<std::string>{std::to_string(sent) + "|" + std::to_string(sent)});
    const auto notes_at_pflege = pflege.get_json("/partner-annahmezeiten");
    ASSERT_EQ(notes_at_pflege.size(), 1u);
    EXPECT_EQ(notes_at_pflege[0].at("hinweise").at("prescription").get<std::string>().substr(0, 2), "19");
}

// The care service killed while a run has sealed and claimed its orders and
// sends them one by one: the claims die with the process, every order goes
// out after the restart, and the practice applies each once.
TEST_F(RelayExchange, KilledWhileSendingSendsEveryRowAgainAndEachAppliesOnce) {
    pair_up();
    relay.set_delay(250ms);
    constexpr int kOrders = 12;
    for (int i = 0; i < kOrders; ++i) {
        const json body{{"partner_id", praxis_at_pflege},       {"direction", "outgoing"},
                        {"patient_first_name", "Erika"},        {"patient_last_name", "Muster " + std::to_string(i)},
                        {"patient_dob", "1940-02-03"},          {"request_type", "prescription"}};
        ASSERT_EQ(pflege.call("POST", "/requests", body.dump()).status, 200);
    }
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.calls("/relay/send") >= 3; }));
    pflege.server->kill9();
    const auto sends_before = relay.calls("/relay/send");
    EXPECT_LT(sends_before, static_cast<std::uint64_t>(kOrders));
    relay.set_delay(0ms);

    start(pflege);
    pflege.token = login_token(*pflege.server);
    ASSERT_FALSE(pflege.token.empty());
    ASSERT_TRUE(wait_until(30s, [&] { return pflege.rows("SELECT count(*) FROM outbox")[0] == "0"; }));
    ASSERT_TRUE(wait_until(30s, [&] {
        return praxis.get_json("/requests").size() == static_cast<std::size_t>(kOrders);
    }));
    std::this_thread::sleep_for(2500ms);  // a copy in flight at the kill is applied by now, or dropped
    EXPECT_EQ(praxis.rows("SELECT count(*), count(DISTINCT remote_ref) FROM requests"),
              std::vector<std::string>{std::to_string(kOrders) + "|" + std::to_string(kOrders)});
    EXPECT_EQ(praxis.rows("SELECT count(*), count(DISTINCT message_id) FROM processed_messages"),
              std::vector<std::string>{std::to_string(kOrders) + "|" + std::to_string(kOrders)});
    // Only what was in flight at the kill went twice: a container per run
    // (two immediate runs and the loop's), never a row sent by two runs.
    EXPECT_LE(relay.accepted_sends(), static_cast<std::uint64_t>(kOrders) + 3);
}

// It is handed a reply of a gibibyte.
TEST_COST(16, HOLDS_CORE);
TEST_F(RelayExchange, MailboxEntriesThatCannotBeUsedOrMustWait) {
    pair_up();
    // A test peer registered at both as a practice, and a stranger.
    const auto peer = keystore::generate_org_identity();
    const auto stranger = keystore::generate_org_identity();
    const json peer_body{{"name", "Testpraxis"},
                         {"org_type", "praxis"},
                         {"x25519_hex", hex_lower(peer.x25519_public)},
                         {"ed25519_hex", hex_lower(peer.ed25519_public)}};
    auto r = pflege.call("POST", "/partners", peer_body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string peer_at_pflege = json::parse(r.body).at("id");
    ASSERT_EQ(praxis.call("POST", "/partners", peer_body.dump()).status, 200);

    auto sealed_hex = [](const keystore::OrgIdentity& from, const std::string& to_x_hex, const std::string& text,
                         bool flip = false) {
        const auto to = *decode_hex(to_x_hex);
        auto sealed = relay::seal_message(from, std::span<const std::uint8_t, 32>(to.data(), 32),
                                          std::span<const std::uint8_t>(
                                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (flip) sealed->ciphertext[3] ^= 0x40;
        return hex_lower(relay::sealed_message_to_bytes(*sealed));
    };
    const std::string limit = relay::serialize_relay_envelope(relay::RequestLimitBroadcast{"m-peer-limit", 9});
    // A status change for a visit that has not arrived yet stays in the mailbox.
    const std::string status = relay::serialize_relay_envelope(
        relay::HausbesuchStatusChange{"m-peer-status", "ref-1", "bestaetigt", "a@b", {}, {}, {}, {}, {}, {}});
    const std::string good = sealed_hex(peer, pflege.x_hex, limit);

    relay.set_drop_acks(false);
    const std::string me = pflege.fingerprint;
    relay.deposit(me, good.substr(1));                        // odd length
    relay.deposit(me, "g" + good.substr(1));                  // not hex
    relay.deposit(me, good.substr(0, 183 * 2));               // 183 bytes
    relay.deposit(me, sealed_hex(stranger, pflege.x_hex, limit));
    relay.deposit(me, sealed_hex(peer, pflege.x_hex, relay::serialize_relay_envelope(
                                                         relay::RequestLimitBroadcast{"m-kaputt", 1}), true));
    relay.deposit(me, sealed_hex(peer, pflege.x_hex, status));
    relay.deposit(me, good);
    relay.deposit(praxis.fingerprint,
                  sealed_hex(peer, praxis.x_hex,
                             relay::serialize_relay_envelope(relay::DeadlineBroadcast{"m-peer-frist", 1, 2, false})));

    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        for (const auto& row : pflege.get_json("/partner-request-limits"))
            if (row.at("partner_id") == peer_at_pflege && row.at("max_open_requests") == 9) return true;
        return false;
    }));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return relay.mailbox(me).size() == 4u && relay.mailbox(praxis.fingerprint).empty();
    }));
    const auto left = relay.mailbox(me);
    EXPECT_EQ(left[0].payload_hex, good.substr(1));
    EXPECT_EQ(left[1].payload_hex, "g" + good.substr(1));
    EXPECT_EQ(left[2].payload_hex, good.substr(0, 183 * 2));
    const std::string log = pflege.server->log();
    EXPECT_NE(log.find("Relay: eingehende Nachricht dauerhaft verworfen: unbekannter Absender-Fingerprint " +
                       keystore::identity_fingerprint(stranger) + " (kein gepaarter Partner) — verworfen"),
              std::string::npos);
    EXPECT_NE(log.find("Relay: eingehende Nachricht dauerhaft verworfen: ungültige Signatur"), std::string::npos);
    EXPECT_EQ(occurrences(log, "Relay: eingehende Nachricht vorerst zurückgestellt: Statuswechsel für unbekannten "
                               "Hausbesuch ref-1 — versuche es beim nächsten Takt erneut"),
              1u);
    EXPECT_NE(praxis.server->log().find("Relay: eingehende Nachricht dauerhaft verworfen: Regel-Broadcast nur von "
                                        "einer Praxis an einen Pflegedienst zulässig — verworfen"),
              std::string::npos);
    EXPECT_TRUE(praxis.get_json("/partner-deadline-settings").empty());

    // A mailbox reply beyond 1 GiB is not read (the practice stops, so that
    // only one server fetches the gibibyte). Beside a full test run the
    // refusal has been seen to take more than two minutes to show.
    praxis.server->stop();
    relay.answer_with("/relay/fetch", 200, std::string((std::size_t{1} << 30) + 1, ' '));
    EXPECT_TRUE(wait_until(300s, [&] {
            return pflege.server->log().find("Relay: Abholen fehlgeschlagen: unerwartete Antwort vom Relay") !=
                   std::string::npos;
        }));
    relay.clear_answers();
}

TEST_COST(17);
TEST_F(RelayExchange, ASlowRelayHoldsUpNoOtherRequest) {
    pair_up();
    relay.set_delay(5s);
    const auto started = std::chrono::steady_clock::now();
    auto sync = std::async(std::launch::async, [&] { return praxis.call("POST", "/relay/sync-now"); });
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    const auto list = praxis.call("GET", "/partners");
    EXPECT_EQ(list.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    const auto r = sync.get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    relay.set_delay(0ms);
}

}  // namespace
