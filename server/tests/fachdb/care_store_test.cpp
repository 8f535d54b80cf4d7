// The home-visit, thread and calendar stores on a real encrypted data.db:
// what each statement writes and keeps, what the tables refuse, and the
// calendar range with both time forms compared as moments.
#include <gtest/gtest.h>

#include <sstream>

#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/hausbesuche.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/kommunikation.hpp"
#include "support/process.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// A new thread of a partner, of a kind and with a title; a case sets what
// else it needs. The content comes from the record's declaration, whose
// members braces would have to name in its order.
NewThread thread_of(std::string partner, std::string kind, std::string title) {
    // Takes the kind through as_read, so even a word the tables do not know can be put in; the
    // store call then has to refuse it. The case id stays unset here, and a test that looks for
    // one thread per case must set vorgang_id itself.
    NewThread t;
    t.partner_id = std::move(partner);
    t.vorgang_typ = VorgangTyp::as_read(kind);
    t.titel = std::move(title);
    return t;
}

// Fixture for the store tests. gtest builds a new object for each test, so d is opened first,
// SetUp then adds the schema and two partners, and the helpers below only fill in records or wrap
// one store call.
class CareStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The schema must exist before the partner rows go in. A failed ASSERT in SetUp keeps
        // gtest from running the test body, so no test goes on against half a database.
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        // Two partners are the least that shows filtering and lookup per partner. The tests use p9
        // as the id that has no partner row.
        for (const char* id : {"p1", "p2"})
            ASSERT_TRUE(insert_row(d.conn, "partners",
                                   {{"id", id}, {"name", std::string("Praxis ") + id}, {"org_type", "praxis"},
                                    {"x25519", db::Param::Blob(32, 1)}, {"ed25519", db::Param::Blob(32, 2)},
                                    {"fingerprint", std::string("FP-") + id}, {"created_at", rfc3339(now())}}));
    }
    // Leaves remote_ref and the patient's reference unset, so a test that needs either sets it.
    // The name and birth date matter too: the patient-set test finds this visit by exactly Erika,
    // Muster, 1940-02-03.
    NewHausbesuch visit(const std::string& partner = "p1") {
        NewHausbesuch h;
        h.partner_id = partner;
        h.direction = "outgoing";
        h.patient_first_name = "Erika";
        h.patient_last_name = "Muster";
        h.patient_dob = "1940-02-03";
        h.grund = "Verschlechterung";
        h.prioritaet = "bald";
        h.zeitraum_typ = "diese_woche";
        h.created_by = "team@pflege.de";
        return h;
    }
    // A function that returns a value cannot use ASSERT, so a failed insert is recorded with
    // EXPECT and comes back as an empty id.
    std::string add_visit(const NewHausbesuch& h) {
        auto id = insert_hausbesuch(d.conn, h);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    // Without a partner_id the appointment is a private one and starts confirmed. A test that
    // wants a proposal has to set the partner.
    NewKalenderTermin termin(const std::string& start, const std::string& end, const std::string& typ = "keine",
                             std::optional<std::string> bis = std::nullopt) {
        NewKalenderTermin t;
        // The title repeats the start text as written, which lets listed() name the entries it got
        // back in the very form they were entered.
        t.titel = start;
        t.kategorie = "allgemein";
        t.farbe = "#2563eb";
        t.start_zeit = start;
        t.end_zeit = end;
        t.wiederholung_typ = KalenderWiederholung::as_read(typ);
        t.wiederholung_bis = std::move(bis);
        t.ersteller_rolle = "pflegedienst";
        return t;
    }
    // Gives the titles in the order the store returned them, so a comparison checks both selection
    // and sorting. A failed query records a failure and gives an empty list.
    std::vector<std::string> listed(const std::string& von, const std::string& bis) {
        auto rows = list_kalender_termine_in_range(d.conn, von, bis);
        EXPECT_TRUE(rows) << rows.error().text();
        std::vector<std::string> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.titel);
        return out;
    }
    DataDb d;
};

