// The care routes on one real server over HTTPS: home visits with their
// transitions and files, threads and messages, calendar appointments; each
// change with the envelope it queues, each refusal with its text and
// nothing changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/hex.hpp"
#include "keystore/datadb.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace ks = veltrano::keystore;
using ordered = nlohmann::ordered_json;

namespace {

// One running server with one organisation and one partner. Member order matters: `s` is
// initialised from `dir`, and destruction runs in reverse, so the server process goes before its
// data directory does.
struct Server {
    TempDir dir;
    ServerProcess s{dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}}};
    std::string token;
    std::string partner;
    // `type` is the organisation under test, `partner_type` its counterpart. Anything other than
    // "praxis" gets the care service's name. The partner is added with the token from set_up, so
    // the two calls cannot be swapped.
    Server(const std::string& type, const std::string& partner_type) {
        token = set_up(s, type, type == "praxis" ? "Praxis Adler" : "Pflegedienst Sonnenschein");
        partner = add_partner(s, token, "Partner", partner_type);
    }
    HttpResult call(const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = std::nullopt, bool with_token = true) const {
        // The `routes::` prefix is needed because this member hides the free function of the same
        // name. Without a token an empty string is passed, which the 401 checks rely on.
        return routes::call(s, method, path, with_token ? token : "", body);
    }
    json ok(const std::string& method, const std::string& path, const std::optional<std::string>& body = std::nullopt) {
        const auto r = call(method, path, body);
        // A wrong status is reported with the body but does not stop the test. Parsing runs with
        // exceptions off, so an answer that is not JSON yields a discarded value here instead of a
        // throw.
        EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    }
    // Envelopes queued so far, oldest first.
    std::vector<ordered> outbox() const {
        std::vector<ordered> out;
        // Partner and envelope come back as one text per row, split at the first bar. Bars inside
        // the JSON do no harm, but a partner id must not contain one. The order by rowid lets
        // tests take back() as the latest envelope.
        for (const auto& row : query_rows(s, "SELECT partner_id || '|' || envelope_json FROM outbox ORDER BY rowid")) {
            const auto bar = row.find('|');
            EXPECT_EQ(row.substr(0, bar), partner);
            // Parsed as ordered_json so that a later dump() keeps the field order of the stored
            // text; comparisons with literal envelopes depend on it.
            out.push_back(ordered::parse(row.substr(bar + 1)));
        }
        return out;
    }
    // The count is returned as text, so `+` between two counts joins digits and does not add:
    // three empty tables give "000", three threads and an empty outbox give "30".
    std::string count(const std::string& table) const { return query_rows(s, "SELECT COUNT(*) FROM " + table).at(0); }
};

