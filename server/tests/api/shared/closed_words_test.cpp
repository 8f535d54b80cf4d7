// A body whose field holds a word outside the field's closed set is refused
// with 400 and a German text that names the field, before anything is read
// or stored; no such word reaches a constraint of the store (500).
#include <gtest/gtest.h>

#include "support/patients_fixture.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace closed_words_test {

using namespace veltrano::testing;
using namespace veltrano::testing::patients;

// Posts bodies to a running server and checks both the refusal and what is left behind. The first
// test takes a snapshot of the store, sends ten bodies with one unknown word each, compares the
// snapshot, and then sends the known-word bodies. The second does the same for the set-up of a
// fresh server, with the status route in place of the snapshot. Each ends with accepted calls,
// which shows that the word alone caused the refusals.
TEST(ClosedWords, AnUnknownWordInABodyIsRefusedAndNothingIsStored) {
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    // Stopped before the organisation starts, so no relay answers during the test and no delivery
    // can move the counts compared below.
    relay.stop();
    Org pflege;
    pflege.start(relay);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = routes::add_partner(*pflege.server, pflege.token, "Praxis Dr. Adler", "praxis");
    // The edit route needs an appointment that exists, or a refusal there could come from the id
    // instead of the word. Its row is also the one the snapshot watches for changes.
    const json termin = json::parse(pflege
                                        .call("POST", "/kalender/termine",
                                              json{{"titel", "Team"}, {"kategorie", "besprechung"},
                                                   {"farbe", "#2563eb"}, {"start", "2026-05-04T08:00:00.000Z"},
                                                   {"ende", "2026-05-04T09:00:00.000Z"}}
                                                  .dump())
                                        .body);
    const std::string termin_id = termin.at("id");

    // This body and the five after it are accepted as they stand, which the end of the test
    // proves. A case may therefore differ from its base in one field only.
    const json request{{"partner_id", praxis},          {"direction", "outgoing"},
                       {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                       {"patient_dob", "1940-02-03"},   {"request_type", "prescription"},
                       {"urgency", "urgent"}};
    const json visit{{"partner_id", praxis},        {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                     {"patient_dob", "1940-02-03"}, {"grund", "Sturz"},              {"prioritaet", "dringend"},
                     {"zeitraum_typ", "heute"}};
    const json thread{{"partner_id", praxis}, {"vorgang_typ", "allgemein"}, {"titel", "Frage"}};
    const json appointment{{"titel", "Visite"}, {"kategorie", "hausbesuch"},           {"farbe", "#ff0000"},
                           {"start", "2026-05-05T08:00:00.000Z"}, {"ende", "2026-05-05T09:00:00.000Z"},
                           {"wiederholung_typ", "woechentlich"}};
    const json edit{{"titel", "Team"}, {"kategorie", "frist"}, {"farbe", "#000000"}};
    const json partner{{"name", "Praxis Nord"}, {"org_type", "praxis"}, {"x25519_hex", std::string(64, 'a')},
                       {"ed25519_hex", std::string(64, 'b')}};
    // The body is taken by value, so the shared base stays unchanged from case to case. An
    // existing key is overwritten: the request's "urgent" becomes "dringend" in the first case.
    const auto with = [](json body, const char* key, const char* word) {
        body[key] = word;
        return body;
    };

    // Six tables are compared by their row count, but the appointments by their full rows, since
    // an edit that got through would leave the count at 1. The order by id keeps two snapshots
    // comparable.
    const auto stored = [&] {
        std::vector<std::string> all;
        for (const char* sql :
             {"SELECT count(*) FROM requests", "SELECT count(*) FROM hausbesuche", "SELECT count(*) FROM partners",
              "SELECT count(*) FROM kommunikations_threads", "SELECT count(*) FROM outbox",
              "SELECT count(*) FROM audit_log", "SELECT * FROM kalender_termine ORDER BY id"})
            for (auto& row : pflege.rows(sql)) all.push_back(row);
        return all;
    };
    // Taken after the set-up, the partner and the appointment, so that whatever those calls stored
    // belongs to both sides of the comparison.
    const auto before = stored();
    // A set belongs to its field: "dringend" is refused as an urgency here, yet accepted as a
    // visit's "prioritaet". "Outgoing" shows that case counts, and "stündlich" that a word beyond
    // ASCII comes back unaltered in the message. The empty "kategorie" is refused, unlike the
    // empty urgency further down.
    const struct Case {
        std::string path;
        json body;
        const char* key;
        const char* word;
    } cases[] = {
        {"/requests", with(request, "urgency", "dringend"), "urgency", "dringend"},
        {"/requests", with(request, "request_type", "rezept"), "request_type", "rezept"},
        {"/requests", with(request, "direction", "Outgoing"), "direction", "Outgoing"},
        {"/hausbesuche", with(visit, "prioritaet", "eilig"), "prioritaet", "eilig"},
        {"/hausbesuche", with(visit, "zeitraum_typ", "bald"), "zeitraum_typ", "bald"},
        {"/kommunikation/threads/fuer-vorgang", with(thread, "vorgang_typ", "termin"), "vorgang_typ", "termin"},
        {"/kalender/termine", with(appointment, "kategorie", "urlaub"), "kategorie", "urlaub"},
        {"/kalender/termine", with(appointment, "wiederholung_typ", "stündlich"), "wiederholung_typ", "stündlich"},
        {"/kalender/termine/" + termin_id + "/bearbeiten", with(edit, "kategorie", ""), "kategorie", ""},
        {"/partners", with(partner, "org_type", "arztpraxis"), "org_type", "arztpraxis"},
    };
    for (const auto& c : cases) {
        const auto r = pflege.call("POST", c.path, c.body.dump());
        EXPECT_EQ(r.status, 400) << c.path << " " << c.body.dump() << " -> " << r.body;
        // Field and word are both repeated in the text, so the first case must read: Unbekannter
        // Wert für „urgency“: „dringend“.
        EXPECT_EQ(routes::error_of(r), std::string("Unbekannter Wert für „") + c.key + "“: „" + c.word + "“")
            << c.path;
    }
    // One comparison after the loop covers all ten cases, as a row stored by any of them would
    // still be there.
    EXPECT_EQ(stored(), before);

    // The same bodies with known words are stored, the empty urgency as "normal".
    for (const auto& [path, body] : std::initializer_list<std::pair<std::string, json>>{
             {"/requests", request}, {"/requests", with(request, "urgency", "")}, {"/hausbesuche", visit},
             {"/kommunikation/threads/fuer-vorgang", thread}, {"/kalender/termine", appointment},
             {"/kalender/termine/" + termin_id + "/bearbeiten", edit}, {"/partners", partner}}) {
        const auto r = pflege.call("POST", path, body.dump());
        EXPECT_EQ(r.status, 200) << path << " " << body.dump() << " -> " << r.body;
    }
    // Sorted by creation, the rows follow the order of sending: "urgent" first, then the empty
    // word stored as "normal". A third row would mean that a refused request was kept.
    EXPECT_EQ(pflege.rows("SELECT urgency FROM requests ORDER BY created_at"),
              (std::vector<std::string>{"urgent", "normal"}));
}

// The type the organisation is set up as decides every guard of its side:
// a set-up naming neither a practice nor a care service is refused, and the
// server stays to be set up.
TEST(ClosedWords, ASetUpAsAnUnknownTypeIsRefusedAndTheServerStaysToBeSetUp) {
    TempDir dir;
    ServerProcess s(dir.path(), {{"ORG_TEST_RELAY_CONFIG_URL", routes::closed_url()}});
    const auto body = [](const char* type) {
        return json{{"org_name", "Praxis Dr. Adler"}, {"org_type", type},       {"admin_email", kAdminEmail},
                    {"admin_name", "Chefin"},           {"admin_password", kAdminPassword}}
            .dump();
    };
    // All three words go to the same server, so each attempt also relies on the one before having
    // left it open for set-up. The empty type has no default here and is refused like the others.
    for (const char* type : {"arztpraxis", "pflegedienst", ""}) {
        const auto r = s.post("/setup", body(type));
        EXPECT_EQ(r.status, 400) << type << " -> " << r.body;
        EXPECT_EQ(routes::error_of(r), std::string("Unbekannter Wert für „org_type“: „") + type + "“");
        EXPECT_TRUE(json::parse(s.get("/status").body).at("setup_required").get<bool>()) << type;
    }
    // The same body with a known type succeeds on the server that refused three times, so those
    // attempts left nothing that blocks a later set-up.
    const auto r = s.post("/setup", body("praxis"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(json::parse(s.get("/status").body).at("setup_required").get<bool>());
}

}  // namespace closed_words_test
