// Medication plans, medications and patient documents against the real
// binary: what each side stores and queues, the exact reply shapes, the
// downloads byte for byte, and the refused inputs, each with its text and
// nothing changed.
#include <gtest/gtest.h>

#include <cctype>

#include "core/util/time.hpp"
#include "keystore/datadb.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace ks = veltrano::keystore;

namespace {

// Counted in bytes of the file, 15,728,640, not in hex digits; a file of this size travels as
// 31,457,280 digits.
constexpr std::size_t kLimit = 15 * 1024 * 1024;

// A file of `size` bytes that starts with the given magic bytes, as hex.
std::string file_hex(const std::string& magic_hex, std::size_t size) {
    // A byte takes two digits, so the string is padded with '0' to twice the size. For kPdf and 40
    // bytes, 18 digits are given and 62 zeros added, 80 in all. A size below the length of the
    // magic bytes would cut them off.
    std::string hex = magic_hex;
    hex.resize(size * 2, '0');
    return hex;
}
const std::string kPdf = "255044462d312e340a";  // "%PDF-1.4\n"
const std::string kPng = "89504e470d0a1a0a0000000d49484452";
// Proper hex of a file type that is not accepted, so it passes the hex check and is refused for
// its type.
const std::string kGif = "47494638396101000100";

// Rows written behind the server's back, as a partner's earlier messages
// would have left them.
// What the erasure leaves of a patient.
const std::string kTombstoneSql =
    "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at, deleted) "
    "VALUES ('geloescht', 'ref-geloescht', '[gelöscht]', '[gelöscht]', '0000-00-00', 't', 't', 1)";

// The extra columns and values are appended as they are, so each must begin with ", ", bring its
// own quotes and keep the same order in both strings. The reference is built from the id, 'in-wg'
// giving 'ref-in-wg', and the checks on sent envelopes count on that.
std::string patient_sql(const std::string& id, const std::string& extra_columns = "",
                        const std::string& extra_values = "") {
    return "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at" + extra_columns +
           ") VALUES ('" + id + "', 'ref-" + id + "', 'Erika', 'Muster', '1940-02-03', 't', 't'" + extra_values + ")";
}

// Everything a refused call must leave as it was.
std::vector<std::string> state_of(const ServerProcess& s) {
    // The rows of all four queries go into one list, each query sorted by id, so two calls can be
    // compared directly. The outbox is included because a refused call must not queue a message
    // either.
    std::vector<std::string> out;
    for (const char* sql : {"SELECT id, version_number, is_current FROM medication_plans ORDER BY id",
                            "SELECT id, remote_ref, patient_id, name, status, updated_at FROM medications ORDER BY id",
                            "SELECT id, kategorie, size_bytes FROM patient_documents ORDER BY id",
                            "SELECT id, envelope_json FROM outbox ORDER BY id"}) {
        auto rows = query_rows(s, sql);
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

// Returns the queued envelopes of one kind in the order they were queued; rowid decides between
// rows with the same creation stamp. The tests address them by index and so depend on this order.
json envelopes_of_kind(const ServerProcess& s, const std::string& kind) {
    json out = json::array();
    for (const auto& row : query_rows(s, "SELECT partner_id, envelope_json FROM outbox ORDER BY created_at, rowid")) {
        // The columns of a row are joined with '|'. Only the first bar separates the partner id
        // from the envelope, as the JSON text may contain bars of its own.
        const auto bar = row.find('|');
        json e = json::parse(row.substr(bar + 1));
        if (e.at("kind") != kind) continue;
        // The addressee is not taken from the envelope but from its outbox row; it is added under
        // a key of its own so that tests can check who a message goes to.
        e["_partner"] = row.substr(0, bar);
        out.push_back(e);
    }
    return out;
}

// The order of the members matters: the server needs the directory, the token needs the server,
// and the partner needs both server and token. Destruction runs the other way round, so the server
// goes before its directory. The tests read sent messages from the outbox and therefore count on
// them staying queued.
struct Practice {
    TempDir dir;
    ServerProcess s{dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}}};
    std::string token = set_up(s, "praxis", "Praxis Adler");
    std::string pflege = add_partner(s, token, "Pflegedienst Sonnenschein", "service_provider");
    Practice() {
        EXPECT_EQ(call(s, "GET", "/patients/x/medications", token).status, 200);  // schema in place
        // The rows cover the ways a patient relates to a care service: 'gespiegelt' and 'anderer'
        // name it as their source, 'in-wg' reaches it only through the living group, 'eigen' has
        // none, and the last one is an erased patient.
        seed(s, {"INSERT INTO wgs (id, remote_ref, name, created_at, updated_at, source_partner_id) "
                 "VALUES ('wg1', 'ref-wg1', 'WG Linde', 't', 't', '" + pflege + "')",
                 patient_sql("gespiegelt", ", source_partner_id", ", '" + pflege + "'"),
                 patient_sql("in-wg", ", wg_id", ", 'wg1'"), patient_sql("anderer", ", source_partner_id",
                                                                          ", '" + pflege + "'"),
                 patient_sql("eigen"), kTombstoneSql});
    }
};

}  // namespace