// A complete, valid request. The extra key "unbekannt" rides along in each creation, so the tests
// also hold that an unknown field is ignored.
json visit_body(const std::string& partner) {
    return json{{"partner_id", partner}, {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                {"patient_dob", "1940-02-03"}, {"grund", "Sturz"}, {"prioritaet", "bald"},
                {"zeitraum_typ", "diese_woche"}, {"unbekannt", 1}};
}

std::string pdf_hex(std::size_t size) {
    // `size` is the whole file including the 9 header bytes: pdf_hex(20) is the header plus 11
    // times 'x', written as 40 hex digits. A size under 9 would cut the header off.
    std::string bytes = "%PDF-1.4\n";
    bytes.resize(size, 'x');
    return veltrano::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

TEST(CareRoutes, HomeVisitsAreRequestedNegotiatedAndCancelledWithTheirEnvelopes) {
    Server pflege("service_provider", "praxis");
    EXPECT_EQ(pflege.call("POST", "/hausbesuche", visit_body(pflege.partner).dump(), false).status, 401);

    // Refused before the store (a word outside its set) or by the table (a
    // partner that does not exist): nothing stored, nothing queued.
    const struct {
        const char* key;
        const char* value;
        long status;
        const char* text;
    } refused[] = {{"prioritaet", "sofort", 400, "Unbekannter Wert für „prioritaet“: „sofort“"},
                   {"partner_id", "unbekannt", 500, "Datenbankfehler: "}};
    for (const auto& c : refused) {
        json body = visit_body(pflege.partner);
        // Exactly one field is spoiled per round on a fresh copy, so the refusal can come from
        // that field alone.
        body[c.key] = c.value;
        const auto r = pflege.call("POST", "/hausbesuche", body.dump());
        EXPECT_EQ(r.status, c.status) << c.key;
        // Compared as a prefix, because the database error goes on with text the test does not
        // pin.
        EXPECT_TRUE(error_of(r).starts_with(c.text)) << error_of(r);
    }
    EXPECT_EQ(pflege.count("hausbesuche") + pflege.count("hausbesuch_verlauf") + pflege.count("outbox"), "000");

    json v = pflege.ok("POST", "/hausbesuche", visit_body(pflege.partner).dump());
    const std::string id = v["id"];
    EXPECT_EQ(v["status"], "neu_angefragt");
    EXPECT_EQ(v["direction"], "outgoing");
    EXPECT_EQ(v["created_by"], kAdminEmail);
    EXPECT_EQ(v["created_at"], v["updated_at"]);
    EXPECT_TRUE(v["wiederholung_intervall_tage"].is_null());
    // Pins the number of fields in the answer, so adding or dropping one in the visit's JSON must
    // be matched here.
    EXPECT_EQ(v.size(), 26u);
    auto sent = pflege.outbox();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["kind"], "hausbesuch_new");
    // Both sides know the visit by remote_ref; the local id is not what the envelope is checked
    // against.
    EXPECT_EQ(sent[0]["remote_ref"], v["remote_ref"]);
    EXPECT_TRUE(sent[0]["patient_remote_ref"].is_null());

    const auto detail = pflege.call("GET", "/hausbesuche/" + id);
    // The raw body is compared because parsing into `json` sorts the keys and would hide the order
    // in which the server wrote them.
    EXPECT_TRUE(detail.body.starts_with(R"({"hausbesuch":{"ablehnungsgrund":null,)")) << detail.body;
    const json d = json::parse(detail.body);
    ASSERT_EQ(d["verlauf"].size(), 1u);
    // The timestamp is copied from the answer itself, so its value is not checked. The comparison
    // still demands exactly these four keys and the other three values.
    EXPECT_EQ(d["verlauf"][0], (json{{"akteur", kAdminEmail}, {"aktion", "angefragt"}, {"detail", nullptr},
                                     {"erstellt_am", d["verlauf"][0]["erstellt_am"]}}));
    // The route finds a visit by its local id; the reference shared with the partner is no
    // substitute.
    EXPECT_EQ(pflege.call("GET", "/hausbesuche/" + std::string(v["remote_ref"])).status, 404);
    // An empty partner_id still filters and matches nothing, while `direction` has no effect: the
    // visit is outgoing and is listed under incoming all the same.
    EXPECT_EQ(pflege.ok("GET", "/hausbesuche?partner_id=").size(), 0u);
    EXPECT_EQ(pflege.ok("GET", "/hausbesuche?direction=incoming").size(), 1u);

    // The steps run in order on the same visit, each starting from the state the one before left.
    // A null body means the request is sent without one, as opposed to "{}".
    struct Step {
        const char* route;
        const char* body;
        const char* status;
        const char* envelope;  // the envelope's fields beside kind, message_id, remote_ref, geaendert_von_email
    } steps[] = {
        {"termin-vorschlagen", R"({"termin":"2026-05-04T08:00:00.000Z"})", "termin_vorgeschlagen",
         R"({"status":"termin_vorgeschlagen","vorgeschlagen_von":"pflegedienst","vorgeschlagener_termin":"2026-05-04T08:00:00.000Z","bestaetigter_termin":null,"ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":null})"},
        {"bestaetigen", R"({"kommentar":"passt"})", "bestaetigt",
         R"({"status":"bestaetigt","vorgeschlagen_von":null,"vorgeschlagener_termin":null,"bestaetigter_termin":"2026-05-04T08:00:00.000Z","ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":"passt"})"},
        {"ablehnen", "{}", "abgelehnt",
         R"({"status":"abgelehnt","vorgeschlagen_von":null,"vorgeschlagener_termin":null,"bestaetigter_termin":null,"ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":null})"},
        {"abschliessen", nullptr, "abgeschlossen",
         R"({"status":"abgeschlossen","vorgeschlagen_von":null,"vorgeschlagener_termin":null,"bestaetigter_termin":null,"ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":null})"},
    };
    // Confirming takes no date of its own: the date proposed in step one comes back as
    // bestaetigter_termin in step two, with both proposal fields emptied. The two later envelopes
    // carry null for the confirmed date.
    for (const auto& step : steps) {
        const json after = pflege.ok("POST", "/hausbesuche/" + id + "/" + step.route,
                                     step.body ? std::optional<std::string>(step.body) : std::nullopt);
        EXPECT_EQ(after["status"], step.status) << step.route;
        // The four common fields are checked or skipped first and then erased, which leaves a text
        // that can be compared whole, including field order and explicit nulls. message_id is
        // erased without a check because its value is not known beforehand.
        ordered e = pflege.outbox().back();
        EXPECT_EQ(e["kind"], "hausbesuch_status_change");
        EXPECT_EQ(e["remote_ref"], v["remote_ref"]);
        EXPECT_EQ(e["geaendert_von_email"], kAdminEmail);
        for (const char* k : {"kind", "message_id", "remote_ref", "geaendert_von_email"}) e.erase(k);
        EXPECT_EQ(e.dump(), step.envelope) << step.route;
    }
    json after = pflege.ok("GET", "/hausbesuche/" + id);
    // The stored visit keeps its confirmed date through refusal and completion, although the
    // envelopes of those steps sent null for it.
    EXPECT_EQ(after["hausbesuch"]["bestaetigter_termin"], "2026-05-04T08:00:00.000Z");
    // One entry from the request plus one for each of the four steps.
    EXPECT_EQ(after["verlauf"].size(), 5u);

    // Refusals and unknown ids write nothing.
    const std::string before = pflege.count("hausbesuch_verlauf") + pflege.count("outbox") + pflege.count("audit_log");
    // These two actions belong to the practice. The visit exists and the body holds a question and
    // a comment, so the 403 is down to the organisation's type.
    for (const char* route : {"rueckfrage", "durchfuehren"}) {
        const auto r = pflege.call("POST", "/hausbesuche/" + id + "/" + route, R"({"frage":"x","kommentar":"y"})");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(error_of(r), "diese Aktion ist ausschließlich Praxen vorbehalten");
    }
    for (const char* route : {"termin-vorschlagen", "bestaetigen", "ablehnen", "abschliessen", "stornieren"}) {
        const auto r = pflege.call("POST", std::string("/hausbesuche/unbekannt/") + route, R"({"termin":"x"})");
        EXPECT_EQ(r.status, 404) << route;
        EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");
    }
    EXPECT_EQ(pflege.count("hausbesuch_verlauf") + pflege.count("outbox") + pflege.count("audit_log"), before);

    // The body is not JSON and the route still answers 200, so cancelling must not depend on a
    // readable body. It also works on a visit that is already completed.
    const json cancelled = pflege.ok("POST", "/hausbesuche/" + id + "/stornieren", R"(irgendwas)");
    EXPECT_EQ(cancelled["status"], "storniert");
    EXPECT_EQ(cancelled["bestaetigter_termin"], "2026-05-04T08:00:00.000Z");
    ordered e = pflege.outbox().back();
    EXPECT_EQ(e["kind"], "hausbesuch_storniert");
    e.erase("message_id");
    // Without message_id, just the kind and the reference remain: a cancellation sends no status,
    // dates or notes.
    EXPECT_EQ(e.dump(), R"({"kind":"hausbesuch_storniert","remote_ref":")" + std::string(v["remote_ref"]) + "\"}");

    // The same routes on a practice's server, where requesting and cancelling visits are refused.
    Server praxis("praxis", "service_provider");
    auto r = praxis.call("POST", "/hausbesuche", visit_body(praxis.partner).dump());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Pflegedienste können WGs/Patienten anlegen oder ändern");
    // The id is unknown, yet the answer is 403 and not 404: the organisation's type is checked
    // before the visit is looked up.
    r = praxis.call("POST", "/hausbesuche/unbekannt/stornieren");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(praxis.count("hausbesuche") + praxis.count("outbox"), "00");
}

