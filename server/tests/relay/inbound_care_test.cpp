// Home visits, threads and shared appointments as the care service receives
// them: each message touches the sender's records only, steps the sender's
// side may not take and statuses its kind never carries are refused, and a
// partner's file is checked and typed like an upload.
#include <gtest/gtest.h>

#include <string>

#include "core/util/time.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/kommunikation.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_org.hpp"
#include "relay/sample_envelopes.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

// Delivers envelopes between three test organisations and checks both the answer and what the
// receiver has stored. Before each test the care service gets one visit, one appointment and one
// thread shared with the practice, under the references hb-ab, kt-ab and th-ab. The third
// organisation is a partner too, but owns none of them. Small builders fill the envelopes, and a
// digest of the tables taken before and after a delivery shows whether a refused message left a
// trace. An outcome is processed, rejected for good, or deferred until the missing record arrives.
class InboundCare : public ::testing::Test {
protected:
    // Runs after the fixture's members are built, so praxis_id is already known here. The
    // assertions inside the lambda leave only the lambda when they fail.
    void SetUp() override {
        pflege.with_db([&](db::Connection& conn) {
            fachdb::NewHausbesuch h;
            h.partner_id = praxis_id;
            // Outgoing means the care service asked for this visit, so the practice is the side
            // that answers it.
            h.direction = "outgoing";
            h.patient_first_name = "Erika";
            h.patient_last_name = "Muster";
            h.patient_dob = "1940-02-03";
            h.grund = "Sturz";
            h.prioritaet = "bald";
            h.zeitraum_typ = "heute";
            h.created_by = "team@pflege.example";
            // The remote reference is what partners name in their messages; the local row id does
            // not appear in them.
            h.remote_ref = "hb-ab";
            ASSERT_TRUE(fachdb::insert_hausbesuch(conn, h));
            fachdb::NewKalenderTermin t;
            t.titel = "Visite";
            t.kategorie = "hausbesuch";
            t.farbe = "#fff";
            t.start_zeit = "2026-05-04T08:00:00.000Z";
            t.end_zeit = "2026-05-04T09:00:00.000Z";
            t.wiederholung_typ = "keine";
            // The care service is the creator of this appointment, so the practice acts on it as
            // the invited side.
            t.ersteller_rolle = "pflegedienst";
            t.partner_id = praxis_id;
            t.remote_ref = "kt-ab";
            ASSERT_TRUE(fachdb::insert_kalender_termin(conn, t));
            fachdb::NewThread th;
            th.partner_id = praxis_id;
            th.vorgang_typ = "allgemein";
            th.titel = "Fragen";
            th.remote_ref = "th-ab";
            ASSERT_TRUE(fachdb::insert_thread(conn, th));
        });
    }
    InboundOutcome send(TestOrg& from, const RelayEnvelope& envelope) { return send_to(pflege, from, envelope); }
    static InboundOutcome send_to(TestOrg& to, TestOrg& from, const RelayEnvelope& envelope) {
        return deliver(from, to, envelope);
    }
    // Packs the state into one string so that a single comparison covers all tables. The coalesce
    // is needed because in SQLite joining a NULL with || makes the whole result NULL. The count of
    // processed messages is part of it, so an equal digest also proves that a refused message was
    // not entered as done.
    std::string records() {
        return scalar(pflege, "SELECT (SELECT group_concat(remote_ref || ':' || status || ':' || "
                              "coalesce(vorgeschlagen_von, '-'), ' ') FROM hausbesuche) || ' | ' || (SELECT count(*) FROM "
                              "hausbesuch_verlauf) || ' | ' || (SELECT count(*) FROM hausbesuch_dokumente) || ' | ' || "
                              "(SELECT group_concat(remote_ref || ':' || status || ':' || titel, ' ') FROM "
                              "kalender_termine) || ' | ' || (SELECT count(*) FROM kommunikations_threads) || ' | ' || "
                              "(SELECT count(*) FROM kommunikations_nachrichten) || ' | ' || (SELECT count(*) FROM "
                              "processed_messages)");
    }
    // The word is taken over through as_read, which lets a test send a status that does not exist
    // and leaves the refusal to the receiver. The empty fields are filled in by tests that need a
    // proposal or a history detail.
    static HausbesuchStatusChange status(const std::string& id, const std::string& ref, const std::string& s) {
        return HausbesuchStatusChange{id, ref, veltrano::fachdb::HausbesuchStatus::as_read(s), "arzt@praxis.example",
                                      {}, {}, {}, {}, {}, {}};
    }
    // Appointments have their own status type, so a word is judged by a different set of values
    // than for visits.
    static KalenderTerminStatusChange termin_status(const std::string& id, const std::string& ref, const std::string& s) {
        return KalenderTerminStatusChange{id, ref, veltrano::fachdb::KalenderStatus::as_read(s), "arzt@praxis.example",
                                          {}, {}, {}, {}, {}, {}};
    }
    static KommunikationNachricht nachricht(const std::string& id, const std::string& thread, const std::string& ref) {
        return KommunikationNachricht{id, thread, ref, "allgemein", {}, {}, {}, {}, "Fragen", "Hallo", "arzt@praxis.example"};
    }
    // Claims image/png whatever the bytes are, and gives each document the same reference "doc". A
    // stored type other than PNG therefore comes from the content and not from the envelope.
    static HausbesuchDokumentUpsert dokument(const std::string& id, const std::string& ref, const std::string& hex) {
        return HausbesuchDokumentUpsert{id, "doc", ref, "befund.png", "image/png", hex, "arzt@praxis.example", {}};
    }
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg fremd{"Praxis Fremd", "praxis"};
    // Members are initialised in the order they are declared, so these ids must stay below the
    // three organisations they use. Each id is the one the care service has given that partner.
    std::string praxis_id = pflege.add_partner(praxis);
    std::string fremd_id = pflege.add_partner(fremd);
};