TEST_F(CareStore, AVisitStartsRequestedWithOneHistoryEntryAndKeepsItsReference) {
    const std::string id = add_visit(visit());
    auto row = get_hausbesuch(d.conn, id);
    ASSERT_TRUE(row);
    // No reference was given, so the store made one up, and it must not simply reuse the local id.
    EXPECT_NE(row->remote_ref, row->id);
    EXPECT_EQ(row->status.text(), "neu_angefragt");
    EXPECT_EQ(row->created_at, row->updated_at);
    // One check for six optionals: the chain is true as soon as one holds a value, even an empty
    // text, so it is false only if all six are unset.
    EXPECT_FALSE(row->vorgeschlagen_von || row->vorgeschlagener_termin || row->bestaetigter_termin ||
                 row->ablehnungsgrund || row->durchfuehrung_notiz || row->wiederholung_intervall_tage);
    EXPECT_FALSE(row->deleted);
    auto verlauf = list_hausbesuch_verlauf(d.conn, id);
    ASSERT_TRUE(verlauf);
    ASSERT_EQ(verlauf->size(), 1u);
    EXPECT_EQ((*verlauf)[0].aktion.text(), "angefragt");
    EXPECT_FALSE((*verlauf)[0].detail);
    // The actor of the first history entry is the visit's created_by.
    EXPECT_EQ((*verlauf)[0].akteur, "team@pflege.de");

    NewHausbesuch given = visit();
    given.remote_ref = "ref-1";
    const std::string second = add_visit(given);
    EXPECT_EQ(get_hausbesuch(d.conn, second)->remote_ref, "ref-1");
    // The count is taken before the repeated insert, because visit and first history entry belong
    // together: when the reference is refused as a duplicate, no history entry may stay behind
    // either.
    const auto before = count_rows(d.conn, "hausbesuch_verlauf");
    auto again = insert_hausbesuch(d.conn, given);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, FachDbError::Kind::Db);
    EXPECT_EQ(count_rows(d.conn, "hausbesuch_verlauf"), before);

    // The two lookups report a miss differently. By id it is a NotFound error; by reference the
    // call succeeds with an empty optional, hence the separate checks of none and *none.
    EXPECT_EQ(get_hausbesuch(d.conn, "nirgends").error().kind, FachDbError::Kind::NotFound);
    auto none = get_hausbesuch_by_remote_ref(d.conn, "nirgends");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(CareStore, StatusChangesKeepWhatTheyDoNotGiveAndTheTableRefusesForeignValues) {
    const std::string id = add_visit(visit());
    // The cases run in order on one and the same visit, and each expected text builds on what the
    // earlier ones left. The confirmation, for example, still shows the praxis proposal of the
    // first case, so the order must not change.
    struct Case {
        const char* what;
        std::string status;
        HausbesuchStatusValues values;
        // Chooses cancel_hausbesuch, which takes neither status nor values; that is why the last
        // case leaves both empty.
        bool cancel;
        const char* expected;  // status|vorgeschlagen_von|vorgeschlagener_termin|bestaetigter_termin|ablehnungsgrund
    } cases[] = {
        {"proposal", "termin_vorgeschlagen", {"praxis", "2026-05-04T08:00:00.000Z"}, false,
         "termin_vorgeschlagen|praxis|2026-05-04T08:00:00.000Z|<NULL>|<NULL>|"},
        {"confirmation keeps the proposal", "bestaetigt", {std::nullopt, std::nullopt, "2026-05-04T08:00:00.000Z"},
         false, "bestaetigt|praxis|2026-05-04T08:00:00.000Z|2026-05-04T08:00:00.000Z|<NULL>|"},
        {"only a status keeps everything", "in_pruefung", {}, false,
         "in_pruefung|praxis|2026-05-04T08:00:00.000Z|2026-05-04T08:00:00.000Z|<NULL>|"},
        {"an empty reason is a reason", "abgelehnt", {std::nullopt, std::nullopt, std::nullopt, ""}, false,
         "abgelehnt|praxis|2026-05-04T08:00:00.000Z|2026-05-04T08:00:00.000Z||"},
        {"cancel keeps the confirmed time", "", {}, true,
         "storniert|praxis|2026-05-04T08:00:00.000Z|2026-05-04T08:00:00.000Z||"},
    };
    for (const auto& c : cases) {
        // Sets the stamp far back so that any new one differs from it. Comparing with the previous
        // stamp could fail when two writes fall into the same instant.
        exec(d.conn, "UPDATE hausbesuche SET updated_at = '2000-01-01' WHERE id = ?1", {id});
        auto r = c.cancel ? cancel_hausbesuch(d.conn, id) : update_hausbesuch_status(d.conn, id, c.status, c.values);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        // rows_as_text ends each column with a bar and each row with a line break. An empty reason
        // therefore reads as two bars in a row, while a missing one reads <NULL>, and that tells
        // the fourth case from the third.
        EXPECT_EQ(rows_as_text(d.conn, "SELECT status, vorgeschlagen_von, vorgeschlagener_termin, bestaetigter_termin, "
                                       "ablehnungsgrund FROM hausbesuche WHERE id = '" + id + "'"),
                  std::string(c.expected) + "\n")
            << c.what;
        EXPECT_NE(get_hausbesuch(d.conn, id)->updated_at, "2000-01-01") << c.what;
    }
    // From here on nothing may change, so the whole content is compared, which also covers
    // updated_at and the history.
    const std::string before = dump_all(d.conn);
    EXPECT_FALSE(update_hausbesuch_status(d.conn, id, "completed"));
    // Values are matched by case: praxis was accepted above, PRAXIS is refused, and the valid
    // status given with it is not written either.
    EXPECT_FALSE(update_hausbesuch_status(d.conn, id, "bestaetigt", {"PRAXIS"}));
    EXPECT_EQ(dump_all(d.conn), before);
    // An unknown id is no error for these two calls. They succeed and change no row, so a caller
    // cannot tell from the result whether the visit exists.
    EXPECT_TRUE(update_hausbesuch_status(d.conn, "nirgends", "bestaetigt"));
    EXPECT_TRUE(cancel_hausbesuch(d.conn, "nirgends"));
    EXPECT_EQ(dump_all(d.conn), before);
}