TEST(CareRoutes, VisitDocumentsAreCheckedStoredForwardedAndDownloaded) {
    Server pflege("service_provider", "praxis");
    const json v = pflege.ok("POST", "/hausbesuche", visit_body(pflege.partner).dump());
    const std::string base = "/hausbesuche/" + std::string(v["id"]) + "/dokumente";
    // The visit's own envelope is already queued, so refusals are measured against this number and
    // not against zero.
    const std::size_t queued = pflege.outbox().size();

    // The cases also fix the order of checks. An unknown visit with broken hex gives 404, so the
    // visit is looked up first. Odd length and foreign characters fail as hex; an empty string is
    // valid hex for zero bytes and fails on the file type instead. "Hallo" is sent as a.pdf and
    // refused, so the content decides, not the name.
    struct Bad {
        std::string path, hex;
        int status;
        const char* error;
    } bad[] = {
        {"/hausbesuche/unbekannt/dokumente", "xyz", 404, "Datensatz nicht gefunden"},
        {base, "abc", 400, "ungültige Datei-Hex"},
        {base, "zz", 400, "ungültige Datei-Hex"},
        {base, "", 415, "nur PDF, JPG oder PNG sind erlaubt"},
        {base, veltrano::hex_lower(std::vector<std::uint8_t>{'H', 'a', 'l', 'l', 'o'}), 415,
         "nur PDF, JPG oder PNG sind erlaubt"},
        {base, pdf_hex(15 * 1024 * 1024 + 1), 413, "Datei ist größer als 15 MB"},
    };
    for (const auto& b : bad) {
        const auto r = pflege.call("POST", b.path, json{{"file_name", "a.pdf"}, {"file_hex", b.hex}}.dump());
        EXPECT_EQ(r.status, b.status) << b.error;
        EXPECT_EQ(error_of(r), b.error);
    }
    // 17 MiB of file are 34 MiB of hex digits in the request. Just the status is pinned for this
    // size, not the text.
    const auto too_big = pflege.call("POST", base, json{{"file_name", "a.pdf"}, {"file_hex", pdf_hex(17 * 1024 * 1024)}}.dump());
    EXPECT_EQ(too_big.status, 413);
    EXPECT_EQ(pflege.count("hausbesuch_dokumente"), "0");
    EXPECT_EQ(pflege.outbox().size(), queued);

    // A file of exactly 15 MiB fits; the name is stored as sent.
    std::string upper = pdf_hex(15 * 1024 * 1024);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Quotes, a line break and a header-like tail in one name, to tell storage from download: JSON
    // returns the name unchanged, the download header must not. The .png ending contradicts the
    // content, and the type still comes out as PDF.
    const std::string name = "Befund \"neu\"\r\nX-Evil: 1.png";
    const json doc = pflege.ok("POST", base, json{{"file_name", name}, {"file_hex", upper}}.dump());
    EXPECT_EQ(doc["mime_type"], "application/pdf");
    EXPECT_EQ(doc["size_bytes"], 15 * 1024 * 1024);
    EXPECT_TRUE(doc["notiz"].is_null());
    EXPECT_EQ(doc["file_name"], name);
    const ordered e = pflege.outbox().back();
    EXPECT_EQ(e["kind"], "hausbesuch_dokument_upsert");
    EXPECT_EQ(e["hausbesuch_remote_ref"], v["remote_ref"]);
    EXPECT_EQ(e["file_hex"], pdf_hex(15 * 1024 * 1024));

    const json small = pflege.ok("POST", base, json{{"file_name", "b.pdf"}, {"file_hex", pdf_hex(20)}, {"notiz", "N"}}.dump());
    const json list = pflege.ok("GET", base);
    ASSERT_EQ(list.size(), 2u);
    // The newer upload comes first.
    EXPECT_EQ(list[0]["id"], small["id"]);
    EXPECT_EQ(list[0].size(), 7u);
    // Listing the documents of an unknown visit gives an empty array with 200, whereas uploading
    // to one gives 404.
    EXPECT_EQ(pflege.ok("GET", "/hausbesuche/unbekannt/dokumente"), json::array());

    // The document exists, but not under this visit: the visit id in the path has to match as
    // well.
    EXPECT_EQ(pflege.call("GET", "/hausbesuche/irgendeiner/dokumente/" + std::string(small["id"])).status, 404);
    const auto download = pflege.call("GET", base + "/" + std::string(small["id"]));
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-type"), "application/pdf");
    EXPECT_EQ(download.body, std::string("%PDF-1.4\n") + std::string(11, 'x'));
    const auto named = pflege.call("GET", base + "/" + std::string(doc["id"]));
    // Quotes, carriage return and line feed are dropped, so `neu"` and `X-Evil` run together. Were
    // the line break kept, the rest of the name would become a header of its own, which the next
    // check rules out.
    EXPECT_EQ(named.header("content-disposition"), "attachment; filename=\"Befund neuX-Evil: 1.png\"");
    EXPECT_EQ(named.header("x-evil"), std::nullopt);
    EXPECT_EQ(pflege.call("GET", base + "/unbekannt").status, 404);
    // Two stored uploads, two audit entries; the refused ones left none.
    EXPECT_EQ(query_rows(pflege.s, "SELECT COUNT(*) FROM audit_log WHERE action = 'hausbesuch.dokument_hochgeladen'"),
              (std::vector<std::string>{"2"}));
}

