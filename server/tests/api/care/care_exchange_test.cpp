// Home visits, shared appointments and threads between two real servers, a
// care service and a practice, through the HTTPS test relay: every step on
// one side shows on the other.
#include <gtest/gtest.h>

#include "core/util/hex.hpp"
#include "support/care_pair_fixture.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::care;

namespace {

// Returns a copy of the first element whose key equals the value, or a null json when there is
// none. Callers therefore test is_object() before reading a field. Each element examined must
// carry the key, because at() throws on a missing one.
json find_by(const json& list, const std::string& key, const json& value) {
    for (const auto& item : list)
        if (item.at(key) == value) return item;
    return json();
}

class CareExchange : public ::testing::Test {
protected:
    void SetUp() override {
        pflege.start(relay);
        praxis.start(relay);
        pair_up(relay, pflege, praxis);
    }
    // The practice's copy of a visit, once it has arrived.
    json visit_at_praxis(const std::string& remote_ref, const std::string& status) {
        json found;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On a timeout the test goes on with the last answer, which the failure
        // message prints too.
        EXPECT_TRUE(wait_until(kRelayLimit, [&] {
            found = find_by(praxis.get("/hausbesuche"), "remote_ref", remote_ref);
            return found.is_object() && found.at("status") == status;
        })) << remote_ref << " " << status << " " << found.dump();
        return found;
    }
    // Looks the visit up by the care service's own id. This answer nests the record under
    // "hausbesuch" with its history beside it under "verlauf", so the status sits one level deeper
    // than in the practice's list.
    json visit_at_pflege(const std::string& id, const std::string& status) {
        json found;
        EXPECT_TRUE(wait_until(kRelayLimit, [&] {
            found = pflege.get("/hausbesuche/" + id);
            return found.is_object() && found.at("hausbesuch").at("status") == status;
        })) << id << " " << status << " " << found.dump();
        return found;
    }
    // Works for either side, since both copies share the remote_ref while their ids differ. The
    // queried range covers 2026, so an appointment moved from 5 to 6 May is still found.
    json termin_at(const Org& org, const std::string& remote_ref, const std::string& status) {
        json found;
        EXPECT_TRUE(wait_until(kRelayLimit, [&] {
            found = find_by(org.get("/kalender/termine?von=2026-01-01&bis=2027-01-01"), "remote_ref", remote_ref);
            return found.is_object() && found.at("status") == status;
        })) << remote_ref << " " << status << " " << found.dump();
        return found;
    }
    // Declared before the relay that uses its path. Members are destroyed in reverse order, so the
    // two servers go first, then the relay, and the directory last.
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege, praxis;
};

// The partner id must be the one the creating side holds for its counterpart, since each side has
// its own id for the other.
json visit_body(const std::string& partner, const std::string& first) {
    return json{{"partner_id", partner}, {"patient_first_name", first}, {"patient_last_name", "Muster"},
                {"patient_dob", "1940-02-03"}, {"grund", "Sturz"}, {"prioritaet", "dringend"},
                {"zeitraum_typ", "konkret"}, {"zeitraum_von", "2026-05-04"}};
}

}  // namespace

