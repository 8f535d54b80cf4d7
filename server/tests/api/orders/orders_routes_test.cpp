// The request routes against the real binary: creation with the partner's
// deadline and limit, the list and the single request in their exact shape,
// status changes, receipt, deletion and history, and the envelopes they queue.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/util/time.hpp"
#include "keystore/datadb.hpp"
#include "keystore/orgidentity.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;
namespace ks = veltrano::keystore;

namespace {




// Reads the kind of each queued envelope out of its JSON. Sorting by created_at and then rowid
// keeps insertion order even when two envelopes carry the same timestamp, which the exact vector
// comparisons below depend on.
std::vector<std::string> outbox_kinds(const ServerProcess& s) {
    return query_rows(s, "SELECT json_extract(envelope_json, '$.kind') FROM outbox ORDER BY created_at, rowid");
}

// Smallest body the route accepts, with urgency, batch and quantity left out so a test adds just
// what it examines. Last name and birth date are fixed, so a different first name is what makes a
// different patient.
json order(const std::string& partner, const std::string& type, const std::string& first = "Erika") {
    return json{{"partner_id", partner},   {"direction", "outgoing"},   {"patient_first_name", first},
                {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", type}};
}

// Places an order and returns its new id. A failed call is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and yields an empty string instead of parsing
// an error body for an id.
std::string create(const ServerProcess& s, const std::string& token, const json& body) {
    const auto r = call(s, "POST", "/requests", token, body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("id").get<std::string>() : std::string();
}

// Moves the server's clock through the file named in ORG_TEST_CLOCK_OFFSET_FILE. What is written
// is a distance in seconds from the real clock, not a point in time, so a target one hour ahead
// gives about 3600 and time keeps running from there. An unreadable time ends just this helper,
// not the calling test.
void write_clock(const std::filesystem::path& file, const std::string& utc_time) {
    const auto target = veltrano::parse_rfc3339(utc_time);
    ASSERT_TRUE(target);
    const auto offset = std::chrono::duration<double>(*target - std::chrono::system_clock::now()).count();
    // Without std::fixed, an offset of months would be printed with six significant digits, such
    // as 1.5552e+07, and lose its seconds or minutes. The temporary stream closes at the end of
    // the statement, so the file is complete before the next request.
    std::ofstream(file) << std::fixed << offset;
}

}  // namespace

TEST(OrdersRoutes, RequestsAreStoredShownChangedAndDeletedWithTheirEnvelopes) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    // Two logins are needed: the plain user places and confirms orders and must appear as
    // created_by, while deletion is tried with both to show who may do it.
    const std::string kollege = add_plain_user(s, token, "team@pflege.example");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");

    // Four prescriptions and a follow-up of one batch; urgency absent and empty give "normal".
    std::vector<std::string> ids;
    // The index picks the variation: 0 leaves urgency out, 1 sends it empty, 2 sends "urgent", 3
    // sets transport_rueckfahrt to false. The list is newest first, so index 3 is found later at
    // list[1], behind the follow-up.
    for (int i = 0; i < 4; ++i) {
        json body = order(praxis, "prescription");
        body["batch_id"] = "batch-1";
        if (i == 1) body["urgency"] = "";
        if (i == 2) body["urgency"] = "urgent";
        if (i == 3) body["transport_rueckfahrt"] = false;
        ids.push_back(create(s, kollege, body));
    }
    json follow = order(praxis, "follow_up");
    follow["batch_id"] = "batch-1";
    // Accepted oddities: a negative quantity is stored and sent on as it is, and an unknown key
    // does not make the body invalid.
    follow["quantity"] = -3;
    follow["unbekannt"] = {1, 2};
    follow["patient_remote_ref"] = "pat-1";
    const std::string follow_id = create(s, kollege, follow);

    // Refused bodies and values store nothing.
    json null_urgency = order(praxis, "other");
    // An explicit null is not the same as a missing key: leaving urgency out gives "normal", null
    // is refused.
    null_urgency["urgency"] = nullptr;
    EXPECT_EQ(call(s, "POST", "/requests", token, null_urgency.dump()).status, 400);
    json fraction = order(praxis, "other");
    // The quantity has to be a whole number. Its sign is not checked, as the accepted -3 above
    // shows, but 2.5 is refused.
    fraction["quantity"] = 2.5;
    EXPECT_EQ(call(s, "POST", "/requests", token, fraction.dump()).status, 400);
    // A type outside its set is refused before the store sees it; a partner
    // that does not exist only by the store's foreign key.
    auto refused = call(s, "POST", "/requests", token, order(praxis, "zuzahlungsbefreiung").dump());
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(error_of(refused), "Unbekannter Wert für „request_type“: „zuzahlungsbefreiung“");
    refused = call(s, "POST", "/requests", token, order("keine-praxis", "other").dump());
    EXPECT_EQ(refused.status, 500) << refused.body;
    // rfind with start position 0 can match at the beginning alone, so this is a prefix test. The
    // rest of the message comes from the database and is left open.
    EXPECT_EQ(error_of(refused).rfind("Datenbankfehler: ", 0), 0u) << refused.body;
    // Five are the four prescriptions and the follow-up. The same count in the outbox shows that
    // the refused bodies left no envelope either.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM requests"), (std::vector<std::string>{"5"}));
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM outbox"), (std::vector<std::string>{"5"}));

    // The list: newest first, 41 keys in byte order with attachment_count third.
    auto r = call(s, "GET", "/requests", token);
    ASSERT_EQ(r.status, 200);
    const auto list = json::parse(r.body);
    ASSERT_EQ(list.size(), 5u);
    const auto& first = list[0];
    EXPECT_EQ(first.at("id"), follow_id);
    EXPECT_EQ(first.size(), 41u);
    EXPECT_EQ(first.dump(), json::parse(first.dump()).dump());  // nlohmann sorts keys: same order as ours
    // Checked on the raw body because parsing would sort the keys and hide the server's own order.
    // Position 1 is directly behind the opening bracket of the array, so this is the start of the
    // newest item.
    EXPECT_EQ(r.body.find(R"({"approved_quantity":null,"archived_at":null,"attachment_count":0,"batch_id":"batch-1",)"),
              1u);
    // The patient reference is accepted on creation but is not given out in the list.
    EXPECT_FALSE(first.contains("patient_remote_ref"));
    EXPECT_EQ(first.at("quantity"), -3);
    EXPECT_EQ(first.at("rezept_gruppe"), nullptr);
    EXPECT_EQ(first.at("created_by"), "team@pflege.example");
    std::vector<json> groups, urgencies;
    for (const auto& item : list) {
        // Follow-ups are skipped here, since their rezept_gruppe is null even when they share the
        // batch with prescriptions.
        if (item.at("request_type") == "prescription") groups.push_back(item.at("rezept_gruppe"));
        urgencies.push_back(item.at("urgency"));
    }
    // Read from the right this is the order of creation: the first three prescriptions of the
    // batch share group 1 and the fourth opens group 2.
    EXPECT_EQ(json(groups).dump(), "[2,1,1,1]");
    // Newest first: the follow-up, then indexes 3, 2, 1 and 0 of the loop. Index 2 asked for
    // "urgent"; index 1 sent an empty text and still shows "normal".
    EXPECT_EQ(json(urgencies).dump(), R"(["normal","normal","urgent","normal","normal"])");
    EXPECT_EQ(list[1].at("transport_rueckfahrt"), false);
    EXPECT_EQ(call(s, "GET", "/requests?direction=incoming", token).body, "[]");
    // An empty status parameter is a filter that matches nothing, not a missing filter.
    EXPECT_EQ(call(s, "GET", "/requests?status=", token).body, "[]");
    // Both filters apply together. A new order starts as "received", also on the side that sent
    // it.
    EXPECT_EQ(json::parse(call(s, "GET", "/requests?direction=outgoing&status=received", token).body).size(), 5u);

    // The single request: the list item without attachment_count.
    r = call(s, "GET", "/requests/" + follow_id, token);
    ASSERT_EQ(r.status, 200);
    // The dump of the parsed item has sorted keys and no spaces, so comparing it with the raw body
    // checks key order and formatting as well as the values.
    json without = first;
    without.erase("attachment_count");
    EXPECT_EQ(r.body, without.dump());
    r = call(s, "GET", "/requests/unbekannt", token);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");

    // The envelope carries the remote reference, not the id.
    const auto envelope = json::parse(query_rows(s, "SELECT envelope_json FROM outbox WHERE envelope_json LIKE '%" +
                                                        first.at("remote_ref").get<std::string>() + "%'")
                                          .at(0));
    // The envelope was searched for by remote_ref, and at(0) throws if none contains it, so
    // reaching this line already proves that the reference travels.
    EXPECT_EQ(envelope.at("kind"), "request_new");
    EXPECT_EQ(envelope.at("quantity"), -3);
    EXPECT_EQ(envelope.at("created_by_email"), "team@pflege.example");
    EXPECT_EQ(envelope.at("batch_general_note"), nullptr);
    EXPECT_NE(first.at("remote_ref"), follow_id);

    // A care service may not set a status, whatever the id.
    for (const std::string& id : {follow_id, std::string("unbekannt")}) {
        // The role is checked before the request is looked up: the unknown id gets the same 403 as
        // the known one, not the 404 that other routes answer.
        r = call(s, "PUT", "/requests/" + id + "/status", token, R"({"status":"in_progress"})");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(error_of(r), "diese Aktion ist ausschließlich Praxen vorbehalten");
    }

    // Receipt: "completed" even twice, one history row and envelope each.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(call(s, "POST", "/requests/" + ids[0] + "/confirm-received", kollege).status, 200);
    // The history is oldest first. The second confirmation is not swallowed as a repeat: it
    // records a change from "completed" to "completed", which is why its old_status differs from
    // the first row's.
    const auto history = json::parse(call(s, "GET", "/requests/" + ids[0] + "/history", token).body);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].at("old_status"), "received");
    EXPECT_EQ(history[1].at("old_status"), "completed");
    EXPECT_EQ(history[1].at("comment"), nullptr);
    EXPECT_EQ(history[0].size(), 6u);
    // An unknown request has an empty history rather than an error, while confirming its receipt
    // answers 404.
    EXPECT_EQ(call(s, "GET", "/requests/unbekannt/history", token).body, "[]");
    EXPECT_EQ(call(s, "POST", "/requests/unbekannt/confirm-received", token).status, 404);