// The sender is a registered partner, so the refusals come from ownership of the record and not
// from an unknown sender. Each kind that can change an existing visit, appointment or thread is
// tried against a record of the pair.
TEST_F(InboundCare, AThirdOrganisationCannotTouchTheRecordsOfAPair) {
    const std::string before = records();
    struct Case {
        RelayEnvelope envelope;
        const char* ref;
    } cases[] = {
        {status("f-1", "hb-ab", "bestaetigt"), "hb-ab"},
        {HausbesuchStorniert{"f-2", "hb-ab"}, "hb-ab"},
        {dokument("f-3", "hb-ab", "255044462d"), "hb-ab"},
        {termin_status("f-4", "kt-ab", "bestaetigt"), "kt-ab"},
        {KalenderTerminAktualisiert{"f-5", "kt-ab", "gekapert", {}, "allgemein", "#000", false, {}, {}, "x@y"}, "kt-ab"},
        {KalenderTerminStorniert{"f-6", "kt-ab"}, "kt-ab"},
        {nachricht("f-7", "th-ab", "n-1"), "th-ab"},
    };
    for (const auto& c : cases) {
        const auto out = send(fremd, c.envelope);
        EXPECT_EQ(out.kind, Kind::Rejected) << out.text;
        // The text names the reference the envelope pointed at. For the document and the message
        // that is the visit or the thread, not the reference of the new item itself.
        EXPECT_EQ(out.text, std::string("Datensatz ") + c.ref + " gehört nicht zum Absender — verworfen");
    }
    // A new record under a reference the pair holds fails on the unique column.
    HausbesuchNew copy{"f-8", "hb-ab", "x@y", "A", "B", "C", {}, "Sturz", {}, "bald", "heute", {}, {}, {}, {}};
    // Only the outcome is compared, since this refusal comes from the database and not from the
    // ownership check with its fixed text.
    EXPECT_EQ(send(fremd, copy).kind, Kind::Rejected);
    EXPECT_EQ(records(), before);
}