TEST_F(CareExchange, AVisitIsNegotiatedCarriedOutDocumentedAndCompletedOnBothSides) {
    const json mine = pflege.ok("POST", "/hausbesuche", visit_body(pflege.partner_id, "Erika").dump());
    // The id is valid in the care service's paths only; the remote_ref is what finds the same
    // visit at the practice.
    const std::string id = mine.at("id"), ref = mine.at("remote_ref");
    json there = visit_at_praxis(ref, "neu_angefragt");
    EXPECT_EQ(there.at("direction"), "incoming");
    EXPECT_EQ(there.at("partner_id"), praxis.partner_id);
    EXPECT_EQ(there.at("zeitraum_von"), "2026-05-04");
    const std::string there_id = there.at("id");

    praxis.ok("POST", "/hausbesuche/" + there_id + "/rueckfrage", R"({"frage":"Welche Medikation?"})");
    // A question from the practice moves the visit to "in_pruefung", and its text arrives as the
    // detail of the newest history entry.
    json here = visit_at_pflege(id, "in_pruefung");
    EXPECT_EQ(here.at("verlauf").back().at("aktion"), "in_pruefung");
    EXPECT_EQ(here.at("verlauf").back().at("detail"), "Welche Medikation?");

    praxis.ok("POST", "/hausbesuche/" + there_id + "/termin-vorschlagen", R"({"termin":"2026-05-04T08:00:00.000Z"})");
    here = visit_at_pflege(id, "termin_vorgeschlagen");
    EXPECT_EQ(here.at("hausbesuch").at("vorgeschlagen_von"), "praxis");
    EXPECT_EQ(here.at("hausbesuch").at("vorgeschlagener_termin"), "2026-05-04T08:00:00.000Z");

    // The practice proposed the time, so the care service confirms it. The request names no time:
    // the proposed 08:00Z becomes the confirmed one on both sides.
    pflege.ok("POST", "/hausbesuche/" + id + "/bestaetigen", "{}");
    there = visit_at_praxis(ref, "bestaetigt");
    EXPECT_EQ(there.at("bestaetigter_termin"), "2026-05-04T08:00:00.000Z");
    EXPECT_EQ(pflege.get("/hausbesuche/" + id).at("hausbesuch").at("bestaetigter_termin"), "2026-05-04T08:00:00.000Z");

    praxis.ok("POST", "/hausbesuche/" + there_id + "/durchfuehren", R"({"kommentar":"Wunde versorgt"})");
    const std::string pdf = "255044462d312e340a25e2e3cfd30a0001fffe";
    // The upload takes the bytes as hex inside JSON. The download below is turned back into hex,
    // so the comparison covers the exact bytes in both directions.
    praxis.ok("POST", "/hausbesuche/" + there_id + "/dokumente", json{{"file_name", "bericht.pdf"}, {"file_hex", pdf}}.dump());
    here = visit_at_pflege(id, "durchgefuehrt");
    EXPECT_EQ(here.at("hausbesuch").at("durchfuehrung_notiz"), "Wunde versorgt");
    json docs;
    // The document gets a wait of its own, because seeing the visit as "durchgefuehrt" does not
    // prove that the file has arrived. It is an ASSERT since docs[0] is read right after it.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        docs = pflege.get("/hausbesuche/" + id + "/dokumente");
        return docs.size() == 1u;
    }));
    EXPECT_EQ(docs[0].at("mime_type"), "application/pdf");
    // Uses call() to reach the raw response body, which here is the file itself and not JSON.
    const auto file = pflege.call("GET", "/hausbesuche/" + id + "/dokumente/" + docs[0].at("id").get<std::string>());
    EXPECT_EQ(veltrano::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(file.body.data()), file.body.size())),
              pdf);

    pflege.ok("POST", "/hausbesuche/" + id + "/abschliessen");
    visit_at_praxis(ref, "abgeschlossen");

    const json other = pflege.ok("POST", "/hausbesuche", visit_body(pflege.partner_id, "Hans").dump());
    // Waiting for the request first makes sure the practice holds a copy, so the cancellation is
    // seen changing an existing visit.
    visit_at_praxis(other.at("remote_ref"), "neu_angefragt");
    pflege.ok("POST", "/hausbesuche/" + other.at("id").get<std::string>() + "/stornieren");
    visit_at_praxis(other.at("remote_ref"), "storniert");
}

TEST_F(CareExchange, ASharedAppointmentIsEditedProposedConfirmedRejectedAndCancelled) {
    json body{{"partner_id", pflege.partner_id}, {"titel", "Visite"}, {"kategorie", "hausbesuch"}, {"farbe", "#ff0000"},
              {"start", "2026-05-05T08:00:00.000Z"}, {"ende", "2026-05-05T09:00:00.000Z"}, {"ort", "Zimmer 3"}};
    const json mine = pflege.ok("POST", "/kalender/termine", body.dump());
    const std::string ref = mine.at("remote_ref");
    json there = termin_at(praxis, ref, "vorgeschlagen");
    EXPECT_EQ(there.at("vorgeschlagen_von"), "pflegedienst");
    EXPECT_EQ(there.at("partner_id"), praxis.partner_id);
    EXPECT_EQ(there.at("ort"), "Zimmer 3");

    // The edit leaves out "ort", and the practice's copy then has null instead of "Zimmer 3": an
    // edit replaces the details and does not merge them.
    pflege.ok("POST", "/kalender/termine/" + mine.at("id").get<std::string>() + "/bearbeiten",
              R"({"titel":"Visite neu","kategorie":"hausbesuch","farbe":"#ff0000"})");
    // The status is "vorgeschlagen" before and after the edit, so termin_at alone could return the
    // old copy. Polling the title is what proves the edit arrived.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return termin_at(praxis, ref, "vorgeschlagen").at("titel") == "Visite neu";
    }));
    EXPECT_TRUE(termin_at(praxis, ref, "vorgeschlagen").at("ort").is_null());

    praxis.ok("POST", "/kalender/termine/" + there.at("id").get<std::string>() + "/vorschlagen",
              R"({"start":"2026-05-06T08:00:00.000Z","ende":"2026-05-06T09:00:00.000Z"})");
    // A counter-proposal keeps the status too, so the wait is on who proposed last, changing from
    // "pflegedienst" to "praxis".
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return termin_at(pflege, ref, "vorgeschlagen").at("vorgeschlagen_von") == "praxis";
    }));
    // The care service created the appointment, yet it confirms here, because the open proposal is
    // now the practice's.
    pflege.ok("POST", "/kalender/termine/" + mine.at("id").get<std::string>() + "/bestaetigen");
    // Confirming moves the proposed times into start and end, so both sides change from 5 to 6
    // May, and it clears the proposal fields.
    for (const Org* org : {&pflege, &praxis}) {
        const json t = termin_at(*org, ref, "bestaetigt");
        EXPECT_EQ(t.at("start"), "2026-05-06T08:00:00.000Z");
        EXPECT_EQ(t.at("ende"), "2026-05-06T09:00:00.000Z");
        EXPECT_TRUE(t.at("vorgeschlagener_start").is_null());
    }

    // Reuses the first body with a new title, so this appointment again starts on 5 May and has
    // its own remote_ref.
    body["titel"] = "Zweiter";
    const json second = pflege.ok("POST", "/kalender/termine", body.dump());
    const json second_there = termin_at(praxis, second.at("remote_ref"), "vorgeschlagen");
    praxis.ok("POST", "/kalender/termine/" + second_there.at("id").get<std::string>() + "/ablehnen", R"({"grund":"Urlaub"})");
    EXPECT_EQ(termin_at(pflege, second.at("remote_ref"), "abgelehnt").at("ablehnungsgrund"), "Urlaub");

    // The appointment is already confirmed at this point, so this covers cancelling after
    // agreement, and both copies must follow.
    pflege.ok("POST", "/kalender/termine/" + mine.at("id").get<std::string>() + "/stornieren");
    termin_at(pflege, ref, "storniert");
    termin_at(praxis, ref, "storniert");
}