TEST_F(CareStore, ListsHistoryAndDocuments) {
    const std::string a = add_visit(visit("p1"));
    NewHausbesuch in = visit("p2");
    in.direction = "incoming";
    const std::string b = add_visit(in);
    const std::string gone = add_visit(visit("p1"));
    // Fixed creation times make the order certain: b is a month younger than a and must come
    // first. Three inserts in quick succession might carry equal stamps.
    exec(d.conn, "UPDATE hausbesuche SET created_at = '2026-01-01' WHERE id = ?1", {a});
    exec(d.conn, "UPDATE hausbesuche SET created_at = '2026-02-01' WHERE id = ?1", {b});
    // A visit marked as deleted keeps its row but drops out of the list, so gone is missing from
    // every expected result below.
    exec(d.conn, "UPDATE hausbesuche SET deleted = 1 WHERE id = ?1", {gone});
    // Runs one filtered list and reduces it to ids, in the order returned.
    auto ids = [&](std::optional<std::string> partner, std::optional<std::string> direction) {
        std::vector<std::string> out;
        auto rows = list_hausbesuche(d.conn, partner, direction);
        EXPECT_TRUE(rows);
        if (rows)
            for (const auto& r : *rows) out.push_back(r.id);
        return out;
    };
    // An unset filter lets everything through, while an empty text is a filter like any other and
    // matches no partner, as the last of these five checks shows. Two filters together must both
    // match.
    EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector<std::string>{b, a}));
    EXPECT_EQ(ids("p1", std::nullopt), (std::vector<std::string>{a}));
    EXPECT_EQ(ids(std::nullopt, "incoming"), (std::vector<std::string>{b}));
    EXPECT_EQ(ids("p1", "incoming"), (std::vector<std::string>{}));
    EXPECT_EQ(ids("", std::nullopt), (std::vector<std::string>{}));

    ASSERT_TRUE(add_hausbesuch_verlauf(d.conn, a, "rueckfrage", std::string("Welche Medikation?"), "arzt@praxis.de"));
    auto verlauf = list_hausbesuch_verlauf(d.conn, a);
    // The history runs from oldest to newest, the reverse of the visit and document lists.
    ASSERT_EQ(verlauf->size(), 2u);
    EXPECT_EQ((*verlauf)[0].aktion.text(), "angefragt");
    EXPECT_EQ((*verlauf)[1].aktion.text(), "rueckfrage");
    EXPECT_FALSE(add_hausbesuch_verlauf(d.conn, "nirgends", "angefragt", std::nullopt, "y"));

    // A document without content is valid: it is stored with size 0 and read back as an empty
    // file, not as an error.
    auto empty = insert_hausbesuch_dokument(d.conn, a, "leer.pdf", "application/pdf", {}, std::nullopt, "u@x");
    ASSERT_TRUE(empty) << empty.error().text();
    // Moves the empty document into the past, so that the second one is surely newer and stands
    // first in the list.
    exec(d.conn, "UPDATE hausbesuch_dokumente SET uploaded_at = '2026-01-01' WHERE id = ?1", {*empty});
    auto pdf = insert_hausbesuch_dokument(d.conn, a, "brief.pdf", "application/pdf", {'%', 'P', 'D', 'F'},
                                          std::string("Notiz"), "u@x", std::string("doc-ref"));
    ASSERT_TRUE(pdf);
    auto docs = list_hausbesuch_dokumente(d.conn, a);
    ASSERT_EQ(docs->size(), 2u);
    EXPECT_EQ((*docs)[0].id, *pdf);
    EXPECT_EQ((*docs)[0].remote_ref, "doc-ref");
    EXPECT_EQ((*docs)[0].size_bytes, 4);
    EXPECT_EQ((*docs)[1].size_bytes, 0);
    // As with visits, a document without a given reference gets one that differs from its id.
    EXPECT_NE((*docs)[1].remote_ref, (*docs)[1].id);
    auto file = get_hausbesuch_dokument_file(d.conn, a, *empty);
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_TRUE(file->bytes.empty());
    EXPECT_EQ(get_hausbesuch_dokument_file(d.conn, a, "nirgends").error().kind, FachDbError::Kind::NotFound);
    // The document exists, but hangs on visit a. Asked for through visit b it counts as not found,
    // so the visit id is part of the lookup and must match.
    EXPECT_EQ(get_hausbesuch_dokument_file(d.conn, b, *empty).error().kind, FachDbError::Kind::NotFound);
    EXPECT_FALSE(insert_hausbesuch_dokument(d.conn, "nirgends", "x.pdf", "application/pdf", {1}, std::nullopt, "u"));
}