// Here the sender does own the records, so what is tested is the rule about who may take which
// step. The table runs against the care service, and the second half turns the direction round.
TEST_F(InboundCare, StepsTheSendersSideMayNotTakeAndForeignStatusesAreRefused) {
    const std::string before = records();
    // The cases cover three reasons for refusal: the wrong side cancels, the status may not arrive
    // in a status message, or the file is unusable. Cancelling has a message kind of its own,
    // which is why "storniert" is refused as a status. The last hex text has three digits, an odd
    // number that cannot form whole bytes.
    struct Case {
        RelayEnvelope envelope;
        const char* text;
    } cases[] = {
        {HausbesuchStorniert{"m-1", "hb-ab"}, "nur Pflegedienste können WGs/Patienten anlegen oder ändern"},
        {status("m-2", "hb-ab", "storniert"), "unzulässiger Statuswert"},
        {status("m-3", "hb-ab", "neu_angefragt"), "unzulässiger Statuswert"},
        {termin_status("m-4", "kt-ab", "storniert"), "unzulässiger Statuswert"},
        // A word of no status at all, as a peer of another version may send.
        {status("m-3a", "hb-ab", "erledigt"), "unzulässiger Statuswert"},
        {termin_status("m-4a", "kt-ab", "verschoben"), "unzulässiger Statuswert"},
        {dokument("m-5", "hb-ab", "3c68746d6c3e3c2f68746d6c3e"), "nur PDF, JPG oder PNG sind erlaubt"},
        {dokument("m-6", "hb-ab", "255"), "ungültige Datei-Hex"},
    };
    for (const auto& c : cases) {
        const auto out = send(praxis, c.envelope);
        EXPECT_EQ(out.kind, Kind::Rejected) << c.text;
        EXPECT_EQ(out.text, c.text);
    }
    // The cases share one unchanged starting state because no refusal alters anything, so one
    // comparison after the loop is enough.
    EXPECT_EQ(records(), before);

    // A practice asks for no visit.
    HausbesuchNew from_praxis{"m-7", "hb-ba", "arzt@praxis.example", "Hans", "Muster", "1950-01-01", {}, "Kontrolle",
                              {}, "routine", "morgen", {}, {}, {}, {}};
    const auto asked = send(praxis, from_praxis);
    EXPECT_EQ(asked.kind, Kind::Rejected);
    EXPECT_EQ(asked.text, "nur Pflegedienste können WGs/Patienten anlegen oder ändern");
    EXPECT_EQ(records(), before);

    // At the practice: a care service may neither query nor record a visit as carried out.
    const std::string pflege_at_praxis = praxis.add_partner(pflege);
    // The copy gets a new message id and reference, so it stands for a separate request and not
    // for a repeat of the refused one.
    HausbesuchNew request = from_praxis;
    request.message_id = "m-9";
    request.remote_ref = "hb-neu";
    ASSERT_EQ(send_to(praxis, pflege, request).kind, Kind::Processed);
    // Both words are valid statuses of a visit, and "in_pruefung" is accepted from the practice in
    // the next test. The refusal therefore depends on the sender's role, not on the word.
    for (const char* s : {"in_pruefung", "durchgefuehrt"}) {
        const auto out = send_to(praxis, pflege, status(std::string("m-") + s, "hb-neu", s));
        EXPECT_EQ(out.kind, Kind::Rejected) << s;
        EXPECT_EQ(out.text, "diese Aktion ist ausschließlich Praxen vorbehalten");
    }
    // Cancelling is the care service's step, so the same kind that was refused from the practice
    // goes through here.
    EXPECT_EQ(send_to(praxis, pflege, HausbesuchStorniert{"m-10", "hb-neu"}).kind, Kind::Processed);
    // The cancelled visit stays as a row with its status changed. Its direction is incoming
    // because the practice received the request.
    EXPECT_EQ(scalar(praxis, "SELECT partner_id || ':' || direction || ':' || status FROM hausbesuche"),
              pflege_at_praxis + ":incoming:storniert");
}