    // Deletion: administrators only, 404 for an unknown id, the partner told.
    r = call(s, "DELETE", "/requests/" + ids[1], kollege);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Administratoren dürfen Bestellungen löschen");
    EXPECT_EQ(call(s, "DELETE", "/requests/unbekannt", token).status, 404);
    ASSERT_EQ(call(s, "DELETE", "/requests/" + ids[1], token).status, 200);
    // A deleted request is gone for reading too, even for the administrator who deleted it.
    EXPECT_EQ(call(s, "GET", "/requests/" + ids[1], token).status, 404);

    // Five creations, two confirmations of the same order, one deletion. The refused status
    // changes and the plain user's refused deletion queued nothing, or the sequence would be
    // longer.
    EXPECT_EQ(outbox_kinds(s), (std::vector<std::string>{"request_new", "request_new", "request_new", "request_new",
                                                          "request_new", "received_confirmation",
                                                          "received_confirmation", "request_deleted"}));
    // The audit log mirrors the outbox step by step. Sorting by seq gives the order of writing
    // without relying on timestamps.
    EXPECT_EQ(query_rows(s, "SELECT action FROM audit_log WHERE target_type = 'request' ORDER BY seq"),
              (std::vector<std::string>{"request.create", "request.create", "request.create", "request.create",
                                        "request.create", "request.confirm_received", "request.confirm_received",
                                        "request.delete"}));
}

// The counterpart of the care service's view: here the organisation is the practice, so it may set
// statuses, and the request it works on has the direction "incoming".
TEST(OrdersRoutes, APracticeSetsStatusesAndUnknownValuesChangeNothing) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "praxis", "Praxis Dr. Adler");
    const std::string pflege = add_partner(s, token, "Pflege Sonne", "service_provider");
    json incoming = order(pflege, "aids");
    incoming["direction"] = "incoming";
    const std::string id = create(s, token, incoming);

    // The status text is checked before the request is looked up, and letter case counts: "Issued"
    // gives 400 for the existing and the unknown id alike. With the valid "issued" the unknown id
    // gets as far as the lookup and gives 404.
    for (const std::string& target : {id, std::string("unbekannt")}) {
        const auto r = call(s, "PUT", "/requests/" + target + "/status", token, R"({"status":"Issued"})");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), "unzulässiger Statuswert");
    }
    EXPECT_EQ(call(s, "PUT", "/requests/unbekannt/status", token, R"({"status":"issued"})").status, 404);
    ASSERT_EQ(call(s, "PUT", "/requests/" + id + "/status", token, R"({"status":"in_progress","comment":"läuft"})").status,
              200);
    // The body may also be an array, whose values are taken by position: the first is the status,
    // and the missing second leaves the comment null. Setting the status the request already has
    // succeeds.
    ASSERT_EQ(call(s, "PUT", "/requests/" + id + "/status", token, R"(["in_progress"])").status, 200);
    const auto history = json::parse(call(s, "GET", "/requests/" + id + "/history", token).body);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].at("comment"), "läuft");
    // The repeated status still got its own row, with "in_progress" as the old value.
    EXPECT_EQ(history[1].at("old_status"), "in_progress");
    // In SQL, joining a text with NULL gives NULL, so coalesce puts a "-" in place of a missing
    // comment; otherwise the kind would disappear with it.
    EXPECT_EQ(query_rows(s, "SELECT json_extract(envelope_json, '$.kind') || ' ' || "
                            "coalesce(json_extract(envelope_json, '$.comment'), '-') FROM outbox ORDER BY created_at, rowid"),
              (std::vector<std::string>{"request_new -", "status_change läuft", "status_change -"}));
}