TEST_F(CareStore, ThreadsAreFoundByCaseAndCountWhatIsUnread) {
    NewThread t = thread_of("p1", "hausbesuch", "Besuch Muster");
    // With a case id set, partner, kind and case id together identify the thread. The next checks
    // change one thing at a time: a new title finds the same thread, a new kind or partner opens
    // another.
    t.vorgang_id = std::string("hb-1");
    auto first = get_or_create_thread(d.conn, t);
    ASSERT_TRUE(first) << first.error().text();
    NewThread other_title = t;
    other_title.titel = "anders";
    EXPECT_EQ(get_or_create_thread(d.conn, other_title)->id, first->id);
    NewThread other_kind = t;
    other_kind.vorgang_typ = "anfrage";
    NewThread other_partner = t;
    other_partner.partner_id = "p2";
    EXPECT_NE(get_or_create_thread(d.conn, other_kind)->id, first->id);
    EXPECT_NE(get_or_create_thread(d.conn, other_partner)->id, first->id);
    NewThread general = thread_of("p1", "allgemein", "Allgemein");
    // Without a case id there is nothing to find a thread by, so two equal calls open two threads.
    EXPECT_NE(get_or_create_thread(d.conn, general)->id, get_or_create_thread(d.conn, general)->id);
    // One thread for the case, one each for the other kind and the other partner, and two general
    // ones make 5.
    EXPECT_EQ(count_rows(d.conn, "kommunikations_threads"), 5);
    NewThread bad = general;
    // as_read accepts the unknown kind without complaint; the refusal comes with the insert, and
    // the count stays at 5.
    bad.vorgang_typ = VorgangTyp::as_read("sonstiges");
    EXPECT_FALSE(get_or_create_thread(d.conn, bad));
    EXPECT_EQ(count_rows(d.conn, "kommunikations_threads"), 5);

    auto own = insert_nachricht(d.conn, first->id, "Hallo", "team@pflege.de", "eigene");
    ASSERT_TRUE(own);
    for (const char* text : {"Antwort 1", "Antwort 2"})
        ASSERT_TRUE(insert_nachricht(d.conn, first->id, text, "arzt@praxis.de", "partner"));
    auto messages = list_nachrichten(d.conn, first->id);
    ASSERT_EQ(messages->size(), 3u);
    // An own message counts as read the moment it is sent, so both stamps are equal. The partner's
    // messages start without a read stamp.
    EXPECT_EQ((*messages)[0].gelesen_am, (*messages)[0].gesendet_am);
    EXPECT_FALSE((*messages)[1].gelesen_am);
    // A new message moves the thread's updated_at to its own sending time.
    EXPECT_EQ(get_thread(d.conn, first->id)->updated_at, (*messages)[2].gesendet_am);

    auto threads = list_threads(d.conn, std::nullopt);
    ASSERT_EQ(threads->size(), 5u);
    EXPECT_EQ((*threads)[0].thread.id, first->id);
    // The preview is the last of the three messages, and the unread count is 2 because the own
    // message was read from the start.
    EXPECT_EQ((*threads)[0].letzte_nachricht, "Antwort 2");
    EXPECT_EQ((*threads)[0].ungelesen_anzahl, 2);
    // A thread without messages is still listed, with no preview, no time and a count of 0.
    EXPECT_FALSE((*threads)[1].letzte_nachricht || (*threads)[1].letzte_nachricht_am);
    EXPECT_EQ((*threads)[1].ungelesen_anzahl, 0);
    EXPECT_EQ(list_threads(d.conn, std::string("p2"))->size(), 1u);
    EXPECT_TRUE(list_threads(d.conn, std::string("p9"))->empty());

    // The result is the number of messages newly marked: the partner's two at first, then none, as
    // the second call finds nothing unread.
    EXPECT_EQ(*mark_thread_read(d.conn, first->id), 2);
    EXPECT_EQ(*mark_thread_read(d.conn, first->id), 0);

    const std::string before = dump_all(d.conn);
    // Neither an unknown thread nor a sender kind in the wrong case may be stored. The dump also
    // shows that a refused message leaves the thread's updated_at alone.
    EXPECT_FALSE(insert_nachricht(d.conn, "nirgends", "x", "u", "eigene"));
    EXPECT_FALSE(insert_nachricht(d.conn, first->id, "x", "u", "Eigene"));
    EXPECT_EQ(dump_all(d.conn), before);
    EXPECT_EQ(get_thread(d.conn, "nirgends").error().kind, FachDbError::Kind::NotFound);
    EXPECT_FALSE(*get_thread_by_remote_ref(d.conn, "nirgends"));
}

