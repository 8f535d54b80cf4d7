// What the page sends with an Idempotency-Key happens once, against the real
// binary: every route that creates a record, sent twice with one key, stores
// one record and answers the same; with another body it refuses with 422;
// sent at once from several connections it never stores two; the key
// still holds after a restart, for its sender only, until a day has passed;
// an answer that carries a secret is never kept; and a person's kept answers
// are bounded, the oldest pruned first.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/util/text.hpp"
#include "core/util/uuid.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/test_cost.hpp"
#include "support/wait.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace idempotency_test {

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each entry of key_headers becomes a header line of its own, sent exactly as given. That lets a
// test send an unquoted key, an empty one or the header twice; an empty list sends no key at all.
// An empty token is passed on as it is, for the routes used before a login.
HttpResult send(const ServerProcess& s, const std::string& token, const std::string& path, const std::string& body,
                const std::vector<std::string>& key_headers) {
    CallOptions o = bearer(token);
    o.headers.push_back("Content-Type: application/json");
    for (const auto& h : key_headers) o.headers.push_back("Idempotency-Key: " + h);
    return http_call("POST", s.base() + path, body, o);
}

// The form for a well-formed key: it adds the double quotes, so callers pass the bare text. The
// vector is spelled out in the call so that it reaches the overload above and not this one again.
HttpResult send(const ServerProcess& s, const std::string& token, const std::string& path, const std::string& body,
                const std::string& key) {
    return send(s, token, path, body, std::vector<std::string>{"\"" + key + "\""});
}

// Compared with the whole response body, so a change of wording or of the JSON layout on the
// server has to be made here too.
const std::string kOtherBody = R"({"error":"Diese Aktion wurde bereits mit anderen Angaben ausgeführt. Bitte prüfen Sie, was gespeichert ist, und lösen Sie sie bei Bedarf neu aus."})";
const std::string kStillRunning = R"({"error":"Diese Aktion wird gerade schon ausgeführt. Bitte warten Sie einen Moment und versuchen Sie es dann noch einmal."})";

// The text is the part that varies, so two texts give two uploads with different bytes, and the
// same text gives the same upload each time. The result is the hex form the upload bodies carry;
// it begins with 25504446, the bytes of %PDF.
std::string pdf_hex(const std::string& text) {
    const std::string pdf = "%PDF-1.4\n" + text + "\n%%EOF\n";
    return veltrano::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
}

// An organisation with a practice as partner, a patient, a thread, a
// request and a home visit, each made without a key.
struct Office {
    // Declared before the server on purpose: members are destroyed in reverse order, so the
    // server's handle goes before the directory its data lies in.
    TempDir dir;
    // Kept as a member because restart() starts the second process with the same settings,
    // including those a test passed in.
    Env env{{"ORG_RELAY_URL", ""}, {"ORG_TEST_RELAY_CONFIG_URL", closed_url()}};
    std::unique_ptr<ServerProcess> server;
    std::string token;
    veltrano::DataKey key;
    std::string partner, patient, thread, request, visit;

