// The patient register's routes on one care service and one practice without
// a relay: lists and their figures, living groups, responsibilities,
// favourites and the document check, and bad input refused with its text
// and nothing changed.
#include "support/patients_fixture.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::patients;

namespace {

// Two servers that know of each other on one side only: the practice is a partner entry at the
// care service, without any pairing back. Members are built in the order they are declared, so
// relay_dir has to stand before the relay that uses its path, and both outlive the servers when
// the struct is destroyed.
struct Orgs {
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege, praxis;
    std::string praxis_id;
    Orgs() {
        // Stopped before either server starts, so nothing passes between them and the practice's
        // register stays empty throughout.
        relay.stop();
        pflege.start(relay);
        praxis.start(relay);
        pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
        praxis.set_up_as("praxis", "Praxis Dr. Adler");
        praxis_id = routes::add_partner(*pflege.server, pflege.token, "Praxis Dr. Adler", "praxis");
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. Parsing without
    // exceptions turns a reply that is not JSON into a discarded value, so the status failure is
    // reported instead of a throw here.
    json add_patient(const json& body) const {
        const auto r = pflege.call("POST", "/patients", body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body, nullptr, false);
    }
};

// Keeps the order of the list, so one comparison covers both who is in it and how it is sorted.
std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.at("first_name").get<std::string>() + " " + p.at("last_name").get<std::string>());
    return out;
}

// True when every key occurs in the raw reply, in this order.
bool keys_in_order(const std::string& body, std::initializer_list<const char*> keys) {
    // Works on the raw text because a parsed object sorts its keys and would lose the order. The
    // opening quote is part of the search, so "id" can't match inside "wg_id". Extra keys go
    // unnoticed here; the size checks in the test cover those.
    std::size_t at = 0;
    for (const char* key : keys) {
        at = body.find("\"" + std::string(key) + "\":", at);
        if (at == std::string::npos) return false;
    }
    return true;
}

}  // namespace