TEST_F(CareStore, AppointmentsStartAsTheirPartnerDecidesAndStatusUpdatesFollowTheirRules) {
    // An appointment with a partner starts as a proposal made by its creator's role. The private
    // one further down needs nobody's consent and starts confirmed, with no proposer.
    NewKalenderTermin shared = termin("2026-05-04T08:00:00.000Z", "2026-05-04T09:00:00.000Z");
    shared.partner_id = "p1";
    shared.ersteller_rolle = "praxis";
    shared.ort = "Praxis";
    auto id = insert_kalender_termin(d.conn, shared);
    ASSERT_TRUE(id);
    auto row = get_kalender_termin(d.conn, *id);
    EXPECT_EQ(row->status.text(), "vorgeschlagen");
    EXPECT_EQ(text_of(row->vorgeschlagen_von), std::optional<std::string>("praxis"));
    EXPECT_NE(row->remote_ref, row->id);
    auto priv = insert_kalender_termin(d.conn, termin("2026-05-04T10:00:00.000Z", "2026-05-04T11:00:00.000Z"));
    EXPECT_EQ(get_kalender_termin(d.conn, *priv)->status.text(), "bestaetigt");
    EXPECT_FALSE(get_kalender_termin(d.conn, *priv)->vorgeschlagen_von);

    // This update writes all its fields, so the unset place clears the stored one. The status
    // update below works the other way and keeps what it is not given.
    ASSERT_TRUE(update_kalender_termin(d.conn, *id, {"Neu", std::nullopt, "versichertenkarten", "#000000", true}));
    row = get_kalender_termin(d.conn, *id);
    EXPECT_FALSE(row->ort);
    EXPECT_TRUE(row->ganztaegig);
    EXPECT_EQ(row->kategorie.text(), "versichertenkarten");

    // Reads the row anew at each call, with the columns a status change can touch, so the steps
    // below can be compared as one text.
    auto state = [&] {
        return rows_as_text(d.conn, "SELECT status, vorgeschlagen_von, vorgeschlagener_start, vorgeschlagener_ende, "
                                    "start_zeit, end_zeit, ablehnungsgrund FROM kalender_termine WHERE id = '" +
                                        *id + "'");
    };
    // A counterproposal after a refusal: the new times go into the proposed columns, the valid
    // start and end stay on 4 May, and the earlier reason is kept.
    ASSERT_TRUE(update_kalender_termin_status(d.conn, *id, "abgelehnt", {.ablehnungsgrund = "passt nicht"}));
    ASSERT_TRUE(update_kalender_termin_status(d.conn, *id, "vorgeschlagen",
                                              {"pflegedienst", "2026-05-05T08:00:00.000Z", "2026-05-05T09:00:00.000Z"}));
    EXPECT_EQ(state(), "vorgeschlagen|pflegedienst|2026-05-05T08:00:00.000Z|2026-05-05T09:00:00.000Z|"
                       "2026-05-04T08:00:00.000Z|2026-05-04T09:00:00.000Z|passt nicht|\n");
    // Confirming with times makes them the valid ones: start and end move to 5 May and the three
    // proposal columns are emptied. The reason still stays.
    ASSERT_TRUE(update_kalender_termin_status(
        d.conn, *id, "bestaetigt", {.start = "2026-05-05T08:00:00.000Z", .ende = "2026-05-05T09:00:00.000Z"}));
    EXPECT_EQ(state(), "bestaetigt|<NULL>|<NULL>|<NULL>|2026-05-05T08:00:00.000Z|2026-05-05T09:00:00.000Z|"
                       "passt nicht|\n");
    ASSERT_TRUE(cancel_kalender_termin(d.conn, *id));
    EXPECT_EQ(get_kalender_termin(d.conn, *id)->status.text(), "storniert");

    const std::string before = dump_all(d.conn);
    EXPECT_FALSE(update_kalender_termin_status(d.conn, *id, "erledigt"));
    // Again as_read lets the unknown category through and the update is refused as a whole, so the
    // new title is not written either.
    EXPECT_FALSE(
        update_kalender_termin(d.conn, *id, {"x", std::nullopt, KalenderKategorie::as_read("urlaub"), "#fff"}));
    NewKalenderTermin unknown_partner = shared;
    unknown_partner.partner_id = "p9";
    EXPECT_FALSE(insert_kalender_termin(d.conn, unknown_partner));
    // As with visits, a status for an unknown id succeeds without changing a row.
    EXPECT_TRUE(update_kalender_termin_status(d.conn, "nirgends", "bestaetigt"));
    EXPECT_EQ(dump_all(d.conn), before);
    EXPECT_EQ(get_kalender_termin(d.conn, "nirgends").error().kind, FachDbError::Kind::NotFound);
    EXPECT_FALSE(*get_kalender_termin_by_remote_ref(d.conn, "nirgends"));
    // Comes after the dump comparison because it does change the data; the result is the number of
    // rows removed.
    EXPECT_EQ(*delete_kalender_termin(d.conn, *priv), 1);
}