// A practice's announced deadline refuses orders by the Berlin calendar day;
// its limit counts every open outgoing order, "partially_approved" included.
TEST(OrdersRoutes, PartnerDeadlineFollowsBerlinMidnightAndTheLimitCountsOpenOrders) {
    TempDir dir;
    // The file does not exist yet when the server starts with this path. The loop below writes it
    // and rewrites it while the server runs.
    const auto clock = dir.path() / "clock";
    std::string praxis;
    {
        // This first run creates the databases and the partner, then ends, so that the test can
        // write rows directly while no server has the files open.
        ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
        set_up(s, "service_provider", "Pflegedienst Sonnenschein");
        praxis = add_partner(s, login_token(s), "Praxis Adler", "praxis");
        ASSERT_EQ(s.stop(), 0);
    }
    {
        // The data database needs the key kept in the keystore next to it. The block ends the
        // connection's lifetime before the next server starts on the same files.
        const veltrano::DataKey key = data_key_of(dir.path() / "keystore.db");
        auto conn = ks::open_data_db(dir.path() / "data.db", key);
        ASSERT_TRUE(conn);
        // With 0 days in annahmeschluss_tage_vorher the last day itself is already closed: the
        // cases are refused on 30 June and 31 December and accepted once the next day has begun in
        // Berlin.
        ASSERT_TRUE(conn->execute("INSERT INTO partner_deadline_settings (partner_id, annahmeschluss_tage_vorher, "
                                  "vorwarnung_tage_vorher, notfall_ausnahme_erlaubt, received_at) "
                                  "VALUES (?1, 0, 3, 1, '2025-01-01T00:00:00+00:00')",
                                  {praxis}));
    }
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()},
                                    {"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()}});
    // Berlin is two hours ahead of UTC in June and one in December. So 21:30Z on 30 June is 23:30
    // the same day and refused, while 22:30Z is 00:30 on 1 July and accepted. In December 22:30Z
    // is still 23:30, and it takes 23:30Z to pass midnight. An urgent order gets through before
    // midnight. An empty error means that no message is compared.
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
        {"2025-12-31T23:30:00Z", "", 200, ""},
    };
    for (const auto& c : cases) {
        // The clock has to move before the login, so that the session starts at the new time.
        write_clock(clock, c.at);
        // A fresh session at each moved time, since an hour's jump ends an idle one.
        const std::string token = login_token(s);
        json body = order(praxis, "aids");
        body["urgency"] = c.urgency;
        const auto r = call(s, "POST", "/requests", token, body.dump());
        EXPECT_EQ(r.status, c.status) << c.at << " " << r.body;
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(r), c.error) << c.at;
        }
    }
    // Of the five cases three were accepted; the two refused with 423 stored nothing.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM requests"), (std::vector<std::string>{"3"}));

    // Limit of 4: three open orders, one of them partially approved, leave room for one.
    ASSERT_EQ(s.stop(), 0);
    {
        auto conn = ks::open_data_db(dir.path() / "data.db", data_key_of(dir.path() / "keystore.db"));
        ASSERT_TRUE(conn);
        // The limit is written directly, like the deadline before it, while no server is running.
        ASSERT_TRUE(conn->execute("INSERT INTO partner_request_limits (partner_id, max_open_requests, updated_at) "
                                  "VALUES (?1, 4, '2025-01-01T00:00:00+00:00')",
                                  {praxis}));
        // Changes the first stored order. If this status did not count as open, two open orders
        // would remain and the second new order below would be accepted as well.
        ASSERT_TRUE(conn->execute("UPDATE requests SET status = 'partially_approved' WHERE rowid = 1"));
        // The next server runs on the real clock, so a deadline left in place would make the
        // result depend on the day the test is run.
        ASSERT_TRUE(conn->execute("DELETE FROM partner_deadline_settings"));
    }
    ServerProcess again(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string t2 = login_token(again);
    // This is the fourth open order and just fits. The next one would be the fifth and is refused
    // with a plain 400, not the 423 of the deadline.
    EXPECT_EQ(call(again, "POST", "/requests", t2, order(praxis, "aids").dump()).status, 200);
    const auto refused = call(again, "POST", "/requests", t2, order(praxis, "aids").dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused),
              "Die Arztpraxis erlaubt aktuell maximal 4 offene Bestellungen. Bitte warten Sie, bis bestehende "
              "Bestellungen bearbeitet wurden.");
    // The limit holds for outgoing orders: with four of them open, an incoming one is still
    // accepted.
    json incoming = order(praxis, "aids");
    incoming["direction"] = "incoming";
    EXPECT_EQ(call(again, "POST", "/requests", t2, incoming.dump()).status, 200);
    // Three from the deadline cases, one within the limit, one incoming.
    EXPECT_EQ(query_rows(again, "SELECT COUNT(*) FROM requests"), (std::vector<std::string>{"5"}));
}

// An order stands only with its envelope: when the outbox refuses it, the
// route answers the error and nothing of the order stays.
TEST(OrdersRoutes, AnOrderIsNotStoredWhenItsEnvelopeCannotBeQueued) {
    TempDir dir;
    // Declared outside the block because the partner's id is needed again after the restart.
    std::string praxis;
    {
        ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
        praxis = add_partner(s, set_up(s, "service_provider", "Pflegedienst Sonnenschein"), "Praxis Adler", "praxis");
        ASSERT_EQ(s.stop(), 0);
    }
    {
        auto conn = ks::open_data_db(dir.path() / "data.db", data_key_of(dir.path() / "keystore.db"));
        ASSERT_TRUE(conn);
        // The trigger makes each insert into the outbox fail with this text, while the tables for
        // orders and the audit log still accept rows. That leaves a half-stored order possible
        // unless the route undoes its earlier writes.
        ASSERT_TRUE(conn->execute_script("CREATE TRIGGER outbox_voll BEFORE INSERT ON outbox "
                                         "BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END"));
    }
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = login_token(s);
    const auto r = call(s, "POST", "/requests", token, order(praxis, "aids").dump());
    EXPECT_EQ(r.status, 500);
    // The trigger's text comes back to the caller behind the general prefix for database errors.
    EXPECT_EQ(error_of(r), "Datenbankfehler: Datenträger voll");
    // One row with two counts: neither the order nor its audit entry remains, so they share the
    // fate of the envelope.
    EXPECT_EQ(query_rows(s, "SELECT (SELECT COUNT(*) FROM requests) || ' ' || "
                            "(SELECT COUNT(*) FROM audit_log WHERE action = 'request.create')"),
              (std::vector<std::string>{"0 0"}));
}

