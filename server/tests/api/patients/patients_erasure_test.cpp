// The data protection export and erasure from outside: a shared patient with
// rows in every table that can hold it, exported whole and then erased; in a
// copy of data.db, every page decrypted with the data key (free pages too)
// holds none of the patient's names, date of birth, note or file contents,
// while another patient's remain readable, and the audit chain verifies.
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>

#include "core/util/uuid.hpp"
#include "keystore/datadb.hpp"
#include "support/patients_fixture.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace patients_erasure_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::patients;
using nlohmann::json;  // not the namespace veltrano::json

namespace {

// The values are unusual on purpose: the tests look for them as plain substrings in whole database
// pages, so a hit must mean the patient. The other patient, Ottilie, shares none of them, and a
// new fixture row must not reuse them either.
constexpr const char* kFirst = "Zacharias";
constexpr const char* kLast = "Quellmann";
constexpr const char* kDob = "1931-07-19";
constexpr const char* kNote = "NOTIZMARKER-7Q";
constexpr const char* kFileMarker = "DATEIMARKER-7Q";

// The upload routes take file contents as hex. With the 14-byte kFileMarker the file is 9 + 14 + 7
// = 30 bytes, so 60 hex digits; the hex text does not contain the marker itself, only the decoded
// bytes do.
std::string pdf_hex_with(const std::string& marker) {
    std::string bytes = "%PDF-1.4\n" + marker + "\n%%EOF\n";
    return hex_lower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Every page of an encrypted data.db in plain text: AES-256-CBC under the raw
// data key with the IV kept in each page's reserved tail; page 1 starts with
// the file's salt in the clear. The page size and reserve are the defaults the
// server writes; the decrypted header of page 1 confirms both.
std::string decrypt_all_pages(const std::filesystem::path& file, const DataKey& key) {
    std::ifstream in(file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // What is encrypted must be a whole number of 16-byte AES blocks: 4096 - 80 = 4016 bytes is
    // 251 blocks, and page 1, less its 16 salt bytes, has 4000 bytes or 250 blocks.
    constexpr std::size_t kPage = 4096, kReserve = 80, kIv = 16;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. An empty file
    // passes here and yields an empty string, which is why callers also look for text that must be
    // present.
    EXPECT_EQ(raw.size() % kPage, 0u);
    std::string plain;
    for (std::size_t at = 0; at + kPage <= raw.size(); at += kPage) {
        // The 16 bytes of salt at the start of page 1 are not ciphertext. Passing them to the
        // cipher would shift the input by a block and garble the start of the header.
        const std::size_t skip = at == 0 ? 16 : 0;
        const auto* page = reinterpret_cast<const unsigned char*>(raw.data() + at);
        std::string out(kPage - kReserve - skip, '\0');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, tail = 0;
        // The IV is read at offset 4096 - 80 = 4016 of the same page, the first bytes of the
        // reserve. Each page has its own, so each is decrypted by itself with a new context.
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), page + kPage - kReserve);
        // Pages carry no padding. With it left on, OpenSSL would hold back the last block and have
        // the final call read its end as padding, so the last 16 bytes of a page could be lost to
        // the search.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, page + skip,
                          static_cast<int>(kPage - kReserve - skip));
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
        EVP_CIPHER_CTX_free(ctx);
        // On page 1 `out` begins at file byte 16, so out[0] and out[1] are bytes 16 and 17 (0x10
        // 0x00 is 4096) and out[4] is byte 20 (80). A wrong key or IV would garble this first
        // block, so the checks also vouch for the decryption.
        if (at == 0) {
            // Header bytes 16..: page size 4096 big-endian, ..., byte 20 the reserve.
            EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x10);
            EXPECT_EQ(static_cast<unsigned char>(out[1]), 0x00);
            EXPECT_EQ(static_cast<unsigned char>(out[4]), kReserve);
        }
        // Reserve and salt are left out, so offsets in the result are not file offsets: three
        // pages give 4000 + 4016 + 4016 = 12032 characters.
        plain += out;
        (void)kIv;
    }
    return plain;
}