TEST_F(CareStore, TheRangeListComparesTimesAsMomentsInBerlin) {
    // The range asked for below is 10:00Z to 11:00Z with both bounds open: touching one is not
    // enough. A series counts if it starts before the range ends and its last moment is not before
    // the range starts, so one that ends exactly at 10:00Z is still in.
    struct Entry {
        const char* start;
        const char* end;
        const char* typ;
        std::optional<std::string> bis;
    } entries[] = {
        {"2026-06-10T09:00:00.000Z", "2026-06-10T10:00:00.000Z", "keine", {}},   // ends at the range's start
        {"2026-06-10T11:00:00.000Z", "2026-06-10T12:00:00.000Z", "keine", {}},   // starts at its end
        {"2026-06-10T09:30:00.000Z", "2026-06-10T10:30:00.000Z", "keine", {}},   // overlaps
        {"2026-06-10T12:15:00", "2026-06-10T12:45:00", "keine", {}},             // 10:15Z-10:45Z, Berlin summer
        {"2026-06-10T13:00:00+02:00", "2026-06-10T14:00:00+02:00", "keine", {}}, // 11:00Z, at the end
        {"2026-06-09", "2026-06-11", "keine", {}},                               // spans the range
        {"2025-06-02T10:00:00.000Z", "2025-06-02T11:00:00.000Z", "woechentlich", {}},
        {"2025-06-03T10:00:00.000Z", "2025-06-03T11:00:00.000Z", "woechentlich", std::string("2026-06-10T10:00:00.000Z")},
        // Ends 09:59Z: before the range, though its text sorts after the bound.
        {"2025-06-04T10:00:00.000Z", "2025-06-04T11:00:00.000Z", "woechentlich", std::string("2026-06-10T11:59:00")},
        {"2025-06-05T10:00:00.000Z", "2025-06-05T11:00:00.000Z", "woechentlich", std::string("2026-06-10T09:59:00.000Z")},
        {"2026-06-10T11:00:00.000Z", "2026-06-10T11:30:00.000Z", "taeglich", {}},  // series starting at the end
    };
    for (const auto& e : entries) ASSERT_TRUE(insert_kalender_termin(d.conn, termin(e.start, e.end, e.typ, e.bis)));
    // A cancelled appointment stays in the list, so 10:40Z is expected below.
    ASSERT_TRUE(cancel_kalender_termin(d.conn, *insert_kalender_termin(
                                                   d.conn, termin("2026-06-10T10:40:00.000Z", "2026-06-10T10:50:00.000Z"))));
    // The two weekly series start on a Monday and a Tuesday, yet 10 June 2026 is a Wednesday: the
    // list returns series that are still running and does not work out their single dates. Sorting
    // goes by moment, so 12:15 Berlin time, 10:15Z, stands before 10:40Z although its text is
    // greater.
    EXPECT_EQ(listed("2026-06-10T10:00:00.000Z", "2026-06-10T11:00:00.000Z"),
              (std::vector<std::string>{"2025-06-02T10:00:00.000Z", "2025-06-03T10:00:00.000Z", "2026-06-09",
                                        "2026-06-10T09:30:00.000Z",
                                        "2026-06-10T12:15:00", "2026-06-10T10:40:00.000Z"}));
    // The same range written as Berlin wall-clock time finds the same entries.
    EXPECT_EQ(listed("2026-06-10T12:00:00", "2026-06-10T13:00:00"),
              listed("2026-06-10T10:00:00.000Z", "2026-06-10T11:00:00.000Z"));
}