TEST(CareRoutes, ThreadsOpenOnceForACaseAndMessagesAreTrimmedStoredAndQueued) {
    Server pflege("service_provider", "praxis");
    const json body{{"partner_id", pflege.partner}, {"vorgang_typ", "hausbesuch"}, {"titel", "Besuch Muster"},
                    {"vorgang_id", "hb-1"}, {"vorgang_remote_ref", "ref-hb-1"}};
    const json t = pflege.ok("POST", "/kommunikation/threads/fuer-vorgang", body.dump());
    json other = body;
    other["titel"] = "anders";
    // A thread is found again by its case. The whole first answer comes back, so the new title
    // neither opens a second thread nor renames the first.
    EXPECT_EQ(pflege.ok("POST", "/kommunikation/threads/fuer-vorgang", other.dump()), t);
    json no_case = body;
    no_case.erase("vorgang_id");
    // Without vorgang_id there is nothing to match on, and each call opens a new thread.
    EXPECT_NE(pflege.ok("POST", "/kommunikation/threads/fuer-vorgang", no_case.dump())["id"],
              pflege.ok("POST", "/kommunikation/threads/fuer-vorgang", no_case.dump())["id"]);
    json bad = body;
    bad["vorgang_typ"] = "sonstiges";
    const auto refused = pflege.call("POST", "/kommunikation/threads/fuer-vorgang", bad.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), "Unbekannter Wert für „vorgang_typ“: „sonstiges“");
    // One thread for the case and two without one make 3, and the outbox is empty: opening a
    // thread tells the partner nothing until a message is written.
    EXPECT_EQ(pflege.count("kommunikations_threads") + pflege.count("outbox"), "30");

    const std::string threads_before = pflege.count("kommunikations_threads");
    // The second path names an unknown thread and still gets 400, so the text is checked before
    // the thread is looked up. On the first path, a blank text must not leave an empty thread
    // behind.
    for (const auto& [path, text] : {std::pair<std::string, std::string>{"/kommunikation/threads", " \n\t "},
                                     std::pair<std::string, std::string>{"/kommunikation/threads/unbekannt/nachrichten", "  "}}) {
        const auto r = pflege.call("POST", path, json{{"partner_id", pflege.partner}, {"titel", ""}, {"text", text}}.dump());
        EXPECT_EQ(r.status, 400) << path;
        EXPECT_EQ(error_of(r), "Nachricht darf nicht leer sein");
    }
    EXPECT_EQ(pflege.count("kommunikations_threads"), threads_before);
    EXPECT_EQ(pflege.call("POST", "/kommunikation/threads/unbekannt/nachrichten", R"({"text":"x"})").status, 404);

    const json m = pflege.ok("POST", "/kommunikation/threads/" + std::string(t["id"]) + "/nachrichten",
                             json{{"text", " Hallo\nWelt\n"}}.dump());
    // White space is cut at both ends, while the line break inside stays.
    EXPECT_EQ(m["text"], "Hallo\nWelt");
    // One's own message counts as read from the moment it is sent, which is why the unread count
    // below is 0.
    EXPECT_EQ(m["gelesen_am"], m["gesendet_am"]);
    EXPECT_EQ(m["richtung"], "eigene");
    const ordered e = pflege.outbox().back();
    // The two generated ids are copied from the envelope and so not checked by value; everything
    // else, field order included, is. The patient fields are null because the thread was opened
    // without a patient.
    EXPECT_EQ(e.dump(), ordered({{"kind", "kommunikation_nachricht"}, {"message_id", e["message_id"]},
                                 {"thread_remote_ref", t["remote_ref"]}, {"nachricht_remote_ref", e["nachricht_remote_ref"]},
                                 {"vorgang_typ", "hausbesuch"}, {"vorgang_remote_ref", "ref-hb-1"},
                                 {"patient_first_name", nullptr}, {"patient_last_name", nullptr},
                                 {"patient_dob", nullptr}, {"titel", "Besuch Muster"}, {"text", "Hallo\nWelt"},
                                 {"gesendet_von_email", kAdminEmail}})
                           .dump());

    // This route creates a thread and its first message in one request, and the type falls to
    // "allgemein" as none is given.
    const json general = pflege.ok("POST", "/kommunikation/threads",
                                   json{{"partner_id", pflege.partner}, {"titel", "Allgemein"}, {"text", "Frage"}}.dump());
    EXPECT_EQ(general["vorgang_typ"], "allgemein");
    EXPECT_EQ(general["created_at"], general["updated_at"]);
    const json list = pflege.ok("GET", "/kommunikation/threads?partner_id=" + pflege.partner);
    EXPECT_EQ(list[0]["id"], general["id"]);
    EXPECT_EQ(list[0]["letzte_nachricht"], "Frage");
    EXPECT_EQ(list[0]["ungelesen_anzahl"], 0);
    EXPECT_EQ(pflege.ok("GET", "/kommunikation/threads?partner_id=keiner"), json::array());
    const auto one = pflege.call("GET", "/kommunikation/threads/" + std::string(t["id"]));
    EXPECT_TRUE(one.body.starts_with(R"({"nachrichten":[{"gelesen_am":)")) << one.body;
    EXPECT_EQ(pflege.call("GET", "/kommunikation/threads/unbekannt").status, 404);
}

