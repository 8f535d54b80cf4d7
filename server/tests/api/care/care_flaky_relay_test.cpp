// Twenty shared records between two real servers through a test relay that
// refuses one send in ten with 503 and never reorders: each record created
// and then changed, cancelled or deleted in quick succession on the care
// service's side. Rows about one record keep their order whatever the relay
// refuses, so both sides end with the same records in the same state.
#include <gtest/gtest.h>

#include <map>

#include "support/care_pair_fixture.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::care;

namespace {

// remote_ref -> what both sides must agree on, for the three kinds of record.
using States = std::map<std::string, std::string>;

// Keyed by remote_ref because local ids differ between the sides; two maps are equal only if both
// hold the same visits in the same status.
States visits(const Org& org) {
    States out;
    for (const auto& v : org.get("/hausbesuche")) out[v.at("remote_ref")] = v.at("status");
    return out;
}

// The title is part of the state because an edit leaves the status alone: a lost or late edit
// would show up as "vorgeschlagen|Visite 4.2" against "vorgeschlagen|Visite 4.3".
States termine(const Org& org) {
    States out;
    for (const auto& t : org.get("/kalender/termine?von=2026-01-01&bis=2027-01-01"))
        out[t.at("remote_ref")] = t.at("status").get<std::string>() + "|" + t.at("titel").get<std::string>();
    return out;
}

// A deleted request has no entry here, so comparing the maps also shows whether a deletion reached
// the other side.
States requests(const Org& org) {
    States out;
    for (const auto& r : org.get("/requests")) out[r.at("remote_ref")] = r.at("status");
    return out;
}

TEST(CareFlakyRelay, TwentyRecordsChangedInQuickSuccessionEndEqualOnBothSides) {
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege, praxis;
    pflege.start(relay);
    praxis.start(relay);
    pair_up(relay, pflege, praxis);
    // Set only after pairing, so the refusals fall on the record traffic and not on the setup.
    relay.set_send_failures(0.1);

    States want_visits, want_termine, want_requests;
    for (int i = 0; i < 7; ++i) {
        const json body{{"partner_id", pflege.partner_id}, {"patient_first_name", "Erika " + std::to_string(i)},
                        {"patient_last_name", "Muster"},   {"patient_dob", "1940-02-03"},
                        {"grund", "Sturz"},                {"prioritaet", "dringend"},
                        {"zeitraum_typ", "konkret"},       {"zeitraum_von", "2026-05-04"}};
        const json mine = pflege.ok("POST", "/hausbesuche", body.dump());
        const std::string id = mine.at("id"), ref = mine.at("remote_ref");
        // Cancels visits 0, 2, 4 and 6 without waiting for the request to arrive, so creation and
        // cancellation may both still be queued. Visits 1, 3 and 5 stay as requested.
        if (i % 2 == 0) pflege.ok("POST", "/hausbesuche/" + id + "/stornieren");
        want_visits[ref] = i % 2 == 0 ? "storniert" : "neu_angefragt";
    }
    for (int i = 0; i < 7; ++i) {
        const json body{{"partner_id", pflege.partner_id}, {"titel", "Visite"},
                        {"kategorie", "hausbesuch"},        {"farbe", "#ff0000"},
                        {"start", "2026-05-05T08:00:00.000Z"}, {"ende", "2026-05-05T09:00:00.000Z"}};
        const json mine = pflege.ok("POST", "/kalender/termine", body.dump());
        const std::string id = mine.at("id"), ref = mine.at("remote_ref");
        std::string titel;
        // Three edits follow one another without a wait, and titel keeps the last one. For i = 4
        // both sides must end with "Visite 4.3".
        for (int change = 1; change <= 3; ++change) {
            titel = "Visite " + std::to_string(i) + "." + std::to_string(change);
            pflege.ok("POST", "/kalender/termine/" + id + "/bearbeiten",
                      json{{"titel", titel}, {"kategorie", "hausbesuch"}, {"farbe", "#00ff00"}}.dump());
        }
        // Appointments 0, 3 and 6 are cancelled after their edits and must still keep the last
        // title, for example "storniert|Visite 3.3".
        if (i % 3 == 0) pflege.ok("POST", "/kalender/termine/" + id + "/stornieren");
        want_termine[ref] = (i % 3 == 0 ? "storniert|" : "vorgeschlagen|") + titel;
    }
    for (int i = 0; i < 6; ++i) {
        const json body{{"partner_id", pflege.partner_id}, {"direction", "outgoing"},
                        {"patient_first_name", "Anna"},    {"patient_last_name", "Muster " + std::to_string(i)},
                        {"patient_dob", "1940-02-03"},     {"request_type", "prescription"}};
        ASSERT_EQ(pflege.call("POST", "/requests", body.dump()).status, 200);
    }
    // The list is fetched once before the loop, so deleting requests inside it does not disturb
    // the iteration.
    for (const auto& r : pflege.get("/requests")) {
        const std::string id = r.at("id"), ref = r.at("remote_ref");
        // Skips the seven characters of "Muster ", so "Muster 4" gives 4. The number decides the
        // request's fate, whatever order the list comes in.
        const int n = std::stoi(r.at("patient_last_name").get<std::string>().substr(7));
        // Requests 2 and 5 stay untouched, 0 and 3 are completed, and 1 and 4 are completed and
        // then deleted, which leaves four of six.
        if (n % 3 == 2) continue;
        pflege.ok("POST", "/requests/" + id + "/confirm-received");
        if (n % 3 == 1) {
            ASSERT_EQ(pflege.call("DELETE", "/requests/" + id).status, 200);
            continue;
        }
        want_requests[ref] = "completed";
    }
    // Takes the status the care service holds for each remaining request, which also brings in 2
    // and 5, whose initial status is not spelled out here.
    for (const auto& [ref, status] : requests(pflege)) want_requests[ref] = status;

    EXPECT_EQ(visits(pflege), want_visits);
    EXPECT_EQ(termine(pflege), want_termine);
    // All three kinds must match in the same round, as refused sends may delay any of them.
    ASSERT_TRUE(wait_until(90s, [&] {
            return visits(praxis) == want_visits && termine(praxis) == want_termine &&
                   requests(praxis) == want_requests;
        }));
    EXPECT_EQ(requests(pflege), want_requests);
    EXPECT_EQ(want_requests.size(), 4u);
    // The relay did refuse some, none of which the practice missed or got twice.
    EXPECT_GT(relay.calls("/relay/send"), relay.accepted_sends());
    // The practice can hold the final state before the sender has cleared its last row, so the
    // empty outbox needs a wait of its own.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return pflege.rows("SELECT count(*) FROM outbox")[0] == "0"; }));
    // The query compares the number of rows with the number of distinct message ids, giving "1"
    // only when no id occurs twice.
    EXPECT_EQ(praxis.rows("SELECT count(*) = count(DISTINCT message_id) FROM processed_messages"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM outbox WHERE attempts > 0"), std::vector<std::string>{"0"});
}

}  // namespace