TEST(OrdersRoutes, ArchivePagesSearchStatisticsAndBatchNotes) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    // A second practice without orders, so that the search for partners has two hits to sort.
    add_partner(s, token, "Praxis Zander", "praxis");

    // The note is set before the batch's requests and travels in their envelopes.
    auto r = call(s, "POST", "/requests/batch-note", token, R"(["b-1","Bitte bis Freitag"])");
    // The array body is read by position, batch id first and note second, like the named form used
    // below.
    ASSERT_EQ(r.status, 200) << r.body;
    // A null note is refused, while an empty one is accepted further down and read back as empty.
    EXPECT_EQ(call(s, "POST", "/requests/batch-note", token, R"({"batch_id":"b-1","general_note":null})").status, 400);
    EXPECT_EQ(call(s, "GET", "/requests/batch-note/b-1", token).body, R"({"general_note":"Bitte bis Freitag"})");
    // Here "history" is taken as a batch id and not as the history of a request called
    // "batch-note". A batch nobody has described answers with a null note instead of 404.
    EXPECT_EQ(call(s, "GET", "/requests/batch-note/history", token).body, R"({"general_note":null})");

    std::vector<std::string> ids;
    // Two of the five names, Anna and Anneliese, contain "ann"; the searches below count on
    // exactly these.
    for (const char* name : {"Anna", "Bernd", "Anneliese", "Carl", "Dora"}) {
        json body = order(praxis, "aids", name);
        body["batch_id"] = "b-1";
        ids.push_back(create(s, token, body));
    }
    // DISTINCT leaves a single row only if the five envelopes agree, so one value stands for them
    // together.
    EXPECT_EQ(query_rows(s, "SELECT DISTINCT json_extract(envelope_json, '$.batch_general_note') FROM outbox"),
              (std::vector<std::string>{"Bitte bis Freitag"}));
    ASSERT_EQ(call(s, "POST", "/requests/batch-note", token, R"({"batch_id":"b-1","general_note":""})").status, 200);
    EXPECT_EQ(call(s, "GET", "/requests/batch-note/b-1", token).body, R"({"general_note":""})");
    // Setting the note again changed the existing batch row; a second row would make this result
    // two entries long.
    EXPECT_EQ(query_rows(s, "SELECT created_by FROM request_batches"), (std::vector<std::string>{kAdminEmail}));

    // Four finished requests archived at once; the fifth stays in the list.
    ASSERT_EQ(call(s, "PUT", "/archive-settings", token, R"({"archive_delay_hours":0})").status, 200);
    // Anna to Carl are completed and, with a delay of 0 hours, due for the archive at once. Dora
    // stays open and is the one request left in the list.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(call(s, "POST", "/requests/" + ids[i] + "/confirm-received", token).status, 200);
    ASSERT_EQ(call(s, "POST", "/archive-now", token).status, 200);
    EXPECT_EQ(json::parse(call(s, "GET", "/requests", token).body).size(), 1u);

    // With four archived requests and a limit of 3 the first page holds Carl, Anneliese and Bernd,
    // newest first, and Anna is left for the second.
    auto page = json::parse(call(s, "GET", "/requests/archive?limit=3", token).body);
    ASSERT_EQ(page.at("items").size(), 3u);
    EXPECT_EQ(page.at("items")[0].at("id"), ids[3]);
    // The same 40 keys as the single request, so attachment_count is missing here too.
    EXPECT_EQ(page.at("items")[0].size(), 40u);
    const auto cursor = page.at("next_cursor");
    // The cursor names the last item of the page by time and id, and the next page continues
    // behind it. The id keeps the position clear when several requests share a timestamp.
    EXPECT_EQ(cursor.dump(), json({{"created_at", page.at("items")[2].at("created_at")},
                                   {"id", page.at("items")[2].at("id")}})
                                 .dump());
    page = json::parse(call(s, "GET",
                            "/requests/archive?limit=3&cursor_id=" + cursor.at("id").get<std::string>() +
                                "&cursor_created_at=" + cursor.at("created_at").get<std::string>(),
                            token)
                           .body);
    // The remaining item, with a null cursor to mark the end.
    ASSERT_EQ(page.at("items").size(), 1u);
    EXPECT_EQ(page.at("items")[0].at("id"), ids[0]);
    EXPECT_EQ(page.at("next_cursor"), nullptr);
    // A cursor needs both of its parts. With the id alone it is ignored and the first page comes
    // again.
    EXPECT_EQ(json::parse(call(s, "GET", "/requests/archive?limit=3&cursor_id=x", token).body).at("items").size(), 3u);
    // The search ignores case and finds Anna and Anneliese. A negative limit is neither refused
    // nor treated as zero, while one that is not a number gives 400.
    EXPECT_EQ(json::parse(call(s, "GET", "/requests/archive?q=ANN&limit=-4", token).body).at("items").size(), 2u);
    EXPECT_EQ(call(s, "GET", "/requests/archive?limit=x", token).status, 400);

    // Search: short texts touch nothing; names in any case; partners by name.
    EXPECT_EQ(call(s, "GET", "/search?q=%20a%20", token).body, R"({"partners":[],"patients":[],"requests":[]})");
    // Surrounding blanks are cut off before the length is judged: " a " shrinks to one character
    // and is too short, " ANN" is searched as three.
    const auto found = json::parse(call(s, "GET", "/search?q=%20ANN", token).body);
    EXPECT_EQ(found.at("requests").size(), 2u);
    ASSERT_EQ(found.at("patients").size(), 2u);
    // Anneliese stands before Anna, so the patients are not sorted alphabetically; hers is the
    // later order. Her one request counts although it is archived, and open_count is 0 because it
    // was completed.
    EXPECT_EQ(found.at("patients")[0].dump(),
              R"({"dob":"1940-02-03","first_name":"Anneliese","last_name":"Muster","open_count":0,"request_count":1})");
    EXPECT_TRUE(found.at("partners").empty());
    const auto partners = json::parse(call(s, "GET", "/search?q=praxis", token).body).at("partners");
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0].at("name"), "Praxis Adler");
    EXPECT_EQ(partners[0].size(), 3u);

    // Period statistics over everything, and over nothing.
    const auto stats = json::parse(call(s, "GET", "/stats/period?von=2000-01-01&bis=9999-12-31", token).body);
    // Archived requests still count: four completed and one open make five.
    EXPECT_EQ(stats.at("total"), 5);
    EXPECT_EQ(stats.at("completed"), 4);
    EXPECT_EQ(stats.at("open"), 1);
    EXPECT_EQ(stats.at("by_type").dump(), R"([{"count":5,"request_type":"aids"}])");
    // A period without requests gives zeros and an empty list, while leaving out its end is an
    // error.
    EXPECT_EQ(call(s, "GET", "/stats/period?von=2000-01-01&bis=2000-01-02", token).body,
              R"({"by_type":[],"completed":0,"info_requested":0,"open":0,"total":0})");
    EXPECT_EQ(call(s, "GET", "/stats/period?von=2000-01-01", token).status, 400);
}