TEST(CareRoutes, AppointmentsAreCreatedNegotiatedAndGuarded) {
    Server pflege("service_provider", "praxis");
    // Without a partner_id the appointment is private: confirmed at once, with nobody to ask and
    // no envelope. The shared one below starts as a proposal and queues one.
    const json priv = pflege.ok("POST", "/kalender/termine",
                                json{{"titel", "Team"}, {"kategorie", "besprechung"}, {"farbe", "#2563eb"},
                                     {"start", "2026-05-04T08:00:00.000Z"}, {"ende", "2026-05-04T09:00:00.000Z"}}
                                    .dump());
    EXPECT_EQ(priv["status"], "bestaetigt");
    EXPECT_EQ(priv["ersteller_rolle"], "pflegedienst");
    EXPECT_EQ(priv["wiederholung_typ"], "keine");
    EXPECT_EQ(priv["ganztaegig"], false);
    EXPECT_EQ(pflege.outbox().size(), 0u);
    json shared_body{{"partner_id", pflege.partner}, {"titel", "Visite"}, {"kategorie", "hausbesuch"},
                     {"farbe", "#ff0000"}, {"start", "2026-05-05T08:00:00.000Z"}, {"ende", "2026-05-05T09:00:00.000Z"},
                     {"ort", "Zimmer 3"}};
    const json shared = pflege.ok("POST", "/kalender/termine", shared_body.dump());
    EXPECT_EQ(shared["status"], "vorgeschlagen");
    EXPECT_EQ(shared["vorgeschlagen_von"], "pflegedienst");
    ASSERT_EQ(pflege.outbox().size(), 1u);
    EXPECT_EQ(pflege.outbox()[0]["kind"], "kalender_termin_new");
    EXPECT_EQ(pflege.outbox()[0]["remote_ref"], shared["remote_ref"]);
    // A word outside its set is refused with 400, an unknown partner ends in a 500. Neither may
    // store or queue anything for the later counts to hold.
    for (const auto& [key, value, status] : {std::tuple{"kategorie", "urlaub", 400}, std::tuple{"partner_id", "keiner", 500}}) {
        json body = shared_body;
        body[key] = value;
        EXPECT_EQ(pflege.call("POST", "/kalender/termine", body.dump()).status, status) << key;
    }
    const std::string sid = shared["id"], pid = priv["id"];

    // Fields left out of an edit are not treated alike: the place is cleared to null, here and in
    // the envelope, while the start keeps its value.
    const json edited = pflege.ok("POST", "/kalender/termine/" + sid + "/bearbeiten",
                                  R"({"titel":"Visite neu","kategorie":"versichertenkarten","farbe":"#000000"})");
    EXPECT_TRUE(edited["ort"].is_null());
    EXPECT_EQ(edited["start"], shared["start"]);
    EXPECT_EQ(pflege.outbox().back()["kind"], "kalender_termin_aktualisiert");
    EXPECT_TRUE(pflege.outbox().back()["ort"].is_null());

    auto r = pflege.call("POST", "/kalender/termine/" + pid + "/vorschlagen", R"({"start":"a","ende":"b"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "nur bei geteilten Terminen möglich");
    r = pflege.call("DELETE", "/kalender/termine/" + sid);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "geteilte Termine können nur storniert, nicht gelöscht werden");

    // A counter-proposal is kept beside the agreed time; `start` moves from 5 May to 6 May on
    // confirmation, which also empties the proposal fields.
    json after = pflege.ok("POST", "/kalender/termine/" + sid + "/vorschlagen",
                           R"({"start":"2026-05-06T08:00:00.000Z","ende":"2026-05-06T09:00:00.000Z"})");
    EXPECT_EQ(after["vorgeschlagener_start"], "2026-05-06T08:00:00.000Z");
    EXPECT_EQ(after["start"], shared["start"]);
    after = pflege.ok("POST", "/kalender/termine/" + sid + "/bestaetigen");
    EXPECT_EQ(after["status"], "bestaetigt");
    EXPECT_EQ(after["start"], "2026-05-06T08:00:00.000Z");
    EXPECT_TRUE(after["vorgeschlagener_start"].is_null() && after["vorgeschlagen_von"].is_null());
    EXPECT_EQ(pflege.outbox().back()["start"], "2026-05-06T08:00:00.000Z");
    after = pflege.ok("POST", "/kalender/termine/" + sid + "/ablehnen", R"({"grund":"krank"})");
    EXPECT_EQ(after["ablehnungsgrund"], "krank");
    EXPECT_EQ(after["start"], "2026-05-06T08:00:00.000Z");
    const std::size_t before_cancel = pflege.outbox().size();
    // Cancelling again is no error, and the second call queues another envelope, hence the count
    // of two.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pflege.ok("POST", "/kalender/termine/" + sid + "/stornieren")["status"], "storniert");
    EXPECT_EQ(pflege.outbox().size(), before_cancel + 2);
    EXPECT_EQ(pflege.outbox().back()["kind"], "kalender_termin_storniert");
    // The private appointment can be cancelled too, but the outbox does not grow.
    EXPECT_EQ(pflege.ok("POST", "/kalender/termine/" + pid + "/stornieren")["status"], "storniert");
    EXPECT_EQ(pflege.outbox().size(), before_cancel + 2);

    const std::string counts = pflege.count("outbox") + pflege.count("audit_log");
    // One body holds the fields of several routes, so the 404 comes from the unknown id and not
    // from a missing field.
    for (const char* route : {"bearbeiten", "vorschlagen", "bestaetigen", "ablehnen", "stornieren"}) {
        r = pflege.call("POST", std::string("/kalender/termine/unbekannt/") + route,
                        R"({"titel":"x","kategorie":"allgemein","farbe":"x","start":"a","ende":"b"})");
        EXPECT_EQ(r.status, 404) << route;
        EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");
    }
    EXPECT_EQ(pflege.outbox().size() + 0, std::stoul(pflege.count("outbox")));
    EXPECT_EQ(pflege.count("outbox") + pflege.count("audit_log"), counts);

    // Both appointments are cancelled by now and are still listed. The private one on 4 May
    // precedes the shared one, whose start is now 6 May.
    const json listed = pflege.ok("GET", "/kalender/termine?von=2026-05-04T00:00:00.000Z&bis=2026-05-07T00:00:00.000Z");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], pid);
    // A range needs both ends; `von` alone is refused.
    EXPECT_EQ(pflege.call("GET", "/kalender/termine?von=x").status, 400);
    EXPECT_EQ(pflege.ok("DELETE", "/kalender/termine/" + pid), json({{"ok", true}}));
    EXPECT_EQ(pflege.call("GET", "/kalender/termine/" + pid).status, 404);
    EXPECT_EQ(pflege.call("GET", "/kalender/termine?von=a&bis=b", std::nullopt, false).status, 401);
}