// Whether every object in `value` lists its keys in ascending byte order.
bool keys_in_byte_order(const nlohmann::ordered_json& value) {
    // The order of an array's elements is free; only the objects inside them are checked. An empty
    // array passes.
    if (value.is_array())
        return std::ranges::all_of(value, [](const auto& v) { return keys_in_byte_order(v); });
    if (!value.is_object()) return true;
    std::string last;
    for (const auto& [key, v] : value.items()) {
        // The empty `last` marks the first key, which has nothing before it. std::string compares
        // chars as unsigned bytes, so "Z" sorts before "a", and a key starting with an umlaut in
        // UTF-8 comes after any ASCII one.
        if (!last.empty() && !(last < key)) return false;
        // Nested values are checked before moving on, so one unsorted object at any depth fails
        // the whole reply.
        if (!keys_in_byte_order(v)) return false;
        last = key;
    }
    return true;
}

// A care service with a practice as partner whose envelopes stay in the
// outbox, as the relay does not answer.
struct Office {
    // Declared before the relay, which is built with its path. Destruction runs in reverse, so the
    // organisation goes first, then the relay, and the directory last.
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege;
    std::string praxis_id;
    Office() {
        // Stopped before the server starts, so no envelope can ever leave. The outbox counts in
        // the first test rely on this: a relay that answered would empty the table at its own
        // pace.
        relay.stop();
        pflege.start(relay);
        pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
        // Comes last because it needs the running server and the token of the organisation that
        // was just set up.
        praxis_id = routes::add_partner(*pflege.server, pflege.token, "Praxis Dr. Adler", "praxis");
    }
};

// Every page of a copy of the stopped server's data.db, free ones included.
std::string pages_once_stopped(Org& org) {
    // The server must let go of the file before it is copied, as only data.db itself is taken
    // along. It is not started again here, so the callers do this as their last step.
    org.server.reset();
    const DataKey key = data_key_of(org.dir.path() / "daten" / "keystore.db");
    const std::filesystem::path copy = org.dir.path() / "kopie.db";
    // copy_file throws if the target exists, so this helper works once per Org directory.
    std::filesystem::copy_file(org.dir.path() / "daten" / "data.db", copy);
    return decrypt_all_pages(copy, key);
}

}  // namespace

