// The partner routes against the real binary: registering partners by their
// keys and through the relay directory, the list, contacts and assignments.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "keystore/orgidentity.hpp"
#include "relay/relay_client.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace ks = veltrano::keystore;

namespace {


std::string to_upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Raises every second character from the first on, so "abcd" becomes "AbCd"; digits stay as they
// are.
std::string mixed_case(std::string s) {
    for (std::size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
}

json partner_body(const std::string& name, const std::string& type, const std::string& x, const std::string& ed) {
    return json{{"name", name}, {"org_type", type}, {"x25519_hex", x}, {"ed25519_hex", ed}};
}

// Gives each test its own directory, relay and server, set up as a care service with its
// administrator's token. Members are destroyed in reverse order, so the server goes before the
// relay it talks to and the directory it writes in.
class PartnerRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // The server starts with the address of the test relay. The address for the config
        // download is a free port on this machine, so a test that drops the relay address gets no
        // other one from there.
        server = std::make_unique<ServerProcess>(
            dir.path(), Env{{"ORG_RELAY_URL", relay.url()},
                            {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(free_port()) + "/x"}});
        token = set_up(*server, "service_provider", "Pflegedienst Sonnenschein");
    }
    // Reads the list afresh on each call, so a test can compare the state before and after a
    // request.
    json partners() {
        const auto r = call(*server, "GET", "/partners", token);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    TempDir dir;
    TestRelay relay;
    std::unique_ptr<ServerProcess> server;
    std::string token;
};

TEST_F(PartnerRoutes, KeysMustBe32BytesOfHexAndTheirCaseDoesNotMatter) {
    const auto a = ks::generate_org_identity();
    const std::string x = hex_of(a.x25519_public), ed = hex_of(a.ed25519_public);
    // The lengths are 62, 66 and 63 digits, the last being no whole number of bytes; then come
    // letters outside hex, and a short and an empty second key. Only one key is wrong in each
    // case, so both must be checked.
    struct Bad {
        std::string x, ed;
    } bad[] = {
        {x.substr(0, 62), ed}, {x + "ab", ed}, {x.substr(0, 63), ed},
        {"zz" + x.substr(2), ed}, {x, ed.substr(0, 62)}, {x, ""},
    };
    for (const auto& b : bad) {
        const auto r = call(*server, "POST", "/partners", token, partner_body("Praxis", "praxis", b.x, b.ed).dump());
        EXPECT_EQ(r.status, 400) << b.x << " " << b.ed;
        EXPECT_EQ(error_of(r), "ungültige Schlüssel (64 Hexzeichen erwartet)");
    }
    EXPECT_TRUE(partners().empty());

    std::string id;
    // The same pair of keys is sent in lower, upper and mixed case under one name.
    for (const auto& [kx, ked] : {std::pair{x, ed}, std::pair{to_upper(x), to_upper(ed)},
                                  std::pair{mixed_case(x), mixed_case(ed)}}) {
        const auto r = call(*server, "POST", "/partners", token, partner_body("Praxis Adler", "praxis", kx, ked).dump());
        ASSERT_EQ(r.status, 200) << r.body;
        const auto j = json::parse(r.body);
        // The expected fingerprint is always that of the lower-case keys, so the server has to
        // normalise the keys before it hashes them.
        const std::string expected = json{{"fingerprint", sha256_fingerprint(x, ed)}, {"id", j.at("id")}}.dump();
        EXPECT_EQ(r.body, expected);
        if (id.empty()) id = j.at("id");
        // The first round sets the id and the later ones must return it: a known pair of keys
        // updates its partner and creates no second one.
        EXPECT_EQ(j.at("id"), id);
    }
    EXPECT_EQ(partners().size(), 1u);
}

TEST_F(PartnerRoutes, ListContactAndASecondRegistration) {
    const auto a = ks::generate_org_identity();
    const auto b = ks::generate_org_identity();
    // "berg" is registered before "Adler", so the list checked below cannot be in the order of
    // registration by chance.
    auto r = call(*server, "POST", "/partners", token,
                  partner_body("berg", "praxis", hex_of(b.x25519_public), hex_of(b.ed25519_public)).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    r = call(*server, "POST", "/partners", token,
             partner_body("Adler", "praxis", hex_of(a.x25519_public), hex_of(a.ed25519_public)).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string adler = json::parse(r.body).at("id");

    auto list = partners();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("name"), "Adler");
    EXPECT_EQ(list[1].at("name"), "berg");
    // Kept for created_at, which a second registration must not change.
    const std::string first_listing = list[0].dump();
    // Keys in the record's order; the partner's public keys are not shown.
    const auto raw = call(*server, "GET", "/partners", token).body;
    EXPECT_EQ(raw.find("x25519"), std::string::npos);
    // Without contact and activity the values are null and the counts 0; the keys are there all
    // the same, in this order.
    EXPECT_NE(raw.find(R"("contact_name":null,"contact_info":null,"shared_patient_count":0,"open_request_count":0,"last_activity_at":null,"updated_at":")"),
              std::string::npos)
        << raw;

    // An empty contact_info is stored as an empty text and not turned into null, as the list shows
    // further down.
    r = call(*server, "PUT", "/partners/" + adler + "/contact", token, R"({"contact_name":"Frau Berg","contact_info":""})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The reply names the version the save made, as the list shows it now.
    const json saved = json::parse(r.body);
    EXPECT_EQ(saved.at("ok"), true);
    for (const auto& p : partners())
        if (p.at("id") == adler) {
            EXPECT_EQ(saved.at("updated_at"), p.at("updated_at"));
        }
    // Registered again under another name and type: keeps id, time and contact.
    r = call(*server, "POST", "/partners", token,
             partner_body("Adler neu", "service_provider", hex_of(a.x25519_public), hex_of(a.ed25519_public)).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body).at("id"), adler);
    list = partners();
    // The new name still sorts before "berg", so the partner is again the first entry.
    EXPECT_EQ(list[0].at("name"), "Adler neu");
    EXPECT_EQ(list[0].at("org_type"), "service_provider");
    EXPECT_EQ(list[0].at("created_at"), json::parse(first_listing).at("created_at"));
    EXPECT_EQ(list[0].at("contact_name"), "Frau Berg");
    EXPECT_EQ(list[0].at("contact_info"), "");

    // A save replaces the contact as a whole: a name left out becomes null and does not keep its
    // old value.
    r = call(*server, "PUT", "/partners/" + adler + "/contact", token, "{}");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(partners()[0].at("contact_name").is_null());
    r = call(*server, "PUT", "/partners/kein-partner/contact", token, "{}");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");

    // A type outside the set is refused before anything is stored.
    const auto c = ks::generate_org_identity();
    // The keys are new, so a stored partner would raise the count to three.
    r = call(*server, "POST", "/partners", token,
             partner_body("Pflege X", "pflegedienst", hex_of(c.x25519_public), hex_of(c.ed25519_public)).dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "Unbekannter Wert für „org_type“: „pflegedienst“") << r.body;
    EXPECT_EQ(partners().size(), 2u);

    // This is the whole log. Changes to a contact and refused requests leave no entry, while the
    // second registration is logged as another partner.add under the new name.
    const auto audit = query_rows(*server, "SELECT action, target_type, detail FROM audit_log ORDER BY seq");
    EXPECT_EQ(audit, (std::vector<std::string>{"partner.add|partner|berg", "partner.add|partner|Adler",
                                               "partner.add|partner|Adler neu"}));
    EXPECT_EQ(call(*server, "GET", "/partners", "falsch").status, 401);
}

TEST_F(PartnerRoutes, LookupThroughTheRelayDirectory) {
    const auto praxis = ks::generate_org_identity();
    const auto other = ks::generate_org_identity();
    const veltrano::HttpClient client(std::chrono::seconds(10));
    // The practice publishes itself with the relay client directly, without a server of its own,
    // and gets back the fingerprint that the lookup then asks for.
    auto published = veltrano::relay::relay_publish(client, relay.url(), praxis, "Praxis Dr. Adler", "praxis");
    ASSERT_TRUE(published) << published.error().text();
    const std::string fp = ks::identity_fingerprint(praxis);
    EXPECT_EQ(*published, fp);

    auto r = call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", fp}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = json::parse(r.body);
    const std::string expected =
        json{{"fingerprint", fp}, {"id", j.at("id")}, {"name", "Praxis Dr. Adler"}, {"org_type", "praxis"}}.dump();
    // Name and type come from the directory, since the request held nothing but the fingerprint.
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(partners().at(0).at("fingerprint"), fp);

    // Directory answers that must not leave anything stored.
    const std::string other_fp = ks::identity_fingerprint(other);
    // The second identity was never published, so the relay does not know it.
    r = call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", other_fp}}.dump());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(error_of(r), "Fingerprint nicht im Relay-Verzeichnis gefunden — hat sich der Partner schon veröffentlicht?");

    // The answer is well formed but carries the keys of the first practice, though the second
    // fingerprint was asked for. The server must compare the fingerprint of the keys it receives
    // with the one it asked for, or it would register the wrong partner.
    relay.answer_with("/relay/directory", 200,
                      json{{"name", "Fremd"}, {"org_type", "praxis"}, {"x25519_hex", hex_of(praxis.x25519_public)},
                           {"ed25519_hex", hex_of(praxis.ed25519_public)}}
                          .dump());
    r = call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", other_fp}}.dump());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(error_of(r), "unerwartete Antwort vom Relay");

    // A failure of the relay is passed on as 502, which keeps it apart from the 404 for a
    // fingerprint that is not in the directory.
    relay.answer_with("/relay/directory", 500, R"({"error":"kaputt"})");
    r = call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", other_fp}}.dump());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(error_of(r).rfind("Relay antwortete mit ", 0), 0u) << r.body;
    relay.clear_answers();
    // Only the partner from the successful lookup is there; the three failed ones stored nothing.
    EXPECT_EQ(partners().size(), 1u);

    // The lock is free while the directory is asked: from the moment the
    // relay holds the question, however late a busy machine gets there.
    relay.set_delay(std::chrono::milliseconds(3000));
    // The relay has been asked several times by now, so the wait below needs the count from just
    // before the slow call.
    const auto asked_before = relay.calls("/relay/directory");
    auto slow = std::async(std::launch::async, [&] {
        return call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", fp}}.dump());
    });
    wait_until(std::chrono::seconds(10), [&] { return relay.calls("/relay/directory") > asked_before; });
    // The wait can also end after 10 seconds without a call. Going on then would time the list
    // while no lookup is under way and prove nothing.
    ASSERT_GT(relay.calls("/relay/directory"), asked_before);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(*server, "GET", "/partners", token).status, 200);
    // The relay holds its answer for 3 seconds; a list that had to wait for the lookup would miss
    // this limit of 1.5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    // Looking up a partner that is already registered succeeds as well.
    EXPECT_EQ(slow.get().status, 200);
    relay.set_delay(std::chrono::milliseconds(0));

    // Without a relay address the lookup asks nobody.
    r = call(*server, "PUT", "/settings/relay", token, R"({"url":null})");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto before = relay.calls("/relay/directory");
    r = call(*server, "POST", "/partners/lookup", token, json{{"fingerprint", fp}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "kein Relay konfiguriert (ORG_RELAY_URL fehlt)");
    // The error text alone would not show that no request went out; the unchanged count does.
    EXPECT_EQ(relay.calls("/relay/directory"), before);
    EXPECT_EQ(call(*server, "POST", "/partners/lookup", "", json{{"fingerprint", fp}}.dump()).status, 401);
}

TEST_F(PartnerRoutes, AssignmentsByAdministrators) {
    const auto a = ks::generate_org_identity();
    auto r = call(*server, "POST", "/partners", token,
                  partner_body("Adler", "praxis", hex_of(a.x25519_public), hex_of(a.ed25519_public)).dump());
    const std::string id = json::parse(r.body).at("id");
    const std::string kollege = add_plain_user(*server, token, "kollege@pflege.example");

    // Assigning the same person twice succeeds both times. The list below shows the address once,
    // while the audit log has an entry for each call.
    for (int i = 0; i < 2; ++i) {
        r = call(*server, "POST", "/partners/" + id + "/assignments", token, R"({"employee_email":"kollege@pflege.example"})");
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // A different case makes a different assignment: addresses are stored as written, and the list
    // holds both, the capital letter first.
    r = call(*server, "POST", "/partners/" + id + "/assignments", token, R"({"employee_email":"Kollege@pflege.example"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(call(*server, "GET", "/partners/" + id + "/assignments", kollege).body,
              R"(["Kollege@pflege.example","kollege@pflege.example"])");
    EXPECT_EQ(call(*server, "GET", "/me/assignments", kollege).body, "[\"" + id + "\"]");
    EXPECT_EQ(call(*server, "GET", "/me/assignments", token).body, "[]");
    // An unknown partner gives an empty list here, not a 404.
    EXPECT_EQ(call(*server, "GET", "/partners/niemand/assignments", token).body, "[]");

    r = call(*server, "POST", "/partners/" + id + "/assignments", kollege, R"({"employee_email":"x@y.z"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Administratoren dürfen diese Aktion ausführen");
    // %40 is the encoded @ of the address in the path. Removing needs an administrator just as
    // assigning does.
    EXPECT_EQ(call(*server, "DELETE", "/partners/" + id + "/assignments/kollege%40pflege.example", kollege).status, 403);

    // Assigning to an unknown partner fails in the database and comes back as 500, unlike the
    // contact route, which answers 404.
    r = call(*server, "POST", "/partners/kein-partner/assignments", token, R"({"employee_email":"x@y.z"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(error_of(r).rfind("Datenbankfehler: ", 0), 0u);

    r = call(*server, "DELETE", "/partners/" + id + "/assignments/kollege%40pflege.example", token);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(call(*server, "GET", "/me/assignments", kollege).body, "[]");
    // Removing an assignment that does not exist succeeds, so the call can be repeated without
    // harm, and it is logged like any other.
    r = call(*server, "DELETE", "/partners/" + id + "/assignments/niemand%40pflege.example", token);
    EXPECT_EQ(r.status, 200);

    // The refused calls of the plain user and the failed one for the unknown partner are missing
    // here: only successful calls are logged. The removals show the decoded address.
    EXPECT_EQ(query_rows(*server, "SELECT action || ' ' || detail FROM audit_log WHERE target_type = 'partner' "
                                  "AND action LIKE 'partner_assignment%' ORDER BY seq"),
              (std::vector<std::string>{"partner_assignment.set kollege@pflege.example",
                                        "partner_assignment.set kollege@pflege.example",
                                        "partner_assignment.set Kollege@pflege.example",
                                        "partner_assignment.remove kollege@pflege.example",
                                        "partner_assignment.remove niemand@pflege.example"}));
    // A body without the e-mail is refused before the session is looked at.
    EXPECT_EQ(call(*server, "POST", "/partners/" + id + "/assignments", "", "{}").status, 400);
}

}  // namespace