// A change stands only with its envelope: when the outbox refuses it, the
// route answers the error and nothing of the change stays.
TEST(CareRoutes, AChangeIsNotStoredWhenItsEnvelopeCannotBeQueued) {
    // Declared outside the blocks because both server runs and the direct database access in
    // between share this directory.
    TempDir dir;
    std::string partner, visit_id;
    {
        ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
        const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
        partner = add_partner(s, token, "Praxis Adler", "praxis");
        const auto r = call(s, "POST", "/hausbesuche", token, visit_body(partner).dump());
        visit_id = json::parse(r.body)["id"];
        // The first server must have ended before the test opens its database file itself.
        ASSERT_EQ(s.stop(), 0);
    }
    {
        auto conn = ks::open_data_db(dir.path() / "data.db", data_key_of(dir.path() / "keystore.db"));
        ASSERT_TRUE(conn);
        // ABORT undoes just the failing insert and leaves the statements before it in the
        // transaction standing. Rolling those back is up to the route, and that is what this test
        // measures.
        ASSERT_TRUE(conn->execute_script("CREATE TRIGGER outbox_voll BEFORE INSERT ON outbox "
                                         "BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END"));
    }
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = login_token(s);
    // The joined statuses are needed besides the counts, since a transition can alter a visit
    // without adding a row. At the start the text is "1 neu_angefragt 1 0 0".
    const auto snapshot = [&] {
        return query_rows(s, "SELECT (SELECT COUNT(*) FROM hausbesuche) || ' ' || (SELECT group_concat(status) FROM "
                             "hausbesuche) || ' ' || (SELECT COUNT(*) FROM hausbesuch_verlauf) || ' ' || (SELECT "
                             "COUNT(*) FROM kommunikations_threads) || ' ' || (SELECT COUNT(*) FROM kalender_termine)");
    };
    const auto before = snapshot();
    struct Change {
        std::string path, body;
    } changes[] = {
        {"/hausbesuche", visit_body(partner).dump()},
        {"/hausbesuche/" + visit_id + "/termin-vorschlagen", R"({"termin":"morgen"})"},
        {"/hausbesuche/" + visit_id + "/stornieren", "{}"},
        {"/kommunikation/threads", json{{"partner_id", partner}, {"titel", "t"}, {"text", "Hallo"}}.dump()},
        {"/kalender/termine", json{{"partner_id", partner}, {"titel", "t"}, {"kategorie", "allgemein"},
                                   {"farbe", "#fff"}, {"start", "a"}, {"ende", "b"}}
                                  .dump()},
    };
    for (const auto& c : changes) {
        const auto r = call(s, "POST", c.path, token, c.body);
        EXPECT_EQ(r.status, 500) << c.path;
        // The trigger's own message in the answer proves the request failed at the outbox and not
        // at an earlier check.
        EXPECT_EQ(error_of(r), "Datenbankfehler: Datenträger voll") << c.path;
    }
    EXPECT_EQ(snapshot(), before);
}