// The data is built in two steps, through the routes and then by direct inserts with the server
// down. After that come the export, the erasure, the checks through replies and SQL, and last the
// raw pages, which need the server stopped.
TEST(PatientsErasure, ExportShowsEverythingAndErasureLeavesNoReadableTrace) {
    Office office;
    Org& pflege = office.pflege;
    const std::string& praxis_id = office.praxis_id;

    // The group's address is expected in the patient's export later on, and the tombstone must
    // have lost its link to the group.
    auto r = pflege.call("POST", "/wgs", R"({"name":"WG Sonnenhof","strasse":"Lindenweg 1","plz":"12345","ort":"Adorf"})");
    const std::string wg_id = json::parse(r.body).at("id");
    // Returns the created patient as the server answered it, so later steps can take its id and
    // remote_ref. Without a note the field is left out of the body rather than sent as null.
    auto add_patient = [&](const std::string& first, const std::string& last, const std::string& dob,
                           const std::optional<std::string>& note) {
        json body{{"wg_id", wg_id}, {"first_name", first}, {"last_name", last}, {"dob", dob},
                  {"assigned_partner_id", praxis_id}};
        if (note) body["aufnahme_notiz"] = *note;
        const auto res = pflege.call("POST", "/patients", body.dump());
        EXPECT_EQ(res.status, 200) << res.body;
        return json::parse(res.body);
    };
    const json patient = add_patient(kFirst, kLast, kDob, std::string(kNote));
    // The counterpart that must survive. She goes through the same route with the same partner, so
    // an erasure that reached too far would show in the rows, the outbox or the pages.
    const json other = add_patient("Ottilie", "Beispielfrau", "1944-04-04", std::string("OTTILIENOTIZ"));
    const std::string ref = patient.at("remote_ref");

    // The patient's fields are copied from the server's own answer, so name, date of birth and
    // reference match the stored row exactly. The return value is the new request's id.
    auto order = [&](const json& p) {
        const auto res = pflege.call("POST", "/requests",
                                     json{{"partner_id", praxis_id}, {"direction", "outgoing"},
                                          {"patient_first_name", p.at("first_name")}, {"patient_last_name", p.at("last_name")},
                                          {"patient_dob", p.at("dob")}, {"request_type", "prescription"},
                                          {"patient_remote_ref", p.at("remote_ref")}, {"description", "Folgerezept"}}
                                         .dump());
        EXPECT_EQ(res.status, 200) << res.body;
        return json::parse(res.body).at("id").get<std::string>();
    };
    const std::string request_id = order(patient);
    // The id is not needed: this request exists so that an envelope naming Ottilie is queued
    // beside the erased patient's.
    order(other);
    r = pflege.call("POST", "/requests/" + request_id + "/attachments",
                    json{{"file_name", "scan.pdf"}, {"file_hex", pdf_hex_with(kFileMarker)}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The responsibility is filed under name and date of birth, with no patient id in the body, so
    // the erasure has to find it by those three values.
    ASSERT_EQ(pflege.call("POST", "/patients/responsibility",
                          json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob},
                               {"primary_employee_email", "pflege1@pflege.example"}}
                              .dump())
                  .status,
              200);
    // This draft names the erased patient alone, the next one names both patients. Of the two, one
    // draft must be left at the end, and the page search requires that it no longer holds the
    // erased patient's data.
    const json draft_content{{"patienten", json::array({json{{"patientId", patient.at("id")}, {"remoteRef", ref},
                                                             {"firstName", kFirst}, {"lastName", kLast}, {"dob", kDob},
                                                             {"posten", json::array()}}})}};
    // content_json is a string field, so the content is serialised once by itself and then again
    // as part of the body.
    ASSERT_EQ(pflege.call("POST", "/drafts", json{{"partner_id", praxis_id}, {"content_json", draft_content.dump()}}.dump())
                  .status,
              200);
    const json mixed_content{
        {"patienten", json::array({json{{"patientId", patient.at("id")}, {"remoteRef", ref}, {"firstName", kFirst},
                                        {"lastName", kLast}, {"dob", kDob}, {"posten", json::array()}},
                                   json{{"patientId", other.at("id")}, {"remoteRef", other.at("remote_ref")},
                                        {"firstName", "Ottilie"}, {"lastName", "Beispielfrau"}, {"dob", "1944-04-04"},
                                        {"posten", json::array()}}})}};
    ASSERT_EQ(pflege.call("POST", "/drafts", json{{"partner_id", praxis_id}, {"content_json", mixed_content.dump()}}.dump())
                  .status,
              200);

    // Documents, plans, medications and an automation as a practice's messages
    // and the automation routes would leave them, written while the server is down.
    pflege.server.reset();
    {
        const DataKey key = data_key_of(pflege.dir.path() / "daten" / "keystore.db");
        // The connection lives only in this block, so it is closed before restart() has the server
        // open the same file.
        auto conn = keystore::open_data_db(pflege.dir.path() / "daten" / "data.db", key);
        ASSERT_TRUE(conn);
        // Bound as bytes and not sent as hex, so the marker lies in plain form in three file_blob
        // columns once decrypted. The size stored beside it is 9 + 14 = 23.
        const std::string marker_blob = std::string("%PDF-1.4\n") + kFileMarker;
        const db::Param::Blob blob(marker_blob.begin(), marker_blob.end());
        const std::string pid = patient.at("id");
        // The numbered parameters bind by position in the list, not by where they appear: in the
        // home visit ?5 is the partner although it comes first in VALUES. Rows that refer to
        // others follow them, so document 'hd1' comes after visit 'h1' and message 'n1' after
        // thread 't1'.
        for (auto [sql, params] : std::vector<std::pair<std::string, db::Params>>{
                 {"INSERT INTO patient_documents (id, remote_ref, patient_id, kategorie, file_name, mime_type, size_bytes, "
                  "file_blob, notiz, uploaded_by, uploaded_at) VALUES ('d1', 'dref1', ?1, 'arztbrief', 'brief.pdf', 'application/pdf', "
                  "?2, ?3, 'Befund', 'a@b', '2026-01-01T00:00:00+00:00')",
                  {pid, static_cast<std::int64_t>(blob.size()), db::Param(blob)}},
                 {"INSERT INTO medication_plans (id, remote_ref, patient_id, version_number, is_current, file_name, "
                  "mime_type, file_blob, uploaded_by, uploaded_at) VALUES ('m1', 'mref1', ?1, 1, 1, 'plan.pdf', 'application/pdf', ?2, 'a@b', "
                  "'2026-01-01T00:00:00+00:00')",
                  {pid, db::Param(blob)}},
                 {"INSERT INTO medications (id, remote_ref, patient_id, name, status, created_at, updated_at, created_by) "
                  "VALUES ('x1', 'xref1', ?1, 'Ibuprofen', 'aktiv', '2026-01-01T00:00:00+00:00', "
                  "'2026-01-01T00:00:00+00:00', 'Praxis')",
                  {pid}},
                 {"INSERT INTO medication_automations (id, patient_first_name, patient_last_name, patient_dob, "
                  "patient_remote_ref, partner_id, name, items_json, intervall_tage, sicherheitsmodus, status, "
                  "naechste_ausfuehrung, created_by, created_at, updated_at) VALUES ('au1', ?1, ?2, ?3, ?4, ?5, 'Monat', "
                  "'[]', 30, 'freigabe_erforderlich', 'aktiv', '2099-01-01T00:00:00+00:00', 'a@b', "
                  "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                  {kFirst, kLast, kDob, ref, praxis_id}},
                 {"INSERT INTO hausbesuche (id, remote_ref, partner_id, direction, patient_first_name, "
                  "patient_last_name, patient_dob, patient_remote_ref, grund, zeitraum_typ, created_by, created_at, "
                  "updated_at) VALUES ('h1', 'href1', ?5, 'outgoing', ?1, ?2, ?3, ?4, 'kontrolle', 'heute', 'a@b', "
                  "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                  {kFirst, kLast, kDob, ref, praxis_id}},
                 {"INSERT INTO hausbesuch_dokumente (id, remote_ref, hausbesuch_id, file_name, mime_type, size_bytes, "
                  "file_blob, uploaded_by, uploaded_at) VALUES ('hd1', 'hdref1', 'h1', 'wunde.pdf', 'application/pdf', ?1, ?2, "
                  "'Praxis', '2026-01-02T00:00:00+00:00')",
                  {static_cast<std::int64_t>(blob.size()), db::Param(blob)}},
                 {"INSERT INTO kommunikations_threads (id, remote_ref, partner_id, vorgang_typ, vorgang_id, "
                  "vorgang_remote_ref, patient_first_name, patient_last_name, patient_dob, titel, created_at, updated_at) "
                  "VALUES ('t1', 'tref1', ?4, 'hausbesuch', 'h1', 'href1', ?1, ?2, ?3, 'Hausbesuch', "
                  "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                  {kFirst, kLast, kDob, praxis_id}},
                 {"INSERT INTO kommunikations_nachrichten (id, remote_ref, thread_id, richtung, text, gesendet_von, "
                  "gesendet_am) VALUES ('n1', 'nref1', 't1', 'eigene', 'Bitte um Rückruf', 'a@b', "
                  "'2026-01-01T00:00:00+00:00')",
                  {}}}) {
            // The assertion ends the test at the first insert that fails, with the database's
            // message, for instance when a column has been renamed.
            auto w = conn->execute(sql, params);
            ASSERT_TRUE(w) << w.error().message;
        }
    }
    pflege.restart();

    // The export shows every part; its audit entry names no patient.
    r = pflege.call("GET", std::string("/patients/export?first_name=") + kFirst + "&last_name=" + kLast + "&dob=" + kDob);
    ASSERT_EQ(r.status, 200) << r.body;
    const json exported = json::parse(r.body);
    // The sizes are asserted before the first element is taken, as indexing an empty const json
    // array is undefined.
    ASSERT_EQ(exported.at("requests").size(), 1u);
    // A part without entries is still listed, as an empty array, so a reader can tell "none
    // stored" from "not exported". The calendar entries below follow the same rule.
    EXPECT_EQ(exported.at("requests")[0].at("medications"), json::array());
    ASSERT_EQ(exported.at("patients").size(), 1u);
    EXPECT_EQ(exported.at("patients")[0].at("aufnahme_notiz"), kNote);
    EXPECT_EQ(exported.at("patients")[0].at("documents").size(), 1u);
    EXPECT_EQ(exported.at("patients")[0].at("medication_plans").size(), 1u);
    EXPECT_EQ(exported.at("patients")[0].at("medications")[0].at("name"), "Ibuprofen");
    EXPECT_EQ(exported.at("automations").size(), 1u);
    EXPECT_EQ(exported.at("responsibility").at("primary_employee_email"), "pflege1@pflege.example");
    EXPECT_FALSE(exported.at("patients")[0].at("documents")[0].contains("file_blob"));
    ASSERT_EQ(exported.at("hausbesuche").size(), 1u);
    EXPECT_EQ(exported.at("hausbesuche")[0].at("grund"), "kontrolle");
    // Where the patient lives, and every stored file by name, kind and date, never its content.
    const json& wg = exported.at("patients")[0].at("wg");
    EXPECT_EQ(std::vector<std::string>({wg.at("name"), wg.at("strasse"), wg.at("plz"), wg.at("ort")}),
              std::vector<std::string>({"WG Sonnenhof", "Lindenweg 1", "12345", "Adorf"}));
    ASSERT_EQ(exported.at("requests")[0].at("attachments").size(), 1u);
    EXPECT_EQ(exported.at("requests")[0].at("attachments")[0].at("file_name"), "scan.pdf");
    EXPECT_EQ(exported.at("requests")[0].at("attachments")[0].at("mime_type"), "application/pdf");
    ASSERT_EQ(exported.at("hausbesuche")[0].at("dokumente").size(), 1u);
    EXPECT_EQ(exported.at("hausbesuche")[0].at("dokumente")[0].at("file_name"), "wunde.pdf");
    // The visit's document is the one row dated 2 January; the other inserted rows use 1 January.
    // A date taken from the visit instead of the file would fail here.
    EXPECT_EQ(exported.at("hausbesuche")[0].at("dokumente")[0].at("uploaded_at"), "2026-01-02T00:00:00+00:00");
    // Searches the raw reply and not a single field, so the marker is found under whatever key the
    // content might appear.
    EXPECT_EQ(r.body.find(kFileMarker), std::string::npos);
    ASSERT_EQ(exported.at("kommunikation").size(), 1u);
    EXPECT_EQ(exported.at("kommunikation")[0].at("nachrichten")[0].at("text"), "Bitte um Rückruf");
    EXPECT_EQ(exported.at("kalender_termine"), json::array());

    // The key is sent here as an array of first name, last name and date of birth; the other tests
    // send an object with named fields. The route has to take both.
    r = pflege.call("POST", "/patients/erase", json::array({kFirst, kLast, kDob}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared as text, so the order of the keys and the spacing are part of the check.
    EXPECT_EQ(r.body, R"({"affected":1,"ok":true})");
    EXPECT_EQ(pflege.call("GET", std::string("/patients/export?first_name=") + kFirst + "&last_name=" + kLast +
                                     "&dob=" + kDob)
                  .status,
              404);
    // The erased key's export: the tombstone and the request under the
    // marker, every object's keys in ascending byte order as in every reply.
    r = pflege.call("GET",
                    "/patients/export?first_name=%5Bgel%C3%B6scht%5D&last_name=%5Bgel%C3%B6scht%5D&dob=0000-00-00");
    // The query's %5B and %5D are the brackets and %C3%B6 is the UTF-8 "ö", so both names decode
    // to "[gelöscht]", as the tombstone row holds them.
    ASSERT_EQ(r.status, 200) << r.body;
    // ordered_json keeps the keys as they were sent. Plain json sorts them while parsing, and the
    // order check would pass whatever the server wrote.
    const nlohmann::ordered_json erased = nlohmann::ordered_json::parse(r.body);
    EXPECT_EQ(erased.at("patients").size(), 1u);
    EXPECT_EQ(erased.at("requests").size(), 1u);
    EXPECT_TRUE(keys_in_byte_order(erased)) << r.body;
    const std::string audit = pflege.call("GET", "/audit-log?limit=1000").body;
    EXPECT_NE(audit.find("1 Anfrage(n) anonymisiert"), std::string::npos);
    // The quotes belong to the search, so this needs a JSON string that is exactly "1 Anfrage(n)";
    // the longer text found above does not satisfy it.
    EXPECT_NE(audit.find("\"1 Anfrage(n)\""), std::string::npos);
    for (const char* secret : {kFirst, kLast, kDob}) EXPECT_EQ(audit.find(secret), std::string::npos) << secret;
    r = pflege.call("GET", "/audit-log/verify");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(json::parse(r.body).at("data_audit_log").contains("entries")) << r.body;

    // The tombstone keeps its id and reference; the rest stays with the other patient.
    EXPECT_EQ(pflege.rows("SELECT first_name, last_name, dob, deleted, wg_id, aufnahme_notiz FROM patients WHERE id = '" +
                          patient.at("id").get<std::string>() + "'"),
              std::vector<std::string>{"[gelöscht]|[gelöscht]|0000-00-00|1|<NULL>|<NULL>"});
    // Whole tables are counted, which works because nothing in them was ever stored for Ottilie. A
    // fixture row added for her in one of these would need a condition in the query.
    for (const char* table : {"patient_documents", "medication_plans", "medications", "medication_automations",
                              "patient_responsibility", "request_attachments", "hausbesuche",
                              "kommunikations_threads", "kommunikations_nachrichten"})
        EXPECT_EQ(pflege.rows(std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM drafts"), std::vector<std::string>{"1"});
    // Two envelopes name Ottilie, and the total of three leaves room for the group's alone, so
    // none queued for the erased patient is still waiting to be sent.
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM outbox WHERE envelope_json LIKE '%Ottilie%'"), std::vector<std::string>{"2"});
    EXPECT_EQ(pflege.rows("SELECT count(*) FROM outbox"), std::vector<std::string>{"3"});  // with the group

    const std::string pages = pages_once_stopped(pflege);
    // Finding the other patient first gives the search below its meaning: on an empty or wrongly
    // decrypted text, every search for a secret would come back empty as well.
    EXPECT_NE(pages.find("Beispielfrau"), std::string::npos);
    EXPECT_NE(pages.find("OTTILIENOTIZ"), std::string::npos);
    for (const char* secret : {kFirst, kLast, kDob, kNote, kFileMarker})
        EXPECT_EQ(pages.find(secret), std::string::npos) << secret;
}

// The answers kept for a patient's writes go with the patient: its deletion
// removes those that name it, its erasure those that name anything erased
// with it (a message in its thread); another patient's stay, and no page of
// the file holds the erased patient.
TEST(PatientsErasure, KeptAnswersGoWithTheDeletedAndErasedPatient) {
    Office office;
    Org& pflege = office.pflege;
    const std::string& praxis_id = office.praxis_id;
    // Sends a write with a fresh Idempotency-Key each time, so no call is taken for a repeat of an
    // earlier one. A null body goes out as an empty string, for DELETE, and a reply that is not
    // JSON gives a discarded value instead of an exception.
    const auto keyed = [&](const std::string& method, const std::string& path, const json& body) {
        CallOptions o = bearer(pflege.token);
        o.headers.push_back("Content-Type: application/json");
        o.headers.push_back("Idempotency-Key: \"" + new_uuid_v4() + "\"");
        const auto r = http_call(method, pflege.server->base() + path, body.is_null() ? "" : body.dump(), o);
        EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
        return json::parse(r.body, nullptr, false);
    };
    const json patient = keyed("POST", "/patients",
                               json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob},
                                    {"assigned_partner_id", praxis_id}, {"aufnahme_notiz", kNote}});
    const json other = keyed("POST", "/patients",
                             json{{"first_name", "Ottilie"}, {"last_name", "Beispielfrau"}, {"dob", "1944-04-04"},
                                  {"aufnahme_notiz", "OTTILIENOTIZ"}});
    const std::string id = patient.at("id");
    keyed("POST", "/patients/" + id + "/documents",
          json{{"kategorie", "arztbrief"}, {"file_name", "brief.pdf"}, {"file_hex", pdf_hex_with(kFileMarker)}});
    // Merged into the bodies of visit, thread and request below. These name the patient by the
    // three values only, without its id or reference.
    const json key_fields{{"patient_first_name", kFirst}, {"patient_last_name", kLast}, {"patient_dob", kDob}};
    json visit_body{{"partner_id", praxis_id}, {"grund", "kontrolle"}, {"prioritaet", "routine"},
                    {"zeitraum_typ", "heute"}};
    visit_body.update(key_fields);
    const json visit = keyed("POST", "/hausbesuche", visit_body);
    json thread_body{{"partner_id", praxis_id},          {"vorgang_typ", "hausbesuch"}, {"titel", "Besuch"},
                     {"vorgang_id", visit.at("id")}, {"vorgang_remote_ref", visit.at("remote_ref")}};
    thread_body.update(key_fields);
    const json thread = keyed("POST", "/kommunikation/threads/fuer-vorgang", thread_body);
    // The marker is in the message text and the body names no patient. The link to the patient
    // runs only through the thread, which is what the two stages below tell apart.
    keyed("POST", "/kommunikation/threads/" + thread.at("id").get<std::string>() + "/nachrichten",
          json{{"text", "NACHRICHTMARKER-7Q"}});
    json order{{"partner_id", praxis_id}, {"direction", "outgoing"}, {"request_type", "prescription"}};
    order.update(key_fields);
    keyed("POST", "/requests", order);
    // Counts the kept answers that contain the text. instr matches case and knows no wildcards,
    // unlike LIKE. The text is placed between single quotes in the SQL, so it must not contain
    // one; the count comes back as a string.
    const auto kept_with = [&](const std::string& text) {
        return pflege.rows("SELECT count(*) FROM idempotency_keys WHERE instr(body, '" + text + "') > 0").at(0);
    };
    // Without kept answers at this point, the zeros after the deletion would prove nothing.
    ASSERT_NE(kept_with(kLast), "0");

    // The deletion is sent with a key too, so if its own answer is kept, that must not name the
    // patient either.
    keyed("DELETE", "/patients/" + id, json());
    for (const char* secret : {kFirst, kLast, kDob, kNote}) EXPECT_EQ(kept_with(secret), "0") << secret;
    // The message's answer does not name the patient, so the deletion leaves it. Only the erasure,
    // which removes the thread, takes it along: the count goes from 1 here to 0 below.
    EXPECT_EQ(kept_with("NACHRICHTMARKER-7Q"), "1");
    EXPECT_EQ(kept_with("Beispielfrau"), "1");

    // Runs on a patient that is already deleted and must still succeed; keyed() checks for the
    // 200.
    keyed("POST", "/patients/erase", json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob}});
    EXPECT_EQ(kept_with("NACHRICHTMARKER-7Q"), "0");
    EXPECT_EQ(kept_with("Beispielfrau"), "1");
    EXPECT_EQ(kept_with(other.at("id")), "1");

    const std::string pages = pages_once_stopped(pflege);
    EXPECT_NE(pages.find("OTTILIENOTIZ"), std::string::npos);
    for (const char* secret : {kFirst, kLast, kDob, kNote, kFileMarker, "NACHRICHTMARKER-7Q"})
        EXPECT_EQ(pages.find(secret), std::string::npos) << secret;
}

TEST(PatientsErasure, ATriggerFailingHalfwayLeavesEveryTableAsItWas) {
    Office office;
    Org& pflege = office.pflege;
    const std::string& praxis_id = office.praxis_id;
    auto r = pflege.call("POST", "/patients",
                         json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob},
                              {"assigned_partner_id", praxis_id}, {"aufnahme_notiz", kNote}}
                             .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Gives the erasure a request to change before it fails, so there is something to roll back.
    ASSERT_EQ(pflege.call("POST", "/requests",
                          json{{"partner_id", praxis_id}, {"direction", "outgoing"}, {"patient_first_name", kFirst},
                               {"patient_last_name", kLast}, {"patient_dob", kDob}, {"request_type", "aids"}}
                              .dump())
                  .status,
              200);
    // This row is what makes the trigger fire: a row trigger does nothing when the DELETE matches
    // no row, and the erasure would then succeed.
    ASSERT_EQ(pflege.call("POST", "/patients/responsibility",
                          json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob},
                               {"primary_employee_email", "p@pflege.example"}}
                              .dump())
                  .status,
              200);

    // Added behind the server's back: the erasure has changed requests and
    // the register when the responsibility refuses to go.
    pflege.server.reset();
    {
        const DataKey key = data_key_of(pflege.dir.path() / "daten" / "keystore.db");
        auto conn = keystore::open_data_db(pflege.dir.path() / "daten" / "data.db", key);
        ASSERT_TRUE(conn);
        // RAISE(ABORT) undoes only the statement that failed and leaves the transaction open with
        // its earlier changes. The tables therefore stay as they were only if the server rolls
        // back itself. The trigger is part of the schema and so survives the restart.
        ASSERT_TRUE(conn->execute_script(
            "CREATE TRIGGER verweigern BEFORE DELETE ON patient_responsibility BEGIN SELECT RAISE(ABORT, 'nein'); END"));
    }
    pflege.restart();
    // Takes the table names from the schema, so a table added later is compared without a change
    // here. Each row carries its table's name, and ordering by rowid keeps two dumps comparable.
    auto dump_all = [&] {
        std::vector<std::string> out;
        for (const auto& table : pflege.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            // Delivery attempts of queued envelopes move with every relay run.
            const std::string columns = table == "outbox" ? "id, partner_id, envelope_json" : "*";
            for (auto& row : pflege.rows("SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid"))
                out.push_back(table + ": " + row);
        }
        return out;
    };
    // Taken after the restart, so that anything the server writes while starting is already in
    // both dumps.
    const auto before = dump_all();
    r = pflege.call("POST", "/patients/erase", json{{"first_name", kFirst}, {"last_name", kLast}, {"dob", kDob}}.dump());
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 tries the start of the text only, so this is a check for the prefix.
    EXPECT_EQ(routes::error_of(r).rfind("Datenbankfehler: ", 0), 0u) << r.body;
    // Compares every row of every table, so a failed erasure may not leave a new row behind
    // either.
    EXPECT_EQ(dump_all(), before);
}

}  // namespace patients_erasure_test
