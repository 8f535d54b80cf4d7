// The four file downloads against the real binary: a file is served under
// the record it belongs to (a prescription document also under each request
// it is linked to) and under no other, where the route answers as for an
// unknown file and leaves no audit entry.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "keystore/datadb.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;

namespace {

// Uploads a tiny PDF to a real server process and fetches it again over HTTP. The first test asks
// for each file under its own record and under others, then reads the audit log to see which
// downloads were noted. The second looks at the file name on its way from upload to listing to
// response header. Uploads carry the content as hex and downloads return raw bytes, so this
// constant and the next must describe the same nine bytes.
const std::string kPdfHex = "255044462d312e340a";  // "%PDF-1.4\n"
const std::string kPdfBytes = "%PDF-1.4\n";

// A failed call is recorded here but does not end the test, because a fatal assertion cannot be
// used in a function that returns a value. The caller then goes on with an empty id, and the error
// body is never searched for one.
std::string id_of(const HttpResult& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("id").get<std::string>() : std::string();
}

// Rows written behind the server's back: what a practice's upload of a plan
// leaves, and the link a prescription document makes.
}  // namespace

TEST(FileDownloads, ServedOnlyUnderTheRecordTheyBelongTo) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    auto post = [&](const std::string& path, const json& body) { return call(s, "POST", path, token, body.dump()); };

    const json order{{"partner_id", praxis},          {"direction", "outgoing"},     {"patient_first_name", "Erika"},
                     {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", "aids"}};
    // Three requests from one identical body: the first gets the upload, the second a link to it,
    // the third neither. Sharing partner and patient with the owner must therefore not be enough
    // to reach the file.
    const std::string r1 = id_of(post("/requests", order));
    const std::string r2 = id_of(post("/requests", order));
    const std::string r3 = id_of(post("/requests", order));
    const std::string attachment =
        id_of(post("/requests/" + r1 + "/attachments", {{"file_name", "a.pdf"}, {"file_hex", kPdfHex}}));

    const json visit{{"partner_id", praxis}, {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                     {"patient_dob", "1940-02-03"}, {"grund", "Sturz"}, {"prioritaet", "bald"},
                     {"zeitraum_typ", "diese_woche"}};
    // Again two records with equal content, so that only the id in the path can tell the owner
    // from the other visit.
    const std::string v1 = id_of(post("/hausbesuche", visit));
    const std::string v2 = id_of(post("/hausbesuche", visit));
    const std::string visit_doc =
        id_of(post("/hausbesuche/" + v1 + "/dokumente", {{"file_name", "v.pdf"}, {"file_hex", kPdfHex}}));

    const std::string p1 = id_of(post("/patients", {{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1"}}));
    const std::string p2 = id_of(post("/patients", {{"first_name", "Hans"}, {"last_name", "Muster"}, {"dob", "2"}}));
    const std::string patient_doc = id_of(post(
        "/patients/" + p1 + "/documents", {{"kategorie", "arztbrief"}, {"file_name", "d.pdf"}, {"file_hex", kPdfHex}}));

    // Runs after the uploads because the rows refer to ids the server has just handed out. The
    // blob literal turns the shared hex into the same nine bytes, which lets the plan be compared
    // like the uploaded files.
    seed(s, {"INSERT INTO request_attachment_links (attachment_id, request_id) VALUES ('" + attachment + "', '" + r2 +
                 "')",
             "INSERT INTO medication_plans (id, remote_ref, patient_id, version_number, is_current, file_name, "
             "mime_type, file_blob, uploaded_by, uploaded_at) VALUES ('plan-1', 'ref-plan-1', '" +
                 p1 + "', 1, 1, 'plan.pdf', 'application/pdf', X'" + kPdfHex + "', 'arzt@praxis.example', 't')"});

    struct Case {
        const char* what;
        std::string path;
        bool served;
    };
    // Twelve paths, five of them served. Their order matters, since the audit rows are compared in
    // sequence: a further served case whose action contains "download" also needs its row in the
    // expected list, at the matching place.
    const std::vector<Case> cases = {
        {"attachment under its request", "/requests/" + r1 + "/attachments/" + attachment, true},
        {"attachment under a request it is linked to", "/requests/" + r2 + "/attachments/" + attachment, true},
        {"attachment under another request", "/requests/" + r3 + "/attachments/" + attachment, false},
        {"attachment under no request", "/requests/unbekannt/attachments/" + attachment, false},
        {"visit document under its visit", "/hausbesuche/" + v1 + "/dokumente/" + visit_doc, true},
        {"visit document under another visit", "/hausbesuche/" + v2 + "/dokumente/" + visit_doc, false},
        {"visit document under no visit", "/hausbesuche/unbekannt/dokumente/" + visit_doc, false},
        {"patient document under its patient", "/patients/" + p1 + "/documents/" + patient_doc, true},
        {"patient document under another patient", "/patients/" + p2 + "/documents/" + patient_doc, false},
        {"plan under its patient", "/patients/" + p1 + "/medication-plan/plan-1", true},
        {"plan under another patient", "/patients/" + p2 + "/medication-plan/plan-1", false},
        {"plan under no patient", "/patients/unbekannt/medication-plan/plan-1", false},
    };
    for (const auto& c : cases) {
        const auto r = call(s, "GET", c.path, token);
        if (c.served) {
            EXPECT_EQ(r.status, 200) << c.what;
            EXPECT_EQ(r.body, kPdfBytes) << c.what;
        } else {
            EXPECT_EQ(r.status, 404) << c.what;
            // The whole body is compared, so a file that exists under another record gets exactly
            // the answer given for a record that does not exist.
            EXPECT_EQ(r.body, R"({"error":"Datensatz nicht gefunden"})") << c.what;
        }
    }
    // The audit names only the downloads that were served.
    EXPECT_EQ(query_rows(s, "SELECT action, target_id FROM audit_log WHERE action LIKE '%download%' ORDER BY seq"),
              (std::vector<std::string>{"request.attachment_download|" + r1, "request.attachment_download|" + r2,
                                        "patient_document.download|" + p1, "medication_plan.download|" + p1}));
}

// A document named with 70,000 characters (two bytes each in UTF-8) is
// listed with its whole name and served over both protocols, its
// Content-Disposition cut to a name a browser can save: the start of the
// name, no character split, and its extension. A name of 255 bytes goes out
// whole.
TEST(FileDownloads, AVeryLongFileNameIsListedWholeAndDownloadsUnderAShortenedName) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string patient = id_of(call(s, "POST", "/patients", token,
                                           json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1"}}.dump()));

    // The prefix takes 10 bytes and each "ä" two, so the loop stops at exactly 139,986 bytes after
    // 69,988 rounds. With the extension the name has 139,990 bytes.
    std::string long_name = "Arztbrief ";
    while (long_name.size() < 2 * 70'000 - 10 - 4) long_name += "ä";
    long_name += ".pdf";
    // 251 bytes and the four of the extension make 255, the length that must still go out uncut.
    const std::string fitting_name = std::string(251, 'b') + ".pdf";
    struct Case {
        const char* what;
        std::string name;
        std::string sent_name;
    };
    // Keeping ".pdf" within 255 bytes leaves 251 for the start of the name. After the 10-byte
    // prefix each "ä" begins at an even offset, and the one at 250 also needs byte 251, so the cut
    // falls back to 250 and the sent name has 254 bytes.
    const std::vector<Case> cases = {
        {"70,000 characters", long_name, long_name.substr(0, 250) + ".pdf"},  // byte 251 would split an "ä"
        {"255 bytes", fitting_name, fitting_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = id_of(call(s, "POST", "/patients/" + patient + "/documents", token,
                                           json{{"kategorie", "arztbrief"}, {"file_name", c.name}, {"file_hex", kPdfHex}}
                                               .dump()));
        // Stays false both when the document is missing from the list and when its name was
        // altered. The search goes by id because the second round finds the first round's document
        // under the same patient too.
        bool listed = false;
        for (const auto& d : json::parse(call(s, "GET", "/patients/" + patient + "/documents", token).body))
            if (d.at("id") == doc) listed = d.at("file_name") == c.name;
        EXPECT_TRUE(listed);

        for (const bool h2 : {false, true}) {
            SCOPED_TRACE(h2 ? "HTTP/2" : "HTTP/1.1");
            CallOptions o = bearer(token);
            o.http2 = h2;
            const auto r = http_call("GET", s.base() + "/patients/" + patient + "/documents/" + doc, std::nullopt, o);
            // Ends the test on a transport error, as status, headers and body would say nothing
            // about the server without a response.
            ASSERT_TRUE(r.error.empty()) << r.error;
            // Confirms the protocol really used; otherwise a fall back to HTTP/1.1 would pass as
            // the HTTP/2 round.
            EXPECT_EQ(r.http_version, h2 ? CURL_HTTP_VERSION_2_0 : CURL_HTTP_VERSION_1_1);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, kPdfBytes);
            EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"" + c.sent_name + "\"");
        }
    }
    // Read after all four downloads: the log must hold no message that something could not be
    // sent, even where the client saw a complete response.
    EXPECT_EQ(s.log().find("kann nicht gesendet werden"), std::string::npos);
}