    // An entry in extra replaces a default of the same name. The order of the steps matters:
    // made() needs the token, and the bodies for the thread, the request and the visit carry the
    // partner's id, so the partner comes before them.
    explicit Office(Env extra = {}) {
        for (auto& [k, v] : extra) env[k] = v;
        server = std::make_unique<ServerProcess>(dir.path() / "daten", env);
        token = set_up(*server, "service_provider", "Pflegedienst Sonnenschein");
        // Read once and used by rows() for the queries on the database. restart() doesn't read it
        // again, as the new process runs on the same data directory.
        key = data_key_of(dir.path() / "daten" / "keystore.db");
        partner = add_partner(*server, token, "Praxis Dr. Adler", "praxis");
        patient = made("/patients", json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1940-02-03"}});
        thread = made("/kommunikation/threads", json{{"partner_id", partner}, {"titel", "Frage"}, {"text", "Hallo"}});
        request = made("/requests", request_body("Ramipril 5 mg"));
        visit = made("/hausbesuche", visit_body("Sturz"));
    }
    // The old handle is let go first. A plain assignment would build the new server before
    // destroying the old one, and two processes would then share one data directory. The token is
    // fetched anew, while the ids and the data key stay valid.
    void restart() {
        server.reset();
        server = std::make_unique<ServerProcess>(dir.path() / "daten", env);
        token = login_token(*server);
    }
    // Goes through call() and not send(), so these records leave no kept answer behind that a test
    // would have to count. The check is an EXPECT because an ASSERT can't be used in a function
    // that returns a value; a reply without an id then ends in an exception from at().
    std::string made(const std::string& path, const json& body) {
        const auto r = call(*server, "POST", path, token, body.dump());
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return json::parse(r.body).at("id");
    }
    // The description is the one field that varies. Two calls with the same text therefore dump to
    // the same bytes and count as the same request under one key, while another text makes it a
    // different one.
    json request_body(const std::string& what) const {
        return json{{"partner_id", partner},         {"direction", "outgoing"},
                    {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                    {"patient_dob", "1940-02-03"},   {"request_type", "prescription"},
                    {"description", what}};
    }
    json visit_body(const std::string& why) const {
        return json{{"partner_id", partner},        {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                    {"patient_dob", "1940-02-03"}, {"grund", why},                   {"prioritaet", "dringend"},
                    {"zeitraum_typ", "heute"}};
    }
    // Each row ends in a newline, so a count reads "500\n" and has to be compared in that form.
    // std::stoi stops at the newline, which is why the counts can be passed to it unchanged.
    std::string rows(const std::string& sql) const {
        std::string out;
        for (const auto& row : query_rows(*server, sql, key)) out += row + "\n";
        return out;
    }
    std::string count(const std::string& table) const { return rows("SELECT count(*) FROM " + table); }
};

// A route that creates a record: two bodies that differ, and how many
// records there are.
struct Creating {
    std::string path;
    // Both bodies must be valid by themselves: other is first refused under the key of body, and
    // later sent under a fresh key, where it has to create a record.
    json body, other;
    // Gives the number as text, with or without a newline at its end. Compare two results of the
    // same counter with each other, or convert them with std::stoi first.
    std::function<std::string(const Office&)> count;
};

// The table name is captured by value, since the returned function is called long after this one
// has ended.
std::function<std::string(const Office&)> rows_in(const std::string& table) {
    return [table](const Office& o) { return o.count(table); };
}

// Some paths and bodies hold ids of the office's own records, so the list belongs to the Office it
// was made from. It stays usable after restart(), which keeps those records.
std::vector<Creating> creating_routes(const Office& o) {
    const auto document = [](const char* text) {
        return json{{"kategorie", "arztbrief"}, {"file_name", "brief.pdf"}, {"file_hex", pdf_hex(text)}};
    };
    const auto file = [](const char* text) { return json{{"file_name", "befund.pdf"}, {"file_hex", pdf_hex(text)}}; };
    // The name goes into both the address and the display name, so kollege and kollegin are two
    // different accounts and both can be created.
    const auto user = [](const char* name) {
        return json{{"email", std::string(name) + "@pflege.example"}, {"display_name", name}, {"role", "user"},
                    {"password", "kollege-123"}};
    };
    const json termin{{"titel", "Team"},  {"kategorie", "besprechung"}, {"farbe", "#2563eb"},
                      {"start", "2026-05-04T08:00:00.000Z"}, {"ende", "2026-05-04T09:00:00.000Z"}};
    const json automation{{"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                          {"patient_dob", "1940-02-03"},   {"partner_id", o.partner},
                          {"name", "Ramipril"},
                          {"items_json", R"([{"art":"prescription","beschreibung":"Ramipril 5 mg"}])"},
                          {"intervall_tage", 30},          {"sicherheitsmodus", "freigabe_erforderlich"}};
    // Takes the body by value and changes the copy. The automation with 28 days, for example,
    // leaves the one with 30 as it was.
    const auto with = [](json body, const char* field, json value) {
        body[field] = std::move(value);
        return body;
    };
    // The order counts: the test notes a route's count when it is done with it and compares it
    // again after all the others have run. A route that also adds rows to the table of an earlier
    // entry would break that comparison, so it has to stand before that entry.
    return {
        {"/requests", o.request_body("Metformin"), o.request_body("Insulin"), rows_in("requests")},
        {"/patients", json{{"first_name", "Anna"}, {"last_name", "Neu"}, {"dob", "1941-01-01"}},
         json{{"first_name", "Anna"}, {"last_name", "Neu"}, {"dob", "1941-01-02"}}, rows_in("patients")},
        {"/wgs", json{{"name", "WG Sonnenhof"}}, json{{"name", "WG Lindenhof"}}, rows_in("wgs")},
        {"/hausbesuche", o.visit_body("Fieber"), o.visit_body("Husten"), rows_in("hausbesuche")},
        {"/kalender/termine", termin, with(termin, "titel", "Übergabe"), rows_in("kalender_termine")},
        {"/kommunikation/threads", json{{"partner_id", o.partner}, {"titel", "Rezept"}, {"text", "Bitte"}},
         json{{"partner_id", o.partner}, {"titel", "Rezept"}, {"text", "Danke"}}, rows_in("kommunikations_threads")},
        {"/kommunikation/threads/" + o.thread + "/nachrichten", json{{"text", "Danke"}}, json{{"text", "Bitte"}},
         rows_in("kommunikations_nachrichten")},
        {"/automations", automation, with(automation, "intervall_tage", 28), rows_in("medication_automations")},
        {"/drafts", json{{"partner_id", o.partner}, {"content_json", R"({"patienten":[]})"}},
         json{{"partner_id", o.partner}, {"content_json", R"({"patienten":[{}]})"}}, rows_in("drafts")},
        {"/catalog", json{{"kategorie", "wundversorgung"}, {"name", "Binde"}, {"varianten", R"(["8 cm"])"}},
         json{{"kategorie", "wundversorgung"}, {"name", "Binde"}, {"varianten", R"(["10 cm"])"}}, rows_in("catalog_items")},
        {"/partners",
         json{{"name", "Praxis Nord"}, {"org_type", "praxis"}, {"x25519_hex", std::string(64, 'a')},
              {"ed25519_hex", std::string(64, 'b')}},
         json{{"name", "Praxis Süd"}, {"org_type", "praxis"}, {"x25519_hex", std::string(64, 'c')},
              {"ed25519_hex", std::string(64, 'd')}},
         rows_in("partners")},
        {"/patients/" + o.patient + "/documents", document("Brief 1"), document("Brief 2"), rows_in("patient_documents")},
        {"/requests/" + o.request + "/attachments", file("Befund 1"), file("Befund 2"), rows_in("request_attachments")},
        {"/hausbesuche/" + o.visit + "/dokumente", file("Befund 1"), file("Befund 2"), rows_in("hausbesuch_dokumente")},
        {"/users", user("kollege"), user("kollegin"),
         [](const Office& office) {
             // The one count taken over the API: the length of the array that GET /users returns.
             // It uses the office's current token, so it works after a restart as well.
             return std::to_string(json::parse(call(*office.server, "GET", "/users", office.token).body).size());
         }},
    };
}

TEST_COST(3);
// Each route ends up with two new records, one for each key that ran. If a table starts with 1
// row, after is 2, the replay and the refusal leave it at 2, and the four requests at once make it
// 3. That last count is what must still be there after the restart.
TEST(IdempotencyKeys, EachCreatingRouteStoresOnceAnswersAlikeAndRefusesAnotherBody) {
    Office o;
    const auto routes = creating_routes(o);
    struct Done {
        std::string key;
        HttpResult first;
        std::string count;
    };
    // Runs parallel to routes: entry i belongs to route i. The fatal checks leave the test before
    // an entry is missing, so the second loop can index both lists.
    std::vector<Done> done;
    for (const auto& c : routes) {
        SCOPED_TRACE(c.path);
        const std::string before = c.count(o);
        const std::string key = veltrano::new_uuid_v4();
        const auto first = send(*o.server, o.token, c.path, c.body.dump(), key);
        ASSERT_EQ(first.status, 200) << first.body;
        const std::string after = c.count(o);
        EXPECT_NE(after, before);

        const auto again = send(*o.server, o.token, c.path, c.body.dump(), key);
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.body, first.body);
        EXPECT_EQ(again.header("content-type"), first.header("content-type"));
        const auto other = send(*o.server, o.token, c.path, c.other.dump(), key);
        EXPECT_EQ(other.status, 422);
        EXPECT_EQ(other.body, kOtherBody);
        EXPECT_EQ(c.count(o), after);

        // Sent at once on four connections: one runs, the others wait for
        // it (409) or get its answer, and one record is stored.
        const std::string together = veltrano::new_uuid_v4();
        // Sized before the threads start and not resized after, because each thread writes through
        // a reference to its own element. Nothing is read until all of them are joined, so no lock
        // is needed.
        std::vector<HttpResult> answers(4);
        std::vector<std::thread> senders;
        for (auto& answer : answers)
            senders.emplace_back([&, body = c.other.dump()] { answer = send(*o.server, o.token, c.path, body, together); });
        for (auto& t : senders) t.join();
        // Finds the first 200 in the order of the list, which need not be the request that did the
        // work. That makes no difference, as all the 200 answers must have the same body.
        const auto ran = std::ranges::find_if(answers, [](const HttpResult& a) { return a.status == 200; });
        ASSERT_NE(ran, answers.end());
        for (const auto& a : answers) {
            if (a.status == 200) EXPECT_EQ(a.body, ran->body);
            else EXPECT_EQ(a.body, kStillRunning) << a.status;
        }
        // The body sent here is the one refused with 422 above. A rise by exactly one shows both
        // that the refusal hadn't stored it and that the four connections stored it once.
        const std::string now = c.count(o);
        EXPECT_EQ(std::stoi(now), std::stoi(after) + 1);
        done.push_back({key, first, now});
    }

    // After a restart each key still holds: its answer again, nothing stored.
    o.restart();
    for (std::size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(routes[i].path);
        // The token comes from the login after the restart, while the key was first sent under the
        // earlier one. The replay therefore shows that a key is tied to the account and not to the
        // session.
        const auto again = send(*o.server, o.token, routes[i].path, routes[i].body.dump(), done[i].key);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, done[i].first.body);
        EXPECT_EQ(routes[i].count(o), done[i].count);
    }

    // A key belongs to its sender: a colleague's request with the same key
    // and body runs for the colleague and never gets the first answer.
    const std::string colleague = add_plain_user(*o.server, o.token, "pflege@pflege.example");
    // Route 0 is /requests. The colleague's request creates a record of its own, so the count
    // rises by one over the figure noted for that route.
    const auto theirs = send(*o.server, colleague, routes[0].path, routes[0].body.dump(), done[0].key);
    EXPECT_EQ(theirs.status, 200);
    EXPECT_NE(theirs.body, done[0].first.body);
    EXPECT_EQ(std::stoi(routes[0].count(o)), std::stoi(done[0].count) + 1);
}

TEST_COST(1);
TEST(IdempotencyKeys, AFailureIsNotKeptAndAKeyMustBeOneQuotedString) {
    Office o;
    const std::string requests = o.count("requests");
    // A refusal stored nothing: the retry with the same key runs.
    const std::string key = veltrano::new_uuid_v4();
    json unknown_partner = o.request_body("Ramipril");
    // A fresh random id matches no stored partner, so the request is well formed but can't be
    // carried out.
    unknown_partner["partner_id"] = veltrano::new_uuid_v4();
    auto r = send(*o.server, o.token, "/requests", unknown_partner.dump(), key);
    EXPECT_GE(r.status, 400) << r.body;
    // This body differs from the one that failed, as it names the real partner. A 200 and not a
    // 422 shows that the failed attempt left no trace of its body under the key either.
    r = send(*o.server, o.token, "/requests", o.request_body("Ramipril").dump(), key);
    EXPECT_EQ(r.status, 200) << r.body;

    // One character over the limit of 255, not counting the quotes added around it below.
    const std::string long_key(256, 'k');
    // The headers are sent raw, one line for each entry. The last case has two entries and so two
    // header lines, which gets a message of its own.
    const struct {
        std::vector<std::string> headers;
        std::string answer;
    } refused[] = {
        {{"8e03978e-40d5-43e8-bc93-6894a57f9324"},
         R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"\""}, R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"" + long_key + "\""},
         R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\" \""}, R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"   \""}, R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"a b\""}, R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"a\";p=1"}, R"({"error":"Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren Zeichen ohne Leerzeichen."})"},
        {{"\"a\"", "\"b\""}, R"({"error":"Der Idempotency-Key darf nur einmal angegeben werden."})"},
    };
    for (const auto& c : refused) {
        // The body is one the server accepts, so the 400 can only come from the key.
        r = send(*o.server, o.token, "/requests", o.request_body("Metformin").dump(), c.headers);
        EXPECT_EQ(r.status, 400) << c.headers[0];
        EXPECT_EQ(r.body, c.answer) << c.headers[0];
    }
    // The longest key, and escapes, are a key like any other.
    const std::string longest = "\"" + std::string(254, 'k') + "\\\"\"";
    // Between its outer quotes the key has 254 letters and an escaped quote. That is 256
    // characters as written but 255 once the escape is resolved, so the limit applies to the
    // resolved key. The first round stores a request and the second gets its answer.
    for (int i = 0; i < 2; ++i) {
        r = send(*o.server, o.token, "/requests", o.request_body("Metformin").dump(), std::vector{longest});
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // One record from the retry after the failure and one from the two rounds with the longest
    // key. The refused headers and the failed attempt add nothing: a start of 1 has to end at 3.
    EXPECT_EQ(std::stoi(o.count("requests")), std::stoi(requests) + 2);
}