TEST_F(CareExchange, ThreadsReachThePartnerWithTheirFirstMessageAndAnswersComeBack) {
    const json visit = pflege.ok("POST", "/hausbesuche", visit_body(pflege.partner_id, "Erika").dump());
    // The visit is at the practice before the thread is opened, so the empty thread list below
    // cannot be put down to a link that has not carried anything yet.
    visit_at_praxis(visit.at("remote_ref"), "neu_angefragt");
    const json thread = pflege.ok("POST", "/kommunikation/threads/fuer-vorgang",
                                  json{{"partner_id", pflege.partner_id}, {"vorgang_typ", "hausbesuch"},
                                       {"titel", "Besuch Erika"}, {"vorgang_id", visit.at("id")},
                                       {"vorgang_remote_ref", visit.at("remote_ref")}, {"patient_first_name", "Erika"}}
                                      .dump());
    // Absence cannot be polled for, so a fixed pause gives a thread sent too early the time to
    // show up. A thread without messages must stay on its own side.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(praxis.get("/kommunikation/threads").size(), 0u);

    // The text has a leading space and a trailing newline on purpose; the practice must see plain
    // "Hallo".
    pflege.ok("POST", "/kommunikation/threads/" + thread.at("id").get<std::string>() + "/nachrichten",
              json{{"text", " Hallo\n"}}.dump());
    json there;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        there = praxis.get("/kommunikation/threads");
        return there.size() == 1u;
    }));
    // The care service's visit id means nothing at the practice, so it arrives as null and only
    // the remote_ref ties the thread to the visit.
    EXPECT_TRUE(there[0].at("vorgang_id").is_null());
    EXPECT_EQ(there[0].at("vorgang_remote_ref"), visit.at("remote_ref"));
    EXPECT_EQ(there[0].at("patient_first_name"), "Erika");
    EXPECT_EQ(there[0].at("ungelesen_anzahl"), 1);
    EXPECT_EQ(there[0].at("letzte_nachricht"), "Hallo");
    // The list is checked before this request, while the message still counts as unread. The
    // opened thread already shows a read time for it.
    const json opened = praxis.ok("GET", "/kommunikation/threads/" + there[0].at("id").get<std::string>());
    EXPECT_EQ(opened.at("nachrichten")[0].at("richtung"), "partner");
    EXPECT_FALSE(opened.at("nachrichten")[0].at("gelesen_am").is_null());

    praxis.ok("POST", "/kommunikation/threads/" + there[0].at("id").get<std::string>() + "/nachrichten",
              R"({"text":"Wir kommen Montag."})");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        const json t = find_by(pflege.get("/kommunikation/threads"), "id", thread.at("id"));
        return t.is_object() && t.at("ungelesen_anzahl") == 1;
    }));
    const json here = pflege.ok("GET", "/kommunikation/threads/" + thread.at("id").get<std::string>());
    ASSERT_EQ(here.at("nachrichten").size(), 2u);
    EXPECT_EQ(here.at("nachrichten")[1].at("text"), "Wir kommen Montag.");
    EXPECT_EQ(here.at("nachrichten")[1].at("gesendet_von"), kAdminEmail);

    // A thread opened with a text already has its first message, so it travels at once, unlike the
    // thread for the visit above.
    praxis.ok("POST", "/kommunikation/threads",
              json{{"partner_id", praxis.partner_id}, {"titel", "Urlaub"}, {"text", "Praxis zu"}}.dump());
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return pflege.get("/kommunikation/threads").size() == 2u; }));
    const json general = find_by(pflege.get("/kommunikation/threads"), "titel", "Urlaub");
    EXPECT_EQ(general.at("vorgang_typ"), "allgemein");
    EXPECT_EQ(general.at("letzte_nachricht"), "Praxis zu");
}