// Goes through the practice's permitted steps in order, then through messages whose record is
// missing. Later checks build on earlier ones: the appointment's proposed start is read again
// after its cancellation at the end.
TEST_F(InboundCare, ThePartnersStepsApplyAndUnknownRecordsWait) {
    HausbesuchStatusChange query = status("m-1", "hb-ab", "in_pruefung");
    // The practice's question travels with the status change and ends up in the detail column of
    // the visit's history.
    query.verlauf_detail = "Welche Medikation?";
    EXPECT_EQ(send(praxis, query).kind, Kind::Processed);
    HausbesuchStatusChange proposal = status("m-2", "hb-ab", "termin_vorgeschlagen");
    proposal.vorgeschlagen_von = fachdb::OrgSide("praxis");
    proposal.vorgeschlagener_termin = "2026-05-04T08:00:00.000Z";
    EXPECT_EQ(send(praxis, proposal).kind, Kind::Processed);
    EXPECT_EQ(send(praxis, dokument("m-3", "hb-ab", "255044462d312e34")).kind, Kind::Processed);
    // Same content and same document reference as before but a new message id, so it counts as a
    // second document and two rows are expected below.
    EXPECT_EQ(send(praxis, dokument("m-4", "hb-ab", "255044462d312e34")).kind, Kind::Processed);
    // The first entry was written when SetUp inserted the visit, and each status change adds one
    // with the sender's address as actor. Documents leave no entry. Sorting by rowid keeps the
    // order of writing.
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(aktion || '=' || coalesce(detail, '-') || '=' || akteur, ' ') FROM "
                             "(SELECT * FROM hausbesuch_verlauf ORDER BY rowid)"),
              "angefragt=-=team@pflege.example in_pruefung=Welche Medikation?=arzt@praxis.example "
              "termin_vorgeschlagen=-=arzt@praxis.example");
    // Sixteen hex digits make the 8 bytes counted here, and the type is PDF although the envelopes
    // claimed PNG.
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(mime_type || ':' || size_bytes, ' ') FROM hausbesuch_dokumente"),
              "application/pdf:8 application/pdf:8");

    KalenderTerminStatusChange counter = termin_status("m-5", "kt-ab", "vorgeschlagen");
    counter.vorgeschlagen_von = fachdb::OrgSide("praxis");
    // Only the start is proposed; the end stays empty.
    counter.vorgeschlagener_start = "2026-05-06T08:00:00.000Z";
    EXPECT_EQ(send(praxis, counter).kind, Kind::Processed);
    EXPECT_EQ(send(praxis, nachricht("m-6", "th-ab", "n-1")).kind, Kind::Processed);
    // An unknown thread is created on the spot and belongs to the sender. A message does not have
    // to wait for its thread as a status change waits for its visit.
    EXPECT_EQ(send(praxis, nachricht("m-7", "th-neu", "n-2")).kind, Kind::Processed);
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(t.remote_ref || ':' || t.partner_id || ':' || n.richtung, ' ') FROM "
                             "kommunikations_nachrichten n JOIN kommunikations_threads t ON t.id = n.thread_id "
                             "ORDER BY n.rowid"),
              "th-ab:" + praxis_id + ":partner th-neu:" + praxis_id + ":partner");
    // The message id is new but the reference n-1 is already stored, so this is not taken for a
    // repeated delivery and is refused.
    EXPECT_EQ(send(praxis, nachricht("m-8", "th-ab", "n-1")).kind, Kind::Rejected);

    // These messages need a record that may still be on its way, so they are deferred and not
    // rejected. The document carries "zz", which is not hex, and is deferred all the same: the
    // visit is looked up before the file is examined.
    struct Waiting {
        RelayEnvelope envelope;
        std::string text;
    } waiting[] = {
        {status("w-1", "hb-neu", "bestaetigt"),
         "Statuswechsel für unbekannten Hausbesuch hb-neu — versuche es beim nächsten Takt erneut"},
        {dokument("w-2", "hb-neu", "zz"),
         "Dokument für unbekannten Hausbesuch hb-neu — versuche es beim nächsten Takt erneut"},
        {termin_status("w-3", "kt-neu", "bestaetigt"),
         "Statuswechsel für unbekannten Kalender-Termin kt-neu — versuche es beim nächsten Takt erneut"},
        {KalenderTerminAktualisiert{"w-4", "kt-neu", "t", {}, "allgemein", "#000", false, {}, {}, "x@y"},
         "Bearbeitung für unbekannten Kalender-Termin kt-neu — versuche es beim nächsten Takt erneut"},
    };
    for (const auto& w : waiting) {
        const auto out = send(praxis, w.envelope);
        EXPECT_EQ(out.kind, Kind::Deferred) << w.text;
        EXPECT_EQ(out.text, w.text);
    }
    // A cancellation for an unknown record does not wait, since there is nothing to change. This
    // holds even for a visit cancelled by the practice, which is refused when the visit exists.
    EXPECT_EQ(send(praxis, HausbesuchStorniert{"w-5", "hb-neu"}).kind, Kind::Processed);
    EXPECT_EQ(send(praxis, KalenderTerminStorniert{"w-6", "kt-neu"}).kind, Kind::Processed);
    EXPECT_EQ(send(praxis, KalenderTerminStorniert{"w-7", "kt-ab"}).kind, Kind::Processed);
    // Cancelling changes the status but keeps the start proposed earlier.
    EXPECT_EQ(scalar(pflege, "SELECT status || ':' || vorgeschlagener_start FROM kalender_termine"),
              "storniert:2026-05-06T08:00:00.000Z");
}