namespace {

// Builds the hex text of a file with the given number of bytes: the PDF signature, then filler up
// to the size. Each byte takes two digits, so size 5 gives the eight digits of the signature and
// one pair more. Sizes below 4 still give the whole signature. Upper and lower case differ in the
// filler alone.
std::string pdf_hex(std::size_t size, bool upper = false) {
    std::string hex = upper ? "25504446" : "25504446";  // "%PDF"
    hex.reserve(size * 2);
    while (hex.size() < size * 2) hex += upper ? "AB" : "ab";
    return hex;
}

}  // namespace

TEST(OrdersRoutes, PrescriptionDocumentIssuesEveryListedRequestWithItsFile) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "praxis", "Praxis Dr. Adler");
    const std::string pflege = add_partner(s, token, "Pflege Sonne", "service_provider");
    json incoming = order(pflege, "prescription");
    incoming["direction"] = "incoming";
    const std::string a = create(s, token, incoming);
    const std::string b = create(s, token, incoming);
    // Remembers how many envelopes the two creations queued, so that later checks can tell whether
    // anything was added.
    const std::size_t queued = outbox_kinds(s).size();

    // Each case breaks a rule, and some show which check comes first: with both an empty request
    // list and broken hex, the list is reported. An empty file named r.pdf is refused as a type,
    // so the name does not decide. 15,728,641 bytes is one more than 15 MiB. json::array() is
    // spelled out because empty braces would become null.
    struct Bad {
        json body;
        int status;
        std::string error;
    } bad[] = {
        {{{"file_name", "r.pdf"}, {"file_hex", "zz"}, {"request_ids", json::array()}}, 400,
         "mindestens eine Anfrage muss zugeordnet werden"},
        {{{"file_name", "r.pdf"}, {"file_hex", "255"}, {"request_ids", {a}}}, 400, "ungültige Datei-Hex"},
        {{{"file_name", "r.gif"}, {"file_hex", "47494638396101"}, {"request_ids", {a}}}, 415,
         "nur PDF, JPG oder PNG sind erlaubt"},
        {{{"file_name", "r.pdf"}, {"file_hex", ""}, {"request_ids", {a}}}, 415, "nur PDF, JPG oder PNG sind erlaubt"},
        {{{"file_name", "r.pdf"}, {"file_hex", pdf_hex(15'728'641)}, {"request_ids", {a}}}, 413,
         "Datei ist größer als 15 MB"},
        {{{"file_name", "r.pdf"}, {"file_hex", "25504446"}, {"request_ids", {a, "unbekannt"}}}, 404,
         "Datensatz nicht gefunden"},
    };
    for (const auto& c : bad) {
        const auto r = call(s, "POST", "/requests/rezept-dokument", token, c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.error;
        EXPECT_EQ(error_of(r), c.error);
    }
    // The last case listed a known request beside an unknown one. No file and no status change
    // were stored, so the known request was not handled on its own.
    EXPECT_EQ(query_rows(s, "SELECT (SELECT COUNT(*) FROM request_attachments) || ' ' || "
                            "(SELECT COUNT(*) FROM status_history)"),
              (std::vector<std::string>{"0 0"}));
    EXPECT_EQ(outbox_kinds(s).size(), queued);

    // Exactly 15 MiB passes, with upper-case digits that travel in lower case.
    const std::string big = pdf_hex(15'728'640, true);
    auto r = call(s, "POST", "/requests/rezept-dokument", token,
                  json{{"file_name", "rezept.pdf"}, {"file_hex", big}, {"request_ids", {a, b}}}.dump());
    // The file's 31,457,280 hex digits stay below the 32 MiB allowed for a whole body. On failure
    // just the start of the answer is printed.
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    const std::string attachment = json::parse(r.body).at("id");
    for (const auto& id : {a, b}) {
        const auto item = json::parse(call(s, "GET", "/requests/" + id, token).body);
        EXPECT_EQ(item.at("status"), "issued");
        const auto files = json::parse(call(s, "GET", "/requests/" + id + "/attachments", token).body);
        ASSERT_EQ(files.size(), 1u);
        // Both requests list the same attachment id, the one the upload returned.
        EXPECT_EQ(files[0].at("id"), attachment);
        // The size is that of the decoded file, half the number of hex digits.
        EXPECT_EQ(files[0].at("size_bytes"), 15'728'640);
        EXPECT_EQ(files[0].at("mime_type"), "application/pdf");
    }
    auto kinds = outbox_kinds(s);
    // Drops the envelopes from before the upload, leaving what the document itself queued.
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<long>(queued));
    // The requests are handled one after the other, each sending its new status before its file.
    EXPECT_EQ(kinds, (std::vector<std::string>{"status_change", "request_attachment_upsert", "status_change",
                                               "request_attachment_upsert"}));
    // The wanted text is put together from the first 64 digits in lower case and the envelope's
    // own remainder, which keeps 31 million digits out of the statement. SQL counts from 1, so the
    // remainder starts at 65. Two rows match, one envelope for each request.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM outbox WHERE json_extract(envelope_json, '$.file_hex') = lower('" +
                                big.substr(0, 64) + "') || substr(json_extract(envelope_json, '$.file_hex'), 65)"),
              (std::vector<std::string>{"2"}));
    // Fetched through the second request, to show that the shared file can be reached from there
    // as well. The body is the raw file, no longer hex.
    const auto download = call(s, "GET", "/requests/" + b + "/attachments/" + attachment, token);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.body.size(), 15'728'640u);
    EXPECT_EQ(download.header("content-type"), std::optional<std::string>("application/pdf"));

    // A care service may not upload prescription documents.
    TempDir other;
    // The role belongs to the whole organisation, so testing the other one takes a second server
    // with its own directory.
    ServerProcess p(other.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string t2 = set_up(p, "service_provider", "Pflege Sonne");
    r = call(p, "POST", "/requests/rezept-dokument", t2,
             json{{"file_name", "r.pdf"}, {"file_hex", "25504446"}, {"request_ids", {"x"}}}.dump());
    // The listed request does not exist, yet the answer is 403 and not 404: the role is checked
    // first.
    EXPECT_EQ(r.status, 403);
}