TEST(MedicationRoutes, PlanVersionsAreNumberedListedDownloadedAndSentToTheCareService) {
    Practice p;
    auto& s = p.s;
    const std::string first_hex = file_hex(kPdf, 40);
    // The quotes in the file name are there for the download header and the audit log, which are
    // expected to treat them differently.
    auto r = call(s, "POST", "/patients/gespiegelt/medication-plan", p.token,
                  json{{"file_name", "plan \"alt\".pdf"}, {"file_hex", first_hex}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string v1 = json::parse(r.body).at("id");
    // Upper-case hex digits are accepted; the array form too.
    std::string png = file_hex(kPng, 20);
    // Only the letters change, 89504e47 becoming 89504E47. The envelope is expected to carry the
    // lower-case form again further down.
    for (auto& c : png) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // In the array form the position decides: file name first, then the hex.
    r = call(s, "POST", "/patients/gespiegelt/medication-plan", p.token, json::array({"plan.png", png}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string v2 = json::parse(r.body).at("id");

    r = call(s, "GET", "/patients/gespiegelt/medication-plan-versions", p.token);
    ASSERT_EQ(r.status, 200);
    const auto versions = json::parse(r.body);
    ASSERT_EQ(versions.size(), 2u);
    // The newest version comes first, so index 0 is the second upload.
    EXPECT_EQ(versions[0].at("id"), v2);
    EXPECT_EQ(versions[0].at("version_number"), 2);
    EXPECT_EQ(versions[0].at("is_current"), true);
    EXPECT_EQ(versions[0].at("mime_type"), "image/png");
    EXPECT_EQ(versions[1].at("is_current"), false);
    // The raw text is checked because parsing would lose the order of the keys. A find result of 0
    // means that the body starts with exactly this text.
    EXPECT_EQ(r.body.find(R"([{"id":")"), 0u);
    EXPECT_NE(r.body.find(R"(,"version_number":2,"is_current":true,"file_name":"plan.png","mime_type":"image/png",)"
                          R"("uploaded_by":"chefin@pflege.example","uploaded_at":")"),
              std::string::npos);
    // An unknown patient gives an empty list here, while an upload for one is answered with 404.
    EXPECT_EQ(call(s, "GET", "/patients/unbekannt/medication-plan-versions", p.token).body, "[]");

    // The older version downloads unchanged, under its own patient only.
    EXPECT_EQ(error_of(call(s, "GET", "/patients/eigen/medication-plan/" + v1, p.token)), "Datensatz nicht gefunden");
    r = call(s, "GET", "/patients/gespiegelt/medication-plan/" + v1, p.token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(veltrano::hex_lower(std::vector<std::uint8_t>(r.body.begin(), r.body.end())), first_hex);
    EXPECT_EQ(r.header("content-type"), "application/pdf");
    // A quote inside the name would end the quoted header value early, so the header has the name
    // without its quotes. The stored name keeps them, as the audit rows show.
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"plan alt.pdf\"");
    // The target of each entry is the patient, not the plan, and the detail is the file name. Only
    // the successful download is logged.
    EXPECT_EQ(query_rows(s, "SELECT action, target_id, detail FROM audit_log WHERE action LIKE 'medication_plan.%' "
                            "ORDER BY rowid"),
              (std::vector<std::string>{"medication_plan.upload|gespiegelt|plan \"alt\".pdf",
                                        "medication_plan.upload|gespiegelt|plan.png",
                                        "medication_plan.download|gespiegelt|plan \"alt\".pdf"}));
    EXPECT_EQ(error_of(call(s, "GET", "/patients/gespiegelt/medication-plan/fehlt", p.token)),
              "Datensatz nicht gefunden");

    // A patient in the care service's living group is sent to that care service.
    ASSERT_EQ(call(s, "POST", "/patients/in-wg/medication-plan", p.token,
                   json{{"file_name", "wg.pdf"}, {"file_hex", kPdf}}.dump())
                  .status,
              200);
    // Three uploads, three envelopes: two for 'gespiegelt' and one for 'in-wg', whose row names no
    // source partner, so the addressee must come from its living group.
    const auto sent = envelopes_of_kind(s, "medication_plan_upsert");
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& e : sent) EXPECT_EQ(e.at("_partner"), p.pflege);
    EXPECT_EQ(sent[0].at("version_number"), 1);
    EXPECT_EQ(sent[0].at("patient_remote_ref"), "ref-gespiegelt");
    EXPECT_EQ(sent[0].at("file_hex"), first_hex);
    EXPECT_EQ(sent[1].at("version_number"), 2);
    EXPECT_EQ(sent[1].at("file_hex"), file_hex(kPng, 20));
    EXPECT_EQ(sent[1].at("uploaded_by_email"), "chefin@pflege.example");
    EXPECT_EQ(sent[2].at("patient_remote_ref"), "ref-in-wg");
    // The envelope names the reference stored with the plan, not the local id that the upload
    // returned.
    EXPECT_EQ(query_rows(s, "SELECT remote_ref FROM medication_plans WHERE id = '" + v2 + "'"),
              (std::vector<std::string>{sent[1].at("remote_ref").get<std::string>()}));
}

TEST(MedicationRoutes, RefusedUploadsAnswerTheirTextAndChangeNothing) {
    Practice p;
    auto& s = p.s;
    // The largest file that passes, once, so that the refusals below are measured against it.
    auto r = call(s, "POST", "/patients/gespiegelt/medication-plan", p.token,
                  json{{"file_name", "gross.pdf"}, {"file_hex", file_hex(kPdf, kLimit)}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The stored length equals the limit, so the file was accepted whole and not cut.
    EXPECT_EQ(query_rows(s, "SELECT length(file_blob) FROM medication_plans"),
              (std::vector<std::string>{std::to_string(kLimit)}));
    // Taken after the large upload, so the accepted plan is part of the state that the refusals
    // must leave alone.
    const auto before = state_of(s);

    struct Case {
        std::string patient;
        std::string hex;
        long status;
        std::string error;
    };
    const std::string no_partner =
        "dieser Patient gehört keinem bekannten Pflegedienst-Partner — Medikamentenplan kann nicht zugeordnet werden";
    // The cases also fix the order of the checks: an unknown patient with bad hex gives 404, and a
    // patient without care service gives the partner text even for "zz". Bad hex is both an odd
    // number of digits ("abc") and a foreign character at even length. The empty string is valid
    // hex of no bytes and fails only on its type.
    for (const Case& c : std::vector<Case>{
             {"gespiegelt", "abc", 400, "ungültige Datei-Hex"},
             {"gespiegelt", kPdf + "zz", 400, "ungültige Datei-Hex"},
             {"gespiegelt", file_hex(kPdf, kLimit + 1), 413, "Datei ist größer als 15 MB"},
             {"gespiegelt", kGif, 415, "nur PDF, JPG oder PNG sind erlaubt"},
             {"gespiegelt", "", 415, "nur PDF, JPG oder PNG sind erlaubt"},
             {"eigen", kPdf, 400, no_partner},
             {"eigen", "zz", 400, no_partner},
             {"unbekannt", "zz", 404, "Datensatz nicht gefunden"},
             {"geloescht", kPdf, 404, "Datensatz nicht gefunden"},
         }) {
        r = call(s, "POST", "/patients/" + c.patient + "/medication-plan", p.token,
                 json{{"file_name", "x.pdf"}, {"file_hex", c.hex}}.dump());
        // The message prints the length of the hex, since the text itself can run to more than 31
        // million digits.
        EXPECT_EQ(r.status, c.status) << c.patient << " " << c.hex.size();
        EXPECT_EQ(error_of(r), c.error) << c.patient << " " << c.hex.size();
    }
    // Malformed bodies are refused in plain text before any session check.
    for (const std::string& body : {std::string(R"({"file_name":"x"})"), std::string(R"(["x"])"),
                                    std::string(R"({"file_name":"a","file_name":"b","file_hex":""})")}) {
        // The token is empty on purpose: a 400 instead of a 401 shows that the body is read first.
        // The bodies lack a field, are too short as an array, or name a key twice.
        r = call(s, "POST", "/patients/gespiegelt/medication-plan", "", body);
        EXPECT_EQ(r.status, 400) << body;
        // rfind with position 0 looks only at the start of the text, so this is a prefix test.
        EXPECT_EQ(r.body.rfind("Json deserialize error: ", 0), 0u) << r.body;
    }
    // The counterpart to the malformed bodies: with a well-formed one the missing session is what
    // gets refused.
    EXPECT_EQ(call(s, "POST", "/patients/gespiegelt/medication-plan", "", json{{"file_name", "x"}, {"file_hex", kPdf}}.dump())
                  .status,
              401);
    EXPECT_EQ(state_of(s), before);
}

TEST(MedicationRoutes, MedicationsAreKeptPerPatientAndEveryChangeIsSent) {
    Practice p;
    auto& s = p.s;
    // A lambda that returns a value cannot use the ASSERT macros, which return nothing. A failed
    // call is therefore recorded and gives a null JSON value.
    auto add = [&](const std::string& patient, const json& body) {
        auto r = call(s, "POST", "/patients/" + patient + "/medications", p.token, body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body) : json();
    };
    // An empty string and a missing field are kept apart: pzn was sent as "" and comes back as "",
    // wirkstoff was not sent and comes back as null. The reference is not part of the reply.
    const json beta = add("gespiegelt", {{"name", "Beta"}, {"pzn", ""}});
    EXPECT_EQ(beta.size(), 11u);
    EXPECT_EQ(beta.at("status"), "aktiv");
    EXPECT_EQ(beta.at("pzn"), "");
    EXPECT_EQ(beta.at("wirkstoff"), nullptr);
    EXPECT_FALSE(beta.contains("remote_ref"));
    // In the array form the name is the second element, and the optional first one may be null.
    const json alpha = add("gespiegelt", json::array({nullptr, "alpha"}));
    // The test chooses the reference itself, so that it can name the same medication again in the
    // later edit.
    const json gamma = add("gespiegelt", {{"name", "Gamma"}, {"remote_ref", "med-gamma"}});
    add("in-wg", {{"name", "Delta"}, {"remote_ref", "med-delta"}});
    add("eigen", {{"name", "Ohne Pflegedienst"}});

    // The status body may be an array too, with the status as its only element.
    auto r = call(s, "PUT", "/medications/" + gamma.at("id").get<std::string>() + "/status", p.token,
                  json::array({"abgesetzt"}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The reply names the version the change made, as the list shows it now.
    const json saved = json::parse(r.body);
    EXPECT_EQ(saved.at("ok"), true);
    for (const auto& m : json::parse(call(s, "GET", "/patients/gespiegelt/medications", p.token).body))
        if (m.at("id") == gamma.at("id")) {
            EXPECT_EQ(saved.at("updated_at"), m.at("updated_at"));
        }
    // An edit by reference keeps the status and sends it.
    const json gamma2 = add("gespiegelt", {{"name", "Gamma"}, {"remote_ref", "med-gamma"}, {"dosierung", "1-0-1"}});
    // The same id shows that the known reference led to an update and not to a second row. The
    // body sent no status, so "abgesetzt" comes from the stored row.
    EXPECT_EQ(gamma2.at("id"), gamma.at("id"));
    EXPECT_EQ(gamma2.at("status"), "abgesetzt");

    r = call(s, "GET", "/patients/gespiegelt/medications", p.token);
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> names;
    // Five medications were added, but the list holds three: those of 'in-wg' and 'eigen' must not
    // appear under this patient.
    for (const auto& m : json::parse(r.body)) names.push_back(m.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"Gamma", "alpha", "Beta"}));
    EXPECT_EQ(r.body.find(R"([{"id":")"), 0u);
    EXPECT_NE(r.body.find(R"("name":"Gamma","wirkstoff":null,"staerke":null,"darreichungsform":null,)"
                          R"("dosierung":"1-0-1","hinweis":null,"pzn":null,"status":"abgesetzt","created_at":")"),
              std::string::npos);

    const auto sent = envelopes_of_kind(s, "medication_upsert");
    // Beta, alpha, Gamma and Delta make four, the status change is the fifth and the edit the
    // sixth. Indexes 3 to 5 below follow from this order.
    ASSERT_EQ(sent.size(), 6u);  // the patient without care service sends nothing
    EXPECT_EQ(sent[0].at("patient_remote_ref"), "ref-gespiegelt");
    EXPECT_EQ(sent[0].at("pzn"), "");
    EXPECT_EQ(sent[1].at("name"), "alpha");
    EXPECT_EQ(sent[3].at("patient_remote_ref"), "ref-in-wg");
    EXPECT_EQ(sent[3].at("_partner"), p.pflege);
    // A status change travels as the same kind of message as a new medication, recognised by its
    // reference.
    EXPECT_EQ(sent[4].at("status"), "abgesetzt");
    EXPECT_EQ(sent[4].at("remote_ref"), "med-gamma");
    // The edit did not mention the status, yet its envelope must carry it, together with the new
    // dosage.
    EXPECT_EQ(sent[5].at("status"), "abgesetzt");
    EXPECT_EQ(sent[5].at("dosierung"), "1-0-1");
    // Exactly one row: adding and editing medications does not write an entry under this action.
    EXPECT_EQ(query_rows(s, "SELECT action, target_type, target_id, detail FROM audit_log "
                            "WHERE action = 'patient_medication.status'"),
              (std::vector<std::string>{"patient_medication.status|medication|" + gamma.at("id").get<std::string>() +
                                        "|abgesetzt"}));

    // Refusals, each with its text and nothing changed.
    const auto before = state_of(s);
    struct Case {
        std::string method, path;
        json body;
        long status;
        std::string error;
    };
    const std::string gamma_status = "/medications/" + gamma.at("id").get<std::string>() + "/status";
    // The first case names a reference that belongs to 'gespiegelt' and must not move to another
    // patient, even one of the same care service. The status is compared exactly: "Aktiv" and "
    // aktiv" are refused, with no change of case and no trimming.
    for (const Case& c : std::vector<Case>{
             {"POST", "/patients/anderer/medications", {{"name", "X"}, {"remote_ref", "med-gamma"}}, 400,
              "Medikament gehört zu einem anderen Patienten"},
             {"POST", "/patients/unbekannt/medications", {{"name", "X"}}, 404, "Datensatz nicht gefunden"},
             {"POST", "/patients/geloescht/medications", {{"name", "X"}}, 404, "Datensatz nicht gefunden"},
             {"PUT", gamma_status, {{"status", "Aktiv"}}, 400, "status muss 'aktiv' oder 'abgesetzt' sein"},
             {"PUT", gamma_status, {{"status", " aktiv"}}, 400, "status muss 'aktiv' oder 'abgesetzt' sein"},
             {"PUT", "/medications/fehlt/status", {{"status", "aktiv"}}, 404, "Datensatz nicht gefunden"},
         }) {
        r = call(s, c.method, c.path, p.token, c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.path << c.body;
        EXPECT_EQ(error_of(r), c.error) << c.path << c.body;
    }
    // The name is required in both forms and may not be null. As with the plans, the empty token
    // shows that the body is checked before the session.
    for (const std::string& body : {std::string(R"({"name":null})"), std::string(R"([null])"), std::string("{}")}) {
        r = call(s, "POST", "/patients/gespiegelt/medications", "", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body.rfind("Json deserialize error: ", 0), 0u) << r.body;
    }
    EXPECT_EQ(state_of(s), before);
}

TEST(MedicationRoutes, SuggestionsRecentOrdersAndRetentionReview) {
    Practice p;
    auto& s = p.s;
    // The first two entries agree in name and strength but only the second has an active
    // ingredient, which prepares the merged suggestion below. Dolormin can match a search for
    // "ibu" only through its ingredient.
    for (const json& m : {json{{"name", "Ibuprofen"}, {"staerke", "400 mg"}},
                          json{{"name", "Ibuprofen"}, {"staerke", "400 mg"}, {"wirkstoff", "Ibuprofen"}},
                          json{{"name", "Dolormin"}, {"wirkstoff", "IBUPROFEN-Lysin"}},
                          json{{"name", "Paracetamol"}}})
        ASSERT_EQ(call(s, "POST", "/patients/gespiegelt/medications", p.token, m.dump()).status, 200);
    // The query decodes to "  IBU ", so surrounding spaces and case must not matter.
    auto r = call(s, "GET", "/medications/vorschlaege?q=%20%20IBU%20", p.token);
    ASSERT_EQ(r.status, 200);
    // The two Ibuprofen rows become one suggestion that carries the known ingredient. Dolormin is
    // found by ingredient, and Paracetamol matches neither way.
    EXPECT_EQ(r.body, R"([{"name":"Ibuprofen","staerke":"400 mg","wirkstoff":"Ibuprofen"},)"
                      R"({"name":"Dolormin","staerke":null,"wirkstoff":"IBUPROFEN-Lysin"}])");
    // Without a search text nothing is filtered: four rows, of which two merge, leave three
    // suggestions.
    EXPECT_EQ(json::parse(call(s, "GET", "/medications/vorschlaege", p.token).body).size(), 3u);

    // Orders of 13 and 15 days ago: only the first lies within the two weeks.
    const std::string days13 = veltrano::rfc3339(veltrano::now() - std::chrono::days(13));
    const std::string days15 = veltrano::rfc3339(veltrano::now() - std::chrono::days(15));
    // The stamps are written as text and serve as the expected answer as well, so the reply must
    // return the stored stamp unchanged.
    seed(s, {"INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
             "request_type, created_by, created_at, updated_at, catalog_item_id) VALUES "
             "('k13', '" + p.pflege + "', 'outgoing', 'E', 'M', '1', 'aids', 'x', '" + days13 + "', 't', 'k13'), "
             "('k15', '" + p.pflege + "', 'outgoing', 'E', 'M', '1', 'aids', 'x', '" + days15 + "', 't', 'k15')"});
    // "k15" has an order but outside the window, so the answer is null. "k" is only the beginning
    // of both item ids and must not match them.
    for (const auto& [item, want] : {std::pair<std::string, json>{"k13", days13}, {"k15", nullptr}, {"k", nullptr}}) {
        r = call(s, "GET", "/patients/medication-recently-ordered?first_name=E&last_name=M&dob=1&catalog_item_id=" + item,
                 p.token);
        EXPECT_EQ(r.body, (json{{"last_ordered_at", want}}.dump())) << item;
    }
    // The item id is missing, which is refused as a malformed query in plain text, not with a JSON
    // error.
    r = call(s, "GET", "/patients/medication-recently-ordered?first_name=E&last_name=M&dob=1", p.token);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.rfind("Query deserialize error: ", 0), 0u) << r.body;

    // The second row belongs to an erased patient and must stay out of the list despite its age.
    // The two recent orders above share one name and birth date and count as one patient, so the
    // future cut-off below gives two entries and not three.
    seed(s, {"INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
             "request_type, status, created_by, created_at, updated_at) VALUES "
             "('r1', '" + p.pflege + "', 'incoming', 'Alt', 'Patient', '1930-01-01', 'other', 'issued', 'x', "
             "'2001-05-06T07:08:09Z', 't'), "
             "('r2', '" + p.pflege + "', 'incoming', '[gelöscht]', '[gelöscht]', '0000-00-00', 'other', 'received', 'x', "
             "'2001-01-01T00:00:00Z', 't')"});
    r = call(s, "GET", "/patients/retention-review", p.token);
    ASSERT_EQ(r.status, 200);
    // An issued request no longer counts as open, hence 0 open out of 1.
    EXPECT_EQ(r.body, R"([{"dob":"1930-01-01","first_name":"Alt","last_name":"Patient",)"
                      R"("last_request_at":"2001-05-06T07:08:09Z","open_count":0,"request_count":1}])");
    // The largest and smallest 64-bit values would overflow in date arithmetic, and 200000 days
    // are about 547 years. All three are proper integers, so they are refused for their range and
    // not while the query is read.
    for (const char* days : {"9223372036854775807", "-9223372036854775808", "200000"}) {
        r = call(s, "GET", std::string("/patients/retention-review?cutoff_days=") + days, p.token);
        EXPECT_EQ(r.status, 400) << days;
        EXPECT_EQ(error_of(r), "ungültiger Wert für cutoff_days") << days;
    }
    // A cut-off in the future lists every patient with requests, the recent one too.
    EXPECT_EQ(json::parse(call(s, "GET", "/patients/retention-review?cutoff_days=-30", p.token).body).size(), 2u);
    // This value is not a number at all, and it too must end in a 400.
    EXPECT_EQ(call(s, "GET", "/patients/retention-review?cutoff_days=zehn", p.token).status, 400);
}

TEST(MedicationRoutes, CareServiceDocumentsAreCheckedStoredAndSentToTheAssignedPractice) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    ASSERT_EQ(call(s, "GET", "/patients/x/documents", token).status, 200);
    // Only the first patient has an assigned practice; the second shows that documents are stored
    // without being sent.
    seed(s, {patient_sql("zugeordnet", ", assigned_partner_id", ", '" + praxis + "'"), patient_sql("allein"),
             kTombstoneSql});

    // The raw result is returned, not checked, because the refusals below use the same helper.
    auto upload = [&](const std::string& patient, const json& body) {
        return call(s, "POST", "/patients/" + patient + "/documents", token, body.dump());
    };
    auto r = upload("zugeordnet", {{"kategorie", "arztbrief"}, {"file_name", "Brief \"Juni\".pdf"},
                                   {"file_hex", file_hex(kPdf, 30)}, {"notiz", "bitte prüfen"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string doc = json::parse(r.body).at("id");
    // Sent in capitals, which the file check takes as well; the practice is
    // sent the file in the envelope's lower case.
    std::string png_in_capitals = kPng;
    for (char& c : png_in_capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // By position: category, file name, hex. The note at the end may be left out and is then null.
    r = upload("zugeordnet", json::array({"zuzahlungsbefreiung", "befreiung.png", png_in_capitals}));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(upload("allein", {{"kategorie", "sonstiges"}, {"file_name", "a.pdf"}, {"file_hex", kPdf}}).status, 200);

    r = call(s, "GET", "/patients/zugeordnet/documents", token);
    ASSERT_EQ(r.status, 200);
    const auto list = json::parse(r.body);
    ASSERT_EQ(list.size(), 2u);
    // The newest document comes first, so the letter uploaded first is at index 1.
    EXPECT_EQ(list[1].at("id"), doc);
    // The size counts bytes of the file; the upload carried 60 hex digits for these 30.
    EXPECT_EQ(list[1].at("size_bytes"), 30);
    EXPECT_EQ(list[1].at("notiz"), "bitte prüfen");
    EXPECT_EQ(list[0].at("notiz"), nullptr);
    EXPECT_EQ(r.body.find(R"([{"id":")"), 0u);
    EXPECT_NE(r.body.find(R"("kategorie":"arztbrief","file_name":"Brief \"Juni\".pdf","mime_type":"application/pdf",)"
                          R"("size_bytes":30,"notiz":"bitte prüfen","uploaded_by":"chefin@pflege.example",)"),
              std::string::npos);

    // The document exists, but not under this patient, and the answer is the same as for an
    // unknown id.
    EXPECT_EQ(error_of(call(s, "GET", "/patients/allein/documents/" + doc, token)), "Datensatz nicht gefunden");
    r = call(s, "GET", "/patients/zugeordnet/documents/" + doc, token);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(veltrano::hex_lower(std::vector<std::uint8_t>(r.body.begin(), r.body.end())), file_hex(kPdf, 30));
    // As with the plans, the quotes are left out of the header while the list above still shows
    // the name with them.
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"Brief Juni.pdf\"");

    // Only the assigned patient's documents travel, to the assigned practice.
    const auto sent = envelopes_of_kind(s, "patient_document_upsert");
    // Three documents were stored but only two are queued, as 'allein' has no practice to send to.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at("_partner"), praxis);
    EXPECT_EQ(sent[0].at("patient_remote_ref"), "ref-zugeordnet");
    EXPECT_EQ(sent[0].at("kategorie"), "arztbrief");
    EXPECT_EQ(sent[0].at("notiz"), "bitte prüfen");
    EXPECT_EQ(sent[0].at("file_hex"), file_hex(kPdf, 30));
    EXPECT_EQ(sent[1].at("kategorie"), "zuzahlungsbefreiung");
    EXPECT_EQ(sent[1].at("mime_type"), "image/png");
    EXPECT_EQ(sent[1].at("file_hex"), kPng);
    // Access with at() fails on a missing key, so the note must be present in the envelope as an
    // explicit null.
    EXPECT_EQ(sent[1].at("notiz"), nullptr);

    const auto before = state_of(s);
    struct Case {
        std::string patient, kategorie, hex;
        long status;
        std::string error;
    };
    // The order of the checks again: an unknown patient comes before an unknown category, and the
    // category before the hex, as the case with "zz" shows. The category is matched exactly, so a
    // capital letter is enough for a refusal.
    for (const Case& c : std::vector<Case>{
             {"zugeordnet", "Arztbrief", kPdf, 400, "unbekannte Dokument-Kategorie"},
             {"zugeordnet", "Arztbrief", "zz", 400, "unbekannte Dokument-Kategorie"},
             {"unbekannt", "Arztbrief", kPdf, 404, "Datensatz nicht gefunden"},
             {"geloescht", "arztbrief", kPdf, 404, "Datensatz nicht gefunden"},
             {"zugeordnet", "arztbrief", "abc", 400, "ungültige Datei-Hex"},
             {"zugeordnet", "arztbrief", file_hex(kPdf, kLimit + 1), 413, "Datei ist größer als 15 MB"},
             {"zugeordnet", "arztbrief", kGif, 415, "nur PDF, JPG oder PNG sind erlaubt"},
             {"zugeordnet", "arztbrief", "", 415, "nur PDF, JPG oder PNG sind erlaubt"},
         }) {
        r = upload(c.patient, {{"kategorie", c.kategorie}, {"file_name", "x"}, {"file_hex", c.hex}});
        EXPECT_EQ(r.status, c.status) << c.kategorie << " " << c.hex.size();
        EXPECT_EQ(error_of(r), c.error) << c.kategorie << " " << c.hex.size();
    }
    // A care service may not keep plans or medications.
    r = call(s, "POST", "/patients/zugeordnet/medication-plan", token, json{{"file_name", "x"}, {"file_hex", kPdf}}.dump());
    // The patient and the file are both valid, so the refusal can only come from the role of the
    // organisation.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "diese Aktion ist ausschließlich Praxen vorbehalten");
    EXPECT_EQ(call(s, "POST", "/patients/zugeordnet/medications", token, json{{"name", "X"}}.dump()).status, 403);
    // The state covers the refused cases and both forbidden calls: no row was added and nothing
    // was queued.
    EXPECT_EQ(state_of(s), before);
}

TEST(MedicationRoutes, PracticeMayNotUploadDocuments) {
    Practice p;
    // The patient is known and linked to a care service, and category and file would pass, which
    // leaves the practice's role as the reason for the 403.
    const auto r = call(p.s, "POST", "/patients/gespiegelt/documents", p.token,
                        json{{"kategorie", "arztbrief"}, {"file_name", "x"}, {"file_hex", kPdf}}.dump());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Pflegedienste können WGs/Patienten anlegen oder ändern");
}