// A deletion or cancellation that overtook its record: the record, arriving
// later, is not created, nor does anything about it wait in the mailbox;
// another partner's record under the same reference is not affected.
TEST_F(InboundCare, ARecordDeletedBeforeItArrivedIsNotCreated) {
    // The message id is left out here and set by with_id at each use, so one visit can be sent
    // under several ids.
    HausbesuchNew visit;
    visit.remote_ref = "hb-1";
    visit.created_by_email = "team@pflege.example";
    visit.patient_first_name = "Erika";
    visit.patient_last_name = "Muster";
    visit.patient_dob = "1940-02-03";
    visit.grund = "Sturz";
    visit.prioritaet = "bald";
    visit.zeitraum_typ = "heute";
    KalenderTerminNew termin;
    termin.remote_ref = "kt-1";
    termin.ersteller_email = "arzt@praxis.example";
    termin.titel = "Visite";
    termin.kategorie = "hausbesuch";
    termin.farbe = "#fff";
    termin.start_zeit = "2026-05-04T08:00:00.000Z";
    termin.end_zeit = "2026-05-04T09:00:00.000Z";
    termin.wiederholung_typ = "keine";
    termin.ersteller_rolle = "praxis";
    // Takes the envelope by value, so the original stays unchanged and can be used again with
    // another id.
    auto with_id = [](auto e, const std::string& id) {
        e.message_id = id;
        return RelayEnvelope(std::move(e));
    };
    // The organisations are held as references because the three cases run in different
    // directions: the practice receives the order and the visit, the care service receives the
    // appointment.
    struct Case {
        const char* what;
        TestOrg& to;
        TestOrg& from;
        RelayEnvelope deletion;
        RelayEnvelope creation;
        RelayEnvelope follow_up;  // would otherwise wait for the record
        std::string count;        // the records of that reference at the receiver
    } cases[] = {
        {"Bestellung", praxis, pflege, RequestDeleted{"d-1", "rq-1"},
         test::request_new_with("n-1", "rq-1", "team@pflege.example", "Erika", "Muster", "1940-02-03", "prescription",
                                "normal"),
         ReceivedConfirmation{"f-1", "rq-1", "team@pflege.example"},
         "SELECT count(*) FROM requests WHERE remote_ref = 'rq-1'"},
        {"Hausbesuch", praxis, pflege, HausbesuchStorniert{"d-2", "hb-1"}, with_id(visit, "n-2"),
         dokument("f-2", "hb-1", "255044462d312e34"), "SELECT count(*) FROM hausbesuche WHERE remote_ref = 'hb-1'"},
        {"Termin", pflege, praxis, KalenderTerminStorniert{"d-3", "kt-1"}, with_id(termin, "n-3"),
         termin_status("f-3", "kt-1", "bestaetigt"),
         "SELECT count(*) FROM kalender_termine WHERE remote_ref = 'kt-1'"},
    };
    (void)praxis.add_partner(pflege);
    // The order is the point of the test: deletion, then creation, then a message that depends on
    // the record. If the deletion were forgotten, the creation would add a row and the count would
    // be 1.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send_to(c.to, c.from, c.deletion).kind, Kind::Processed);
        EXPECT_EQ(send_to(c.to, c.from, c.creation).kind, Kind::Processed);
        EXPECT_EQ(send_to(c.to, c.from, c.follow_up).kind, Kind::Processed);
        EXPECT_EQ(scalar(c.to, c.count), "0");
        // A second delivery under the same message id is again reported as processed, so the
        // sender can stop repeating it.
        EXPECT_EQ(send_to(c.to, c.from, c.creation).kind, Kind::Processed);  // the same again
        EXPECT_EQ(scalar(c.to, c.count), "0");
    }
    // Two cases with three messages each give six ids. The repeated creation does not appear
    // twice, and the skipped creations are entered like any other finished message.
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(message_id, ' ') FROM (SELECT * FROM processed_messages ORDER BY "
                             "message_id)"),
              "d-1 d-2 f-1 f-2 n-1 n-2");
    EXPECT_EQ(scalar(pflege, "SELECT count(*) FROM processed_messages WHERE message_id IN ('d-3', 'n-3', 'f-3')"),
              "3");

    // The same reference from another partner is that partner's record.
    termin.remote_ref = "kt-1";
    // The reference kt-1 was cancelled by the practice only. The memory of a deletion is kept per
    // partner, so the other practice can still create an appointment under it.
    EXPECT_EQ(send_to(pflege, fremd, with_id(termin, "n-4")).kind, Kind::Processed);
    EXPECT_EQ(scalar(pflege, "SELECT partner_id FROM kalender_termine WHERE remote_ref = 'kt-1'"), fremd_id);

    // After thirty days the memory is gone.
    set_clock_offset(std::chrono::days(31));
    visit.remote_ref = "hb-1";
    // The new id n-5 keeps this from being taken for a repeat of n-2, so the result depends only
    // on the forgotten deletion.
    EXPECT_EQ(send_to(praxis, pflege, with_id(visit, "n-5")).kind, Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM hausbesuche WHERE remote_ref = 'hb-1'"), "1");
    // The offset is not bound to this test and has to be put back for the tests that follow. The
    // checks since the change use EXPECT, so a failed one still reaches this line.
    set_clock_offset(std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace veltrano::relay_test