// Before a login there is no person: the set-up's key is kept for
// whoever holds it and the body. Its answer, the administrator's session and
// the recovery code, is kept nowhere, nor is a two-factor set-up's secret: a
// repeat of either key is refused with what to do instead. A login's and a
// recovery's key are not kept at all, as a repeat only opens another session.
TEST_COST(1);
TEST(IdempotencyKeys, NoSecretIsKeptAndARepeatOfItsKeyIsRefused) {
    TempDir dir;
    // Started without Office, whose constructor would do the set-up itself and keep the answer
    // from the test.
    ServerProcess s(dir.path() / "daten", {{"ORG_RELAY_URL", ""}, {"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const auto setup = [](const char* name) {
        return json{{"org_name", name},          {"org_type", "service_provider"}, {"admin_email", kAdminEmail},
                    {"admin_name", "Chefin"},    {"admin_password", kAdminPassword}}
            .dump();
    };
    const std::string key = veltrano::new_uuid_v4();
    const auto first = send(s, "", "/setup", setup("Pflegedienst Sonnenschein"), key);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string token = json::parse(first.body).at("token");
    const std::string recovery_code = json::parse(first.body).at("recovery_code");
    // Same key and same body, yet no replay: the server knows the request was done but no longer
    // has its answer, so it replies 409 with advice.
    const auto again = send(s, "", "/setup", setup("Pflegedienst Sonnenschein"), key);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(error_of(again),
              "Die Einrichtung wurde mit dieser Anfrage bereits abgeschlossen. Ihre Antwort mit dem "
              "Wiederherstellungs-Code wird aus Sicherheitsgründen nirgends aufbewahrt und kann nicht noch einmal "
              "gezeigt werden. Bitte melden Sie sich mit der E-Mail-Adresse und dem Passwort an, die Sie bei der "
              "Einrichtung angegeben haben.");
    // Another name under the same key gives 422, so the server can still tell the bodies apart
    // even though it kept no answer.
    EXPECT_EQ(send(s, "", "/setup", setup("Pflegedienst Nord"), key).status, 422);
    // A new key with the same body gets the ordinary refusal for an organisation that exists. The
    // two texts are what separates a repeat from a second attempt, since both have status 409.
    const auto other = send(s, "", "/setup", setup("Pflegedienst Sonnenschein"), veltrano::new_uuid_v4());
    EXPECT_EQ(other.status, 409) << other.body;
    EXPECT_EQ(error_of(other), "Organisation ist bereits eingerichtet");

    const std::string mfa_key = veltrano::new_uuid_v4();
    const auto mfa = send(s, token, "/mfa/setup", "", mfa_key);
    ASSERT_EQ(mfa.status, 200) << mfa.body;
    const auto mfa_again = send(s, token, "/mfa/setup", "", mfa_key);
    EXPECT_EQ(mfa_again.status, 409);
    EXPECT_EQ(error_of(mfa_again),
              "Die Einrichtung der Zwei-Faktor-Codes wurde mit dieser Anfrage bereits ausgeführt. Ihr Schlüssel wird "
              "aus Sicherheitsgründen nirgends aufbewahrt und kann nicht noch einmal gezeigt werden. Bitte starten Sie "
              "die Einrichtung der Zwei-Faktor-Codes neu; dabei entsteht ein neuer Schlüssel.");

    const std::string login_key = veltrano::new_uuid_v4();
    const std::string login = json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump();
    const auto one = send(s, "", "/login", login, login_key);
    const auto two = send(s, "", "/login", login, login_key);
    ASSERT_EQ(one.status, 200);
    ASSERT_EQ(two.status, 200);
    // Different bodies mean that the second login really ran and opened its own session.
    EXPECT_NE(one.body, two.body);

    // Read with the data key, as anyone who knows an account's password could.
    std::string code_digits = recovery_code;
    // The code is also searched for without its dashes, as it could have been stored in that form.
    std::erase(code_digits, '-');
    // Each value is looked for as a piece of a row's text, so it would also be found inside a
    // longer stored answer.
    const std::vector<std::string> secrets{token,
                                           recovery_code,
                                           code_digits,
                                           json::parse(mfa.body).at("secret_base32"),
                                           json::parse(mfa.body).at("otpauth_uri"),
                                           json::parse(one.body).at("token"),
                                           json::parse(two.body).at("token")};
    const auto kept = query_rows(s, "SELECT * FROM idempotency_keys");
    // One row for the set-up and one for the two-factor set-up. The key sent with both logins adds
    // none.
    EXPECT_EQ(kept.size(), 2u);
    const auto names = query_rows(s, "SELECT * FROM idempotency_key_names");
    for (const auto& rows : {kept, names})
        for (const auto& row : rows)
            for (const auto& secret : secrets) EXPECT_EQ(row.find(secret), std::string::npos) << row;
    EXPECT_EQ(send(s, "", "/setup", setup("Pflegedienst Sonnenschein"), key).status, 409);
}

// A person's kept answers are bounded in number and bytes, the oldest going
// first, and another person's stay.
TEST_COST(1);
TEST(IdempotencyKeys, EachPersonKeepsABoundedNumberOfAnswersTheOldestPrunedFirst) {
    Office o;
    // A busy day's answers, written between the server's calls: 500 of the
    // administrator's, the newest of them 7 MiB, and three of a colleague's.
    const std::string mine = "Konto " + veltrano::ascii_lower(kAdminEmail);
    // Inserts one row for each number from first to last; equal bounds give one row. Row i is
    // dated two hours ago plus i seconds, so a higher number is newer: alt-500 is 1 hour 51
    // minutes 40 seconds old. All are younger than a day and older than what the server adds
    // later. The size is just the number written in its column, while the body stays {}, so 7 MiB
    // needn't be stored.
    const auto answers = [](const std::string& owner, int first, int last, int size) {
        return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(last) +
               ") INSERT INTO idempotency_keys (owner, idempotency_key, route, digest, status, content_type, headers, "
               "body, created_at, size) SELECT '" + owner + "', 'alt-' || i, 'POST /drafts', '', 200, "
               "'application/json', '', '{}', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 hours', '+' || i || "
               "' seconds'), " + std::to_string(size) + " FROM n";
    };
    // The small rows have size 2, the length of their body {}. The colleague's rows are there to
    // show that pruning goes by owner.
    seed(*o.server, {answers(mine, 1, 499, 2), answers(mine, 500, 500, 7 * 1024 * 1024),
                     answers("Konto kollegin@pflege.example", 1, 3, 2)});
    const auto count = [&](const std::string& owner) {
        return o.rows("SELECT count(*) FROM idempotency_keys WHERE owner = '" + owner + "'");
    };
    ASSERT_EQ(count(mine), "500\n");

    // One more: the oldest goes.
    ASSERT_EQ(send(*o.server, o.token, "/requests", o.request_body("Ramipril").dump(), veltrano::new_uuid_v4()).status, 200);
    // 501 answers for a moment, then alt-1 is dropped and 500 are left.
    EXPECT_EQ(count(mine), "500\n");
    // min() compares text, where alt-10 comes before alt-2. The length of 5 keeps the search to
    // alt-1 up to alt-9, so alt-2 as the smallest means that alt-1 is gone.
    EXPECT_EQ(o.rows("SELECT min(idempotency_key) FROM idempotency_keys WHERE owner = '" + mine +
                     "' AND idempotency_key LIKE 'alt-%' AND length(idempotency_key) = 5"),
              "alt-2\n");
    // An answer of 2 MiB: past 8 MiB together the 7 MiB one goes, and every
    // one older than it.
    const auto big = send(*o.server, o.token, "/patients",
                          json{{"first_name", "Anna"}, {"last_name", "Groß"}, {"dob", "1941-01-01"},
                               {"aufnahme_notiz", std::string(2 * 1024 * 1024, 'n')}}
                              .dump(),
                          veltrano::new_uuid_v4());
    ASSERT_EQ(big.status, 200);
    // What is left are the two answers the server made itself: the small one for the request and
    // the large one for the patient. Adding alt-500 would give more than 9 MiB, so it goes, and
    // alt-2 to alt-499 with it, although they are tiny.
    EXPECT_EQ(count(mine), "2\n");
    EXPECT_EQ(count("Konto kollegin@pflege.example"), "3\n");
}

TEST_COST(2);
TEST(IdempotencyKeys, AKeyHoldsForADayAndGoesWithTheMaintenance) {
    TempDir clock_dir;
    const fs::path clock = clock_dir.path() / "offset";
    // Written before the server starts, since its path goes into the environment. Later writes
    // move the clock of the running process, with no restart.
    write_file(clock, "0");
    Office o({{"ORG_TEST_CLOCK_OFFSET_FILE", clock.string()}, {"ORG_MAINTENANCE_INTERVAL_SECS", "1"}});
    const std::string old_key = veltrano::new_uuid_v4();
    const std::string new_key = veltrano::new_uuid_v4();
    // Sends the same body each time, so the key and the clock decide whether a request is stored.
    // It takes the office by reference and so picks up each new token.
    const auto order = [&](const std::string& key) {
        return send(*o.server, o.token, "/requests", o.request_body("Ramipril").dump(), key);
    };
    ASSERT_EQ(order(old_key).status, 200);
    // 23 hours on: the sessions have ended, the key holds.
    write_file(clock, std::to_string(23 * 3600));
    o.token = login_token(*o.server);
    // Counted before both orders. The repeat of old_key adds nothing and new_key adds one record,
    // so a rise by exactly one covers both.
    const std::string first = o.count("requests");
    ASSERT_EQ(order(old_key).status, 200);
    ASSERT_EQ(order(new_key).status, 200);
    const std::string second = o.count("requests");
    EXPECT_EQ(std::stoi(second), std::stoi(first) + 1);

    // 25 hours after the first: the maintenance removes its key, not the newer one.
    write_file(clock, std::to_string(25 * 3600));
    o.token = login_token(*o.server);
    // The maintenance runs by itself, here every second, so the test waits for its effect. The
    // table held two keys; the one 25 hours old goes and the one 2 hours old stays. The wait has
    // to come before old_key is sent again, so that the key is known to be gone by then.
    EXPECT_TRUE(wait_until(kStartLimit, [&] { return o.count("idempotency_keys") == "1\n"; }))
        << o.rows("SELECT idempotency_key, created_at FROM idempotency_keys");
    ASSERT_EQ(order(new_key).status, 200);
    EXPECT_EQ(o.count("requests"), second);
    // With its key removed, the same request counts as new and stores another record. That is the
    // other side of the limit: a repeat after more than a day isn't recognised.
    ASSERT_EQ(order(old_key).status, 200);
    EXPECT_EQ(std::stoi(o.count("requests")), std::stoi(second) + 1);
}

}  // namespace idempotency_test