TEST(OrdersRoutes, AttachmentsUploadListAndDownloadUnderSafeNames) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    const std::string id = create(s, token, order(praxis, "aids"));

    // The hex is broken as well, but the missing request is reported first.
    EXPECT_EQ(call(s, "POST", "/requests/unbekannt/attachments", token,
                   json{{"file_name", "x"}, {"file_hex", "zz"}}.dump())
                  .status,
              404);
    // Two bytes are not enough to recognise a JPEG; the upload below adds the third, FF, and
    // passes.
    EXPECT_EQ(call(s, "POST", "/requests/" + id + "/attachments", token,
                   json{{"file_name", "x"}, {"file_hex", "ffd8"}}.dump())
                  .status,
              415);
    // This name holds what would disturb a header: quotes and a backslash that break the quoted
    // value, and a line break followed by text in the form of another header.
    const std::string name = "Befund \"neu\"\\\r\nX-Evil: 1.jpg";
    auto r = call(s, "POST", "/requests/" + id + "/attachments", token,
                  json{{"file_name", name}, {"file_hex", "FFD8FF"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string attachment = json::parse(r.body).at("id");
    const auto files = json::parse(call(s, "GET", "/requests/" + id + "/attachments", token).body);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 6u);
    // The list returns the name as it was uploaded. It is changed just for the download header.
    EXPECT_EQ(files[0].at("file_name"), name);
    EXPECT_EQ(call(s, "GET", "/requests/unbekannt/attachments", token).body, "[]");

    r = call(s, "GET", "/requests/" + id + "/attachments/" + attachment, token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string("\xFF\xD8\xFF"));
    // Quotes, backslash, carriage return and line feed are removed and the rest is joined, so the
    // text behind the line break becomes part of the file name.
    EXPECT_EQ(r.header("content-disposition"), std::optional<std::string>("attachment; filename=\"Befund neuX-Evil: 1.jpg\""));
    EXPECT_FALSE(r.header("x-evil"));
    EXPECT_EQ(call(s, "GET", "/requests/" + id + "/attachments/unbekannt", token).status, 404);

    // A body above 32 MiB never reaches the route.
    r = call(s, "POST", "/requests/" + id + "/attachments", token,
             json{{"file_name", "gross.pdf"}, {"file_hex", pdf_hex(16 * 1024 * 1024 + 8)}}.dump());
    // The hex alone has 33,554,448 digits, 16 more than 32 MiB, so the body is too large even
    // before the JSON around it.
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM request_attachments"), (std::vector<std::string>{"1"}));
    // The log keeps the name unchanged, line break included. The failed uploads and the failed
    // download left no entry.
    EXPECT_EQ(query_rows(s, "SELECT action || ' ' || detail FROM audit_log WHERE action LIKE 'request.attachment%' "
                            "ORDER BY seq"),
              (std::vector<std::string>{"request.attachment_upload " + name, "request.attachment_download " + name}));
    EXPECT_EQ(outbox_kinds(s), (std::vector<std::string>{"request_new", "request_attachment_upsert"}));
}

TEST(OrdersRoutes, DraftsAreSharedFavouritesArePersonalAndTheCatalogSuggests) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string kollege = add_plain_user(s, token, "team@pflege.example");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");

    // Drafts: another user saves one, the creator stays; unknown ids get fresh ones.
    auto r = call(s, "POST", "/drafts", token, R"({"partner_id":"p","content_json":"{\"a\":1}"})");
    // content_json is a text that contains JSON, not nested JSON, which is why the same content
    // sent as an object is refused below.
    ASSERT_EQ(r.status, 200);
    const std::string draft = json::parse(r.body).at("id");
    EXPECT_EQ(call(s, "POST", "/drafts", token, R"({"partner_id":"p","content_json":{"a":1}})").status, 400);
    // Saving with a known id replaces partner and content and keeps the id. The text is not
    // checked for being JSON.
    r = call(s, "POST", "/drafts", kollege, json{{"id", draft}, {"partner_id", "q"}, {"content_json", "kein json"}}.dump());
    EXPECT_EQ(json::parse(r.body).at("id"), draft);
    r = call(s, "POST", "/drafts", kollege, R"({"id":"weg","partner_id":"q","content_json":"[]"})");
    const std::string fresh = json::parse(r.body).at("id");
    // An unknown id is not adopted: the draft is stored under a new one, and the caller has to use
    // the id from the answer.
    EXPECT_NE(fresh, "weg");
    const auto drafts = json::parse(call(s, "GET", "/drafts", token).body);
    ASSERT_EQ(drafts.size(), 2u);
    // The draft saved last comes first. The other one shows the colleague's content but still its
    // first author, the administrator.
    EXPECT_EQ(drafts[0].at("id"), fresh);
    EXPECT_EQ(drafts[1].at("created_by"), kAdminEmail);
    EXPECT_EQ(drafts[1].at("content_json"), "kein json");
    const std::string raw = call(s, "GET", "/drafts", token).body;
    // Drafts start with "id" instead of following byte order as requests do. Only the raw body
    // shows this, since parsing sorts the keys.
    EXPECT_EQ(raw.find(R"({"id":")"), 1u);
    EXPECT_NE(raw.find(R"(","partner_id":"q","content_json":"kein json","created_by":")"), std::string::npos);
    // Shared also means that a plain user may delete a draft the administrator created.
    EXPECT_EQ(call(s, "DELETE", "/drafts/" + draft, kollege).body, R"({"ok":true})");
    r = call(s, "DELETE", "/drafts/" + draft, kollege);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");

    // The catalog: 73 built-in items, an own one sorted in, keys in byte order.
    auto catalog = json::parse(call(s, "GET", "/catalog", token).body);
    EXPECT_EQ(catalog.size(), 73u);
    EXPECT_EQ(catalog[0].size(), 10u);
    EXPECT_EQ(catalog[0].at("quelle"), "beispiel");
    EXPECT_EQ(catalog[0].at("ist_organisationsspezifisch"), false);
    r = call(s, "POST", "/catalog", token, R"({"kategorie":"wundversorgung","name":"Aaa-Binde","varianten":"[\"8 cm\"]"})");
    ASSERT_EQ(r.status, 200);
    const std::string own = json::parse(r.body).at("id");
    // The variants are passed as a text holding a JSON array; a real array is refused.
    EXPECT_EQ(call(s, "POST", "/catalog", token, R"({"kategorie":"x","name":"y","varianten":["a"]})").status, 400);
    const std::string listed = call(s, "GET", "/catalog", token).body;
    catalog = json::parse(listed);
    ASSERT_EQ(catalog.size(), 74u);
    // Compared as raw text to fix the order of the keys and the variants staying an escaped
    // string. An item of the organisation's own is marked "manuell", the first built-in one
    // "beispiel".
    EXPECT_NE(listed.find(R"({"darreichungsform":null,"handelsnamen":null,"id":")" + own +
                          R"(","ist_organisationsspezifisch":true,"kategorie":"wundversorgung","name":"Aaa-Binde",)"
                          R"("quelle":"manuell","unterkategorie":null,"varianten":"[\"8 cm\"]","wirkstoff":null})"),
              std::string::npos);
    const std::string item_a = catalog[0].at("id"), item_b = catalog[1].at("id");

    // Favourites belong to one login; an unknown item is refused.
    ASSERT_EQ(call(s, "POST", "/me/favoriten", kollege, json{{"catalog_item_id", item_a}}.dump()).status, 200);
    ASSERT_EQ(call(s, "POST", "/me/favoriten", kollege, json{{"catalog_item_id", item_b}}.dump()).status, 200);
    // Adding an item a second time succeeds without a duplicate and without moving it up: the
    // newest comes first, and item_b still stands before item_a.
    ASSERT_EQ(call(s, "POST", "/me/favoriten", kollege, json{{"catalog_item_id", item_a}}.dump()).status, 200);
    r = call(s, "POST", "/me/favoriten", kollege, R"({"catalog_item_id":"kein-artikel"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json::parse(call(s, "GET", "/me/favoriten", kollege).body), json({item_b, item_a}));
    EXPECT_EQ(call(s, "GET", "/me/favoriten", token).body, "[]");
    // Removing an item this login never had is answered with ok as well.
    EXPECT_EQ(call(s, "DELETE", "/me/favoriten/" + item_b, token).body, R"({"ok":true})");
    EXPECT_EQ(call(s, "DELETE", "/me/favoriten/" + item_b, kollege).body, R"({"ok":true})");
    EXPECT_EQ(json::parse(call(s, "GET", "/me/favoriten", kollege).body), json({item_a}));
    // The same account logged in with other letter cases keeps its list and acts under its stored address.
    const std::string anders = login_token(s, "Team@Pflege.EXAMPLE", "kollege-123");
    ASSERT_FALSE(anders.empty());
    EXPECT_EQ(json::parse(call(s, "GET", "/me/favoriten", anders).body), json({item_a}));
    EXPECT_EQ(json::parse(call(s, "GET", "/me", anders).body).at("email"), "team@pflege.example");

    // Suggestions from the orders placed.
    for (const auto& item : {item_a, item_a, item_b}) {
        json body = order(praxis, "aids");
        body["catalog_item_id"] = item;
        create(s, kollege, body);
    }
    // Each item appears once, the one ordered last first, although item_a was ordered twice.
    EXPECT_EQ(json::parse(call(s, "GET", "/catalog/zuletzt", kollege).body), json({item_b, item_a}));
    // Limits at the edges: -1 still gives one item, 0 gives none, and the largest 64-bit number
    // works without overflowing.
    EXPECT_EQ(json::parse(call(s, "GET", "/catalog/zuletzt?limit=-1", kollege).body), json({item_b}));
    EXPECT_EQ(call(s, "GET", "/catalog/zuletzt?limit=0", kollege).body, "[]");
    EXPECT_EQ(json::parse(call(s, "GET", "/catalog/zuletzt?limit=9223372036854775807", kollege).body).size(), 2u);
    // These suggestions belong to one login, and the administrator has not ordered anything with
    // an item.
    EXPECT_EQ(call(s, "GET", "/catalog/zuletzt", token).body, "[]");
    // These count orders across logins: the administrator sees item_a with the colleague's two
    // orders. A limit of -1 lets both items through here, unlike the list above.
    EXPECT_EQ(call(s, "GET", "/catalog/praxisfavoriten?limit=1", token).body,
              R"([{"anzahl":2,"catalog_item_id":")" + item_a + R"("}])");
    EXPECT_EQ(json::parse(call(s, "GET", "/catalog/praxisfavoriten?limit=-1", token).body).size(), 2u);
    // What the patient got: each item with the variant its order chose, once, the one ordered last first.
    const std::string for_erika = "/catalog/patient?first_name=Erika&last_name=Muster&dob=1940-02-03";
    // Builds one expected entry. An order that chose no variant appears with null instead of
    // leaving the key out.
    const auto ordered = [](const std::string& item, const json& variant) {
        return json{{"catalog_item_id", item}, {"gewaehlte_variante", variant}};
    };
    EXPECT_EQ(json::parse(call(s, "GET", for_erika, token).body),
              json({ordered(item_b, nullptr), ordered(item_a, nullptr)}));
    for (const char* variant : {"850 mg", "500 mg", "850 mg"}) {
        json body = order(praxis, "aids");
        body["catalog_item_id"] = item_a;
        body["gewaehlte_variante"] = variant;
        create(s, kollege, body);
    }
    // Item and variant together make an entry. "850 mg" was ordered twice, appears once and takes
    // its place from the later order; the earlier orders of item_a without a variant keep an entry
    // of their own at the end.
    EXPECT_EQ(json::parse(call(s, "GET", for_erika, token).body),
              json({ordered(item_a, "850 mg"), ordered(item_a, "500 mg"), ordered(item_b, nullptr),
                    ordered(item_a, nullptr)}));
    // Unlike the search, this route compares the name with its exact letter case.
    EXPECT_EQ(call(s, "GET", "/catalog/patient?first_name=erika&last_name=Muster&dob=1940-02-03", token).body, "[]");
}