TEST_F(CareStore, WallClockTimesLandAtTheirInstantAlsoOnTheSwitchDays) {
    // The reminder job's appointment of 30 March 2026, 08:00 to 10:00 Berlin summer time.
    ASSERT_TRUE(insert_kalender_termin(d.conn, termin("2026-03-30T08:00:00", "2026-03-30T10:00:00")));
    // Summer time began the day before, so 08:00 to 10:00 is 06:00Z to 08:00Z. With the winter
    // offset it would start at 07:00Z and miss this range; read as UTC it would fall into the next
    // one, which must be empty.
    EXPECT_EQ(listed("2026-03-30T06:30:00.000Z", "2026-03-30T07:00:00.000Z"),
              (std::vector<std::string>{"2026-03-30T08:00:00"}));
    EXPECT_TRUE(listed("2026-03-30T08:00:00.000Z", "2026-03-30T09:00:00.000Z").empty());

    // Each wall time must land between two UTC moments. 02:30 on 25 October is taken as summer
    // time, 00:30Z. 02:30 on 29 March does not exist and is read with the winter offset, 01:30Z.
    struct SwitchDay {
        const char* before;
        const char* wall;
        const char* after;
    } days[] = {
        {"2026-10-25T00:15:00.000Z", "2026-10-25T02:30:00", "2026-10-25T00:45:00.000Z"},  // repeated hour: earlier
        {"2026-03-29T01:15:00.000Z", "2026-03-29T02:30:00", "2026-03-29T01:45:00.000Z"},  // skipped hour
    };
    // October has to be checked before March. The daily series have no end, so those begun in
    // March would still be running in October and appear in its range, while those of October
    // start too late for March.
    for (const auto& day : days) {
        // Inserted from latest to earliest, so the expected order can only come from sorting by
        // moment.
        for (const char* s : {day.after, day.wall, day.before})
            ASSERT_TRUE(insert_kalender_termin(d.conn, termin(s, s, "taeglich")));
        // The first ten characters are the date, which gives a range from 00:00Z to 03:00Z around
        // that day's switch.
        const std::string from = std::string(day.before).substr(0, 10) + "T00:00:00.000Z";
        const std::string to = std::string(day.before).substr(0, 10) + "T03:00:00.000Z";
        EXPECT_EQ(listed(from, to), (std::vector<std::string>{day.before, day.wall, day.after})) << day.wall;
    }
}

// Every transition zdump reports for Europe/Berlin, read back as wall-clock
// text: the instant zdump gives, or for the first reading of October's
// repeated hour the earlier one.
TEST(CalendarMoment, MatchesZdumpAroundEveryTransition) {
    // The expected values come from the system's own time zone data through zdump, so the test
    // needs that program. It prints each switch as two lines, the last second before it and the
    // first one after.
    const std::string out = testing::command_output("zdump -v -c 2024,2031 Europe/Berlin");
    std::istringstream lines(out);
    std::string line;
    int checked = 0;
    bool previous_summer = false;
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Turns zdump's separate words into the text form the parser reads: Mar, 31, 00:59:59 and 2024
    // become 2024-03-31T00:59:59.
    auto date_text = [&](const std::string& mon, const std::string& day, const std::string& time,
                         const std::string& year) {
        int m = 0;
        for (int i = 0; i < 12; ++i)
            if (mon == months[i]) m = i + 1;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%s", year.c_str(), m, std::stoi(day), time.c_str());
        return std::string(buf);
    };
    while (std::getline(lines, line)) {
        // Lines without this mark hold no pair of UTC and local time to compare.
        if (line.find(" UT = ") == std::string::npos) continue;
        std::istringstream in(line);
        std::string zone, wd1, mon1, day1, time1, year1, ut, eq, wd2, mon2, day2, time2, year2, abbr, isdst;
        in >> zone >> wd1 >> mon1 >> day1 >> time1 >> year1 >> ut >> eq >> wd2 >> mon2 >> day2 >> time2 >> year2 >>
            abbr >> isdst;
        const bool summer = isdst == "isdst=1";
        auto utc = parse_rfc3339(date_text(mon1, day1, time1, year1) + "Z");
        ASSERT_TRUE(utc) << line;
        TimePoint expected = *utc;
        // The first winter line of October shows 02:00:00 for 01:00Z, but that reading already
        // occurred an hour earlier in summer time, at 00:00Z, and the earlier one is expected.
        // This relies on zdump's lines being in order of time.
        if (previous_summer && !summer) expected -= std::chrono::hours{1};
        const auto got = fachdb::calendar_moment(date_text(mon2, day2, time2, year2));
        ASSERT_TRUE(got) << line;
        EXPECT_EQ(rfc3339(*got), rfc3339(expected)) << line;
        previous_summer = summer;
        ++checked;
    }
    // Without this the test would pass on empty output. Two switches a year with two lines each
    // make 24 lines in six years.
    EXPECT_GE(checked, 24);
}