TEST(PatientRoutes, ListsGroupsResponsibilitiesAndTheDocumentCheck) {
    Orgs o;
    // The array form, with the places remote_ref, name, strasse, plz and ort. This record wants
    // all five, so empty ones are written as null.
    auto r = o.pflege.call("POST", "/wgs", json::array({nullptr, "WG Sonnenhof", "Weg 1", nullptr, nullptr}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json wg = json::parse(r.body);
    EXPECT_EQ(wg.at("name"), "WG Sonnenhof");
    EXPECT_TRUE(wg.at("source_partner_id").is_null());
    EXPECT_FALSE(wg.contains("deleted"));
    EXPECT_TRUE(keys_in_order(r.body, {"id", "remote_ref", "name", "strasse", "plz", "ort", "created_at", "updated_at",
                                       "source_partner_id"}))
        << r.body;

    // The mixed case of the last names is deliberate test data for the sorting check further down,
    // so keep "zimmer" and "berg" in lower case.
    const json anna = o.add_patient({{"wg_id", wg.at("id")}, {"first_name", "Anna"}, {"last_name", "zimmer"},
                                     {"dob", "1940-01-01"}, {"assigned_partner_id", o.praxis_id}});
    o.add_patient({{"first_name", "Bert"}, {"last_name", "Zimmer"}, {"dob", "1941-01-01"}});
    o.add_patient({{"first_name", "Carl"}, {"last_name", "berg"}, {"dob", "1942-01-01"}});
    const json gone = o.add_patient({{"first_name", "Dora"}, {"last_name", "Alt"}, {"dob", "1943-01-01"}});
    ASSERT_EQ(o.pflege.call("DELETE", "/patients/" + gone.at("id").get<std::string>()).status, 200);
    // Deleting an already deleted patient succeeds again; only an id that was never there gives
    // 404, as the second test shows.
    ASSERT_EQ(o.pflege.call("DELETE", "/patients/" + gone.at("id").get<std::string>()).status, 200);
    // A patient object has its 17 keys in order and no deletion flag.
    EXPECT_EQ(anna.size(), 17u);

    // One open request for Anna, which gives the list below a count of 1 and a last request time
    // to show.
    r = o.pflege.call("POST", "/requests",
                      json{{"partner_id", o.praxis_id}, {"direction", "outgoing"}, {"patient_first_name", "Anna"},
                           {"patient_last_name", "zimmer"}, {"patient_dob", "1940-01-01"},
                           {"request_type", "prescription"}, {"patient_remote_ref", anna.at("remote_ref")}}
                          .dump());
    ASSERT_EQ(r.status, 200) << r.body;

    json all = o.pflege.get_json("/patients-all");
    // Sorted by last name without regard to case, then Anna before Bert. Plain byte order would
    // give Bert Zimmer, Carl berg, Anna zimmer, since "Z" comes before "b" and "b" before "z".
    // Dora is deleted and missing.
    EXPECT_EQ(names(all), (std::vector<std::string>{"Carl berg", "Anna zimmer", "Bert Zimmer"}));
    EXPECT_EQ(all[1].at("open_request_count"), 1);
    EXPECT_EQ(all[1].at("wg_name"), "WG Sonnenhof");
    EXPECT_TRUE(all[1].at("last_request_at").is_string());
    // The 17 keys of a patient plus five that the list adds: wg_name, last_request_at and the
    // three counts.
    EXPECT_EQ(all[1].size(), 22u);
    EXPECT_TRUE(keys_in_order(o.pflege.call("GET", "/patients-all").body,
                              {"id", "remote_ref", "wg_id", "first_name", "last_name", "dob", "created_at", "updated_at",
                               "is_favorite", "assigned_partner_id", "source_partner_id", "aufnahme_notiz",
                               "zustimmung_status", "versicherung_status", "versicherung_override_grund",
                               "versicherung_bestaetigt_am", "dokumente_geprueft_am", "wg_name", "last_request_at",
                               "open_request_count", "rueckfrage_count", "automation_count"}));
    EXPECT_EQ(names(o.pflege.get_json("/patients-all?partner_id=" + o.praxis_id)), std::vector<std::string>{"Anna zimmer"});
    // An empty partner id is still a filter and matches nobody. It neither lifts the filter nor
    // picks the patients without a partner, of whom there are two.
    EXPECT_EQ(o.pflege.call("GET", "/patients-all?partner_id=").body, "[]");

    // Deleting the group leaves its patients in it and out of the list without one.
    ASSERT_EQ(o.pflege.call("DELETE", "/wgs/" + wg.at("id").get<std::string>()).status, 200);
    EXPECT_EQ(o.pflege.get_json("/wgs").size(), 0u);
    // The route answers for a deleted group as well, because Anna's row still carries its id.
    EXPECT_EQ(names(o.pflege.get_json("/patients-in-wg?wg_id=" + wg.at("id").get<std::string>())),
              std::vector<std::string>{"Anna zimmer"});
    EXPECT_EQ(names(o.pflege.get_json("/patients-ohne-wg")), (std::vector<std::string>{"Carl berg", "Bert Zimmer"}));

    // Favourites, also by a practice user on an id it does not know.
    EXPECT_EQ(o.pflege.call("PUT", "/patients/" + gone.at("id").get<std::string>() + "/favorite", R"({"favorite":true})").status,
              200);
    // The deleted Dora could still be marked just above; an id without any row is what gives 404.
    r = o.praxis.call("PUT", "/patients/nope/favorite", R"({"favorite":true})");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(routes::error_of(r), "Datensatz nicht gefunden");

    // Responsibilities: by the exact key, null without an entry, no patient in the audit log.
    const std::string key = "first_name=Anna&last_name=zimmer&dob=1940-01-01";
    // A missing entry is a 200 reply with the JSON word null, so the raw body is compared.
    EXPECT_EQ(o.pflege.call("GET", "/patients/responsibility?" + key).body, "null");
    ASSERT_EQ(o.pflege
                  .call("POST", "/patients/responsibility",
                        json::array({"Anna", "zimmer", "1940-01-01", "p@pflege.example", "d@pflege.example"}).dump())
                  .status,
              200);
    ASSERT_EQ(o.pflege
                  .call("POST", "/patients/responsibility",
                        json{{"first_name", "Anna"}, {"last_name", "zimmer"}, {"dob", "1940-01-01"},
                             {"primary_employee_email", "q@pflege.example"}}
                            .dump())
                  .status,
              200);
    EXPECT_EQ(o.pflege.call("GET", "/patients/responsibility?" + key).body,
              R"({"deputy_employee_email":null,"primary_employee_email":"q@pflege.example"})");
    // The lookup respects case, unlike the sorting of the lists: "anna" does not find "Anna".
    EXPECT_EQ(o.pflege.call("GET", "/patients/responsibility?first_name=anna&last_name=zimmer&dob=1940-01-01").body, "null");
    EXPECT_EQ(o.pflege.call("GET", "/patients/responsibilities").body,
              R"([{"deputy_employee_email":null,"dob":"1940-01-01","first_name":"Anna","last_name":"zimmer","primary_employee_email":"q@pflege.example"}])");
    // Each call leaves one audit row that names the new primary person only, neither the patient
    // nor the deputy.
    EXPECT_EQ(o.pflege.rows("SELECT detail FROM audit_log WHERE action = 'patient_responsibility.set' ORDER BY seq"),
              (std::vector<std::string>{"-> p@pflege.example", "-> q@pflege.example"}));

    // The document check: the group wins over the partner; an empty group id marks nothing.
    EXPECT_EQ(o.praxis.call("POST", "/patients-dokumente-pruefung", R"({"wg_id":""})").body, R"({"anzahl":0,"ok":true})");
    // The array form needs both places, hence the null for the partner.
    EXPECT_EQ(o.praxis.call("POST", "/patients-dokumente-pruefung", R"(["w", null])").body, R"({"anzahl":0,"ok":true})");
    EXPECT_EQ(o.praxis.call("POST", "/patients-dokumente-pruefung", "{}").body, R"({"anzahl":0,"ok":true})");
    // A check that marks nothing is logged all the same. The first column tells the three calls
    // apart: an empty group id, the id "w", and no id at all, which rows() prints as <NULL>.
    EXPECT_EQ(o.praxis.rows("SELECT target_id, detail FROM audit_log WHERE action = 'patients.dokumente_geprueft' ORDER BY seq"),
              (std::vector<std::string>{"|0", "w|0", "<NULL>|0"}));
}

TEST(PatientRoutes, BadInputIsRefusedWithItsTextAndChangesNothing) {
    Orgs o;
    const json wg = json::parse(o.pflege.call("POST", "/wgs", R"({"name":"WG"})").body);
    // Anna belongs to the care service itself and was not mirrored from a partner, which is the
    // state the consent case on her id needs in order to be refused.
    const json own = o.add_patient({{"first_name", "Anna"}, {"last_name", "Muster"}, {"dob", "1940-01-01"},
                                    {"assigned_partner_id", o.praxis_id}});
    const std::string own_id = own.at("id");
    // The session token of a user without administrator rights, for the two cases that only
    // administrators may carry out.
    const std::string plain = routes::add_plain_user(*o.pflege.server, o.pflege.token, "kollege@pflege.example");
    // Flattens the rows of both servers into one list, always in the same order of servers and
    // queries, so two snapshots compare directly. The audit log is included: a refused call must
    // not leave a trace there either.
    auto snapshot = [&] {
        std::vector<std::string> all;
        for (const Org* org : {&o.pflege, &o.praxis})
            // An outbox row's attempts move with every relay run; its envelope must not.
            for (const char* sql : {"SELECT * FROM patients", "SELECT * FROM wgs",
                                    "SELECT id, partner_id, envelope_json FROM outbox",
                                    "SELECT * FROM patient_responsibility", "SELECT seq, action FROM audit_log"})
                for (auto& row : org->rows(sql)) all.push_back(row);
        return all;
    };
    o.praxis.get_json("/wgs");  // brings the practice's schema up
    // Has to come after all the setup above, which writes patients, groups and audit rows of its
    // own.
    const auto before = snapshot();

    // Chooses the token and the server. Praxis calls the practice; the other three call the care
    // service, Nobody with an empty token.
    enum Who { Pflege, Praxis, Plain, Nobody };
    // The cases also pin the order of the checks. The unknown id "nope" with a bad status or a
    // blank reason gives 400, so the body's content is judged before the row is looked up; with a
    // valid status the same id gives 404. Status words are compared exactly: neither the capital
    // in "Angenommen" nor the leading blank in " angenommen" is forgiven.
    struct Case {
        Who who;
        std::string method, path, body;
        long status;
        std::string text;  // the error text, or the start of a plain-text refusal
    } cases[] = {
        {Praxis, "POST", "/patients", R"({"first_name":"A","last_name":"B","dob":"1"})", 403,
         "nur Pflegedienste können WGs/Patienten anlegen oder ändern"},
        {Praxis, "POST", "/wgs", R"({"name":"X"})", 403, "nur Pflegedienste können WGs/Patienten anlegen oder ändern"},
        {Pflege, "POST", "/patients", R"({"wg_id":"nope","first_name":"A","last_name":"B","dob":"1"})", 404,
         "Datensatz nicht gefunden"},
        {Pflege, "POST", "/patients/" + own_id + "/zustimmung", R"({"status":"Angenommen"})", 400,
         "status muss 'angenommen' oder 'abgelehnt' sein"},
        {Pflege, "POST", "/patients/nope/zustimmung", R"({"status":" angenommen"})", 400,
         "status muss 'angenommen' oder 'abgelehnt' sein"},
        {Pflege, "POST", "/patients/nope/zustimmung", R"({"status":"angenommen"})", 404, "Datensatz nicht gefunden"},
        {Pflege, "POST", "/patients/" + own_id + "/zustimmung", R"({"status":"angenommen"})", 400,
         "nur bei vom Pflegedienst gespiegelten Patienten möglich"},
        {Pflege, "POST", "/patients/" + own_id + "/versicherung-bestaetigen", "", 403,
         "diese Aktion ist ausschließlich Praxen vorbehalten"},
        {Praxis, "POST", "/patients/nope/versicherung-anfordern", "", 404, "Datensatz nicht gefunden"},
        {Praxis, "POST", "/patients/nope/versicherung-override", R"({"grund":" \t "})", 400,
         "ein Grund für die Notfall-Freischaltung ist erforderlich"},
        {Pflege, "POST", "/patients-dokumente-pruefung", "{}", 403, "diese Aktion ist ausschließlich Praxen vorbehalten"},
        {Plain, "DELETE", "/wgs/" + wg.at("id").get<std::string>(), "", 403,
         "nur Administratoren dürfen diese Aktion ausführen"},
        {Plain, "POST", "/patients/responsibility",
         R"({"first_name":"A","last_name":"B","dob":"1","primary_employee_email":"x"})", 403,
         "nur Administratoren dürfen diese Aktion ausführen"},
        {Pflege, "DELETE", "/patients/nope", "", 404, "Datensatz nicht gefunden"},
        {Nobody, "POST", "/patients", R"({"first_name":"A","last_name":"B","dob":"1"})", 401, "nicht angemeldet"},
        // Bodies that do not decode are refused in plain text before any session check.
        {Nobody, "POST", "/patients", R"({"first_name":"A","last_name":"B"})", 400, "Json deserialize error: missing field `dob`"},
        {Nobody, "POST", "/patients", R"(["r", null, "A", "B"])", 400, "Json deserialize error: invalid length 4"},
        {Nobody, "PUT", "/patients/x/favorite", R"({"favorite":"ja"})", 400, "Json deserialize error: invalid type"},
        {Nobody, "POST", "/patients/erase", R"(["A","B"])", 400, "Json deserialize error: invalid length 2"},
        {Nobody, "POST", "/wgs", R"({"strasse":"x"})", 400, "Json deserialize error: missing field `name`"},
        {Nobody, "POST", "/wgs", R"([null, "WG"])", 400, "Json deserialize error: invalid length 2"},
        {Nobody, "POST", "/patients-dokumente-pruefung", R"([1, null])", 400, "Json deserialize error: invalid type"},
        {Nobody, "POST", "/patients/x/zustimmung", R"({"status":"a","status":"b"})", 400,
         "Json deserialize error: duplicate field `status`"},
        {Nobody, "POST", "/patients-dokumente-pruefung", R"(["w"])", 400, "Json deserialize error: invalid length 1"},
        {Nobody, "POST", "/patients/responsibility", R"(["A","B","1"])", 400, "Json deserialize error: invalid length 3"},
        {Nobody, "GET", "/patients-in-wg", "", 400, "Query deserialize error: missing field `wg_id`"},
        {Nobody, "GET", "/patients/export?first_name=A&last_name=B", "", 400, "Query deserialize error: missing field `dob`"},
    };
    // The cases share one state. That works because each is refused; a case that succeeded would
    // spoil those after it and the final comparison.
    for (const auto& c : cases) {
        const std::string token = c.who == Pflege ? o.pflege.token : c.who == Praxis ? o.praxis.token : c.who == Plain ? plain : "";
        const ServerProcess& server = c.who == Praxis ? *o.praxis.server : *o.pflege.server;
        // An empty body in the table means that the request carries none at all, which differs
        // from sending "{}".
        const auto r = routes::call(server, c.method, c.path, token,
                                    c.body.empty() ? std::nullopt : std::optional<std::string>(c.body));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << r.body;
        // Two kinds of 400 exist. A body or query that does not decode is answered in plain text,
        // a broken rule with the usual JSON error, and the expected text tells which one a case is
        // about.
        if (c.status == 400 && c.text.find("deserialize") != std::string::npos) {
            // rfind with position 0 finds the text only at the very start, so whatever the decoder
            // adds behind it does not matter.
            EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << c.path << ": " << r.body;
            // A missing header becomes an empty string and fails the comparison. Testing the start
            // only leaves room for a charset behind the type.
            EXPECT_EQ(r.header("content-type").value_or("").rfind("text/plain", 0), 0u) << c.path;
        } else {
            EXPECT_EQ(routes::error_of(r), c.text) << c.method << " " << c.path << " " << c.body;
        }
    }
    // One comparison for all cases together: it shows that something changed, and the differing
    // rows have to tell which call did it.
    EXPECT_EQ(snapshot(), before);
}