TEST(OrdersRoutes, AutomationsOrderOnceAPeriodAsBatchOrDraft) {
    TempDir dir;
    const auto clock = dir.path() / "clock";
    std::string praxis;
    {
        ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
        praxis = add_partner(s, set_up(s, "service_provider", "Pflegedienst Sonnenschein"), "Praxis Adler", "praxis");
        ASSERT_EQ(s.stop(), 0);
    }
    {
        auto conn = ks::open_data_db(dir.path() / "data.db", data_key_of(dir.path() / "keystore.db"));
        ASSERT_TRUE(conn);
        // The automation below names the patient by remote_ref only. The local id "pat-lokal" in
        // the finished draft shows that the patient was found through that reference.
        ASSERT_TRUE(conn->execute("INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, "
                                  "updated_at) VALUES ('pat-lokal', 'pat-ref', 'Erika', 'Muster', '1940-02-03', "
                                  "'2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')"));
    }
    // An offset of zero starts the server at real time; the file is rewritten later to jump ahead.
    std::ofstream(clock) << "0";
    // A maintenance round each second lets the automations run by themselves within the waiting
    // times below.
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()},
                                    {"ORG_MAINTENANCE_INTERVAL_SECS", "1"},
                                    {"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()}});
    std::string token = login_token(s);

    // The items are again JSON inside a text. The first is an object, the second an array read by
    // position, with type and description alone. The mode starts with a capital letter and is
    // therefore refused first.
    json automation{{"patient_first_name", "Erika"}, {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"},
                    {"patient_remote_ref", "pat-ref"}, {"partner_id", praxis}, {"name", "Ramipril monatlich"},
                    {"items_json", R"([{"art":"prescription","beschreibung":"Ramipril 5 mg","menge":"2","notiz":"ä"},)"
                                   R"(["aids","Rollator"]])"},
                    {"intervall_tage", 7}, {"sicherheitsmodus", "Vollautomatisch"}};
    auto r = call(s, "POST", "/automations", token, automation.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "sicherheitsmodus muss 'vollautomatisch' oder 'freigabe_erforderlich' sein");
    // Now the mode is valid and the interval is not; the two values are put right one at a time so
    // that each message is seen.
    automation["sicherheitsmodus"] = "freigabe_erforderlich";
    automation["intervall_tage"] = 0;
    r = call(s, "POST", "/automations", token, automation.dump());
    EXPECT_EQ(error_of(r), "intervall_tage muss mindestens 1 sein");
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM medication_automations"), (std::vector<std::string>{"0"}));

    automation["intervall_tage"] = 7;
    r = call(s, "POST", "/automations", token, automation.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string draft_automation = json::parse(r.body).at("id");
    // The copy differs in three ways: it orders without approval, its interval is the largest
    // 64-bit number of days, and its second item has a type that ordering refuses. The amount "+3"
    // is text with a sign and has to arrive as 3.
    json fully = automation;
    fully["sicherheitsmodus"] = "vollautomatisch";
    fully["intervall_tage"] = 9223372036854775807LL;
    fully["items_json"] = R"([{"art":"aids","beschreibung":"Rollator","menge":"+3"},{"art":"unsinn","beschreibung":"x"}])";
    ASSERT_EQ(call(s, "POST", "/automations", token, fully.dump()).status, 200);
    json broken = automation;
    // An amount given as a number is not caught on saving. It shows when the automation runs,
    // which then skips it and writes a log line.
    broken["items_json"] = R"([{"art":"aids","beschreibung":"x","menge":3}])";
    r = call(s, "POST", "/automations", token, broken.dump());
    const std::string broken_id = json::parse(r.body).at("id");

    ASSERT_TRUE(wait_until(15s, [&] { return json::parse(call(s, "GET", "/drafts", token).body).size() == 1u; }));
    ASSERT_TRUE(wait_until(15s, [&] { return json::parse(call(s, "GET", "/requests", token).body).size() == 1u; }));
    // Time for at least two more rounds at one a second, so an automation that ran again within
    // its period would show up as a second draft.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto drafts = json::parse(call(s, "GET", "/drafts", token).body);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].at("partner_id"), praxis);
    EXPECT_EQ(drafts[0].at("created_by"), kAdminEmail);
    std::string content = drafts[0].at("content_json");
    const auto posten = json::parse(content).at("patienten")[0].at("posten");
    // The ids of the items are new in each run and 36 characters long. Replacing them with a fixed
    // word makes the whole text comparable.
    for (const auto& p : posten) content.replace(content.find(p.at("id").get<std::string>()), 36, "ID");
    // The draft keeps the amount as text, fills what the short second item left out with null, and
    // gives both items the urgency "normal".
    EXPECT_EQ(content,
              R"({"allgemeineNotiz":"Automatische Folgebestellung gemäß Medikamentenplan — bitte prüfen und senden.",)"
              R"("patienten":[{"dob":"1940-02-03","firstName":"Erika","lastName":"Muster","patientId":"pat-lokal",)"
              R"("posten":[{"art":"prescription","beschreibung":"Ramipril 5 mg","catalogItemId":null,)"
              R"("gewaehlteVariante":null,"grund":null,"id":"ID","menge":"2","notiz":"ä","urgency":"normal"},)"
              R"({"art":"aids","beschreibung":"Rollator","catalogItemId":null,"gewaehlteVariante":null,"grund":null,)"
              R"("id":"ID","menge":null,"notiz":null,"urgency":"normal"}],"remoteRef":"pat-ref"}]})");

    // The full automation: the valid item as one batch, the refused one logged, the next run capped.
    const auto orders = json::parse(call(s, "GET", "/requests", token).body);
    // One request came out of two items: the one with the unknown type was left out without
    // stopping the other.
    EXPECT_EQ(orders[0].at("quantity"), 3);
    EXPECT_EQ(orders[0].at("direction"), "outgoing");
    EXPECT_EQ(query_rows(s, "SELECT general_note FROM request_batches WHERE id = '" +
                                orders[0].at("batch_id").get<std::string>() + "'"),
              (std::vector<std::string>{"Automatische Folgebestellung gemäß Medikamentenplan."}));
    // The draft queued nothing; the single envelope belongs to the automatic order.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM outbox"), (std::vector<std::string>{"1"}));
    const std::string log = s.log();
    EXPECT_NE(log.find("Automatische Bestellung (Automation "), std::string::npos);
    EXPECT_NE(log.find("Automation " + broken_id + " hat ungültige items_json, wird übersprungen: "),
              std::string::npos);
    const auto listed = json::parse(call(s, "GET", "/automations", token).body);
    ASSERT_EQ(listed.size(), 3u);
    // Adding that many days would overflow, so the next run stops at the latest time that 64-bit
    // nanoseconds since 1970 can hold. This automation stands last although it was created second.
    EXPECT_EQ(listed[2].at("naechste_ausfuehrung"), "2262-04-11T23:47:16.854775807+00:00");
    EXPECT_FALSE(listed[0].contains("patient_remote_ref"));
    EXPECT_EQ(listed[0].size(), 14u);

    // Seven days later the draft automation runs once more.
    write_clock(clock, veltrano::rfc3339(veltrano::now() + std::chrono::hours(24 * 7) + std::chrono::minutes(1)));
    // The jump of a week ends the old session, so a new login is needed before polling.
    token = login_token(s);
    ASSERT_TRUE(wait_until(15s, [&] { return json::parse(call(s, "GET", "/drafts", token).body).size() == 2u; }));
    // The status is compared with exact letter case, so the capital letter is refused.
    ASSERT_EQ(call(s, "PUT", "/automations/" + draft_automation + "/status", token, R"({"status":"Pausiert"})").status,
              400);
    ASSERT_EQ(call(s, "PUT", "/automations/" + draft_automation + "/status", token, R"({"status":"pausiert"})").status,
              200);
    // The run on demand adds no third draft: the automation is paused, and its new period has just
    // begun.
    EXPECT_EQ(call(s, "POST", "/automations-now", token).body, R"({"ok":true})");
    // Deleting an unknown automation answers ok, whereas an unknown draft gives 404.
    EXPECT_EQ(call(s, "DELETE", "/automations/unbekannt", token).body, R"({"ok":true})");
    EXPECT_EQ(json::parse(call(s, "GET", "/drafts", token).body).size(), 2u);
}