TEST(CalendarMoment, ReadsTheFormsItKnowsAndNoOthers) {
    // Text without an offset is Berlin time: 10:00 in May is 08:00Z, 08:00 in January is 07:00Z,
    // and a bare date is midnight, so 5 January begins at 23:00Z the day before. Impossible dates
    // and hours are not rolled over, and trailing words make the whole text invalid.
    struct Case {
        const char* text;
        const char* instant;  // nullptr: no moment
    } cases[] = {
        {"2026-05-04T08:00:00.000Z", "2026-05-04T08:00:00+00:00"},
        {"2026-05-04T10:00:00+02:00", "2026-05-04T08:00:00+00:00"},
        {"2026-05-04T10:00:00", "2026-05-04T08:00:00+00:00"},
        {"2026-05-04 10:00", "2026-05-04T08:00:00+00:00"},
        {"2026-01-05T08:00:00.5", "2026-01-05T07:00:00.500+00:00"},
        {"2026-01-05", "2026-01-04T23:00:00+00:00"},
        {"2026-02-30", nullptr},
        {"morgen früh", nullptr},
        {"2026-05-04T25:00", nullptr},
        {"2026-05-04T10:00:00 Uhr", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = fachdb::calendar_moment(c.text);
        if (!c.instant) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(rfc3339(*got), c.instant) << c.text;
        }
    }
}

}  // namespace
}  // namespace veltrano::fachdb_test

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

TEST_F(CareStore, RowsOfAPatientSetAreListedAndRemovedWithWhatHangsOffThem) {
    NewHausbesuch by_ref = visit();
    // The changed first name makes sure that this visit can be found by its reference alone.
    by_ref.patient_first_name = "Anna";
    by_ref.patient_remote_ref = "pat-1";
    const std::string a = add_visit(by_ref);
    const std::string b = add_visit(visit());  // Erika Muster 1940-02-03
    NewHausbesuch other = visit();
    // One day off in the birth date: name and date must match together, so this visit must survive
    // the removal.
    other.patient_dob = "1940-02-04";
    const std::string c = add_visit(other);
    // Hangs a document on a visit that will be removed, to show that it goes along.
    ASSERT_TRUE(insert_hausbesuch_dokument(d.conn, b, "x.pdf", "application/pdf", {1}, std::nullopt, "u"));
    NewKalenderTermin t = termin("2026-05-04", "2026-05-05");
    t.patient_first_name = "Erika";
    t.patient_last_name = "Muster";
    t.patient_dob = "1940-02-03";
    ASSERT_TRUE(insert_kalender_termin(d.conn, t));
    // An appointment without a patient, which must be left alone, as must the thread without one
    // below.
    ASSERT_TRUE(insert_kalender_termin(d.conn, termin("2026-05-04", "2026-05-05")));
    NewThread th = thread_of("p1", "hausbesuch", "Erika");
    th.patient_first_name = "Erika";
    th.patient_last_name = "Muster";
    th.patient_dob = "1940-02-03";
    auto thread = insert_thread(d.conn, th);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(insert_nachricht(d.conn, *thread, "Hallo", "u", "eigene"));
    ASSERT_TRUE(insert_thread(d.conn, thread_of("p1", "allgemein", "ohne Patient")));

    // An empty set stands for no patient and must not turn into a missing filter, or the delete
    // would take every row.
    const CarePatientSet nobody;
    EXPECT_TRUE(list_hausbesuche_of_patients(d.conn, nobody)->empty());
    EXPECT_EQ(*delete_kalender_termine_of_patients(d.conn, nobody), 0);
    // First the references, then the triples of first name, last name and birth date. A row
    // belongs to the set if either part matches: a comes in by reference, b by name and date.
    const CarePatientSet set{{"pat-1"}, {{"Erika", "Muster", "1940-02-03"}}};
    std::vector<std::string> ids;
    auto visits = list_hausbesuche_of_patients(d.conn, set);
    ASSERT_TRUE(visits);
    for (const auto& r : *visits) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{a, b}));
    EXPECT_EQ(list_kalender_termine_of_patients(d.conn, set)->size(), 1u);
    EXPECT_EQ(list_threads_of_patients(d.conn, set)->size(), 1u);
    // The reference alone finds no calendar entry or thread: they hold none.
    EXPECT_TRUE(list_kalender_termine_of_patients(d.conn, CarePatientSet{{"pat-1"}, {}})->empty());

    // The result counts the visits only, not the history entries and documents removed with them.
    EXPECT_EQ(*delete_hausbesuche_of_patients(d.conn, set), 2);
    EXPECT_EQ(*delete_kalender_termine_of_patients(d.conn, set), 1);
    EXPECT_EQ(*delete_threads_of_patients(d.conn, set), 1);
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM hausbesuche"), (std::vector<std::string>{c}));
    // Visit c keeps its own history, so the check looks for entries of any other visit.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM hausbesuch_verlauf WHERE hausbesuch_id <> ?1", {c}), 0);
    EXPECT_EQ(count_rows(d.conn, "hausbesuch_dokumente"), 0);
    EXPECT_EQ(count_rows(d.conn, "kalender_termine"), 1);
    EXPECT_EQ(count_rows(d.conn, "kommunikations_threads"), 1);
    EXPECT_EQ(count_rows(d.conn, "kommunikations_nachrichten"), 0);
}

}  // namespace
}  // namespace veltrano::fachdb_test
