// Every save about a record the page showed may name the version it was made
// from (If-Match). A care service and a practice, paired through the test
// relay, call each such route four ways: with a version that was never
// stored (refused, nothing changed), with the current one (saved as before,
// answering the version it made, and the version it replaced is refused
// after it, naming who saved), with none (saved as before), and on a record
// deleted meanwhile (refused as deleted, nothing brought back). The route
// table declares these routes and no other write, and the two sides' tables
// here call each of them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <span>

#include "api/shared/versions.hpp"
#include "app/routes.hpp"
#include "core/http/router.hpp"
#include "core/util/time.hpp"
#include "support/care_pair_fixture.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace stale_saves_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::care;
using nlohmann::json;  // not the namespace veltrano::json
using veltrano::testing::care::Org;  // not the patients tests' one

namespace {

// Carries its quotation marks in the constant, so it goes to save() as it stands, while a version
// read from a record first passes through quoted_version. No record made in these tests can have
// been stored at that time, so it can never match by chance.
constexpr const char* kNeverStored = "\"2001-02-03T04:05:06+00:00\"";
const std::string kPdfHex = "255044462d312e340a";  // "%PDF-1.4\n"

// A record as the page shows it: what its routes name it by and its version.
struct Made {
    // Empty for settings that exist once and have no id in their path. For a request limit it is
    // the partner's id and for a medication plan the patient's, because those are what the route's
    // path names.
    std::string id;
    // The record's updated_at as the server gave it, without quotation marks. It must be read
    // before any later save or deletion, since it stands for what the page still shows.
    std::string version;
    std::string ref;     // its shared reference, where a save names it so
    std::string parent;  // the patient of a medication or plan
};

// The saves of a versioned record, by the side that makes them: the route
// table declares exactly these, and each side's test below calls its own.
const std::set<std::string> kCareServiceSaves{
    "POST /patients", "DELETE /patients/{id}", "PUT /patients/{id}/favorite", "POST /wgs", "DELETE /wgs/{id}",
    "POST /kalender/termine/{id}/bearbeiten", "POST /kalender/termine/{id}/vorschlagen",
    "POST /kalender/termine/{id}/bestaetigen", "POST /kalender/termine/{id}/ablehnen",
    "POST /kalender/termine/{id}/stornieren", "DELETE /kalender/termine/{id}",
    "POST /hausbesuche/{id}/termin-vorschlagen", "POST /hausbesuche/{id}/bestaetigen",
    "POST /hausbesuche/{id}/ablehnen", "POST /hausbesuche/{id}/abschliessen", "POST /hausbesuche/{id}/stornieren",
    "POST /requests/{id}/confirm-received", "DELETE /requests/{id}", "PUT /automations/{id}/status",
    "DELETE /automations/{id}", "PUT /partners/{id}/contact", "PUT /archive-settings"};
// Shares no entry with the care service's set; the last test joins both and compares them with the
// route table. A newly declared route therefore has to be entered in one of the two and also get a
// row in that side's test, or check_covers fails.
const std::set<std::string> kPracticeSaves{
    "POST /patients/{id}/zustimmung", "POST /patients/{id}/versicherung-anfordern",
    "POST /patients/{id}/versicherung-bestaetigen", "POST /patients/{id}/versicherung-ablehnen",
    "POST /patients/{id}/versicherung-override", "POST /patients/{id}/versicherung-override/zuruecknehmen",
    "PUT /requests/{id}/status", "POST /hausbesuche/{id}/rueckfrage", "POST /hausbesuche/{id}/durchfuehren",
    "POST /patients/{id}/medications", "PUT /medications/{id}/status", "POST /patients/{id}/medication-plan",
    "PUT /partners/{id}/request-limit", "PUT /deadline-settings", "PUT /annahmezeiten-regel",
    "PUT /versichertenkarten-regel"};

// Writes that save no record a page showed, each for its reason.
const std::set<std::string> kUnversionedWrites{
    // Set-up, sessions and accounts, kept in the key store.
    "POST /setup", "POST /login", "POST /users", "PUT /users/{email}/active", "POST /recover", "POST /logout",
    "PUT /users/{email}/password", "POST /users/{email}/mfa/disable",
    "POST /mfa/setup", "POST /mfa/enable", "POST /mfa/disable", "PUT /settings/relay",
    // New records: there is no version yet to be made from.
    "POST /partners", "POST /partners/lookup", "POST /requests", "POST /requests/rezept-dokument",
    "POST /automations", "POST /hausbesuche", "POST /kalender/termine", "POST /drafts", "POST /catalog",
    "POST /kommunikation/threads", "POST /kommunikation/threads/fuer-vorgang",
    "POST /kommunikation/threads/{id}/nachrichten", "POST /requests/batch-note",
    // Files added beside a record, which leave its version.
    "POST /requests/{id}/attachments", "POST /patients/{id}/documents", "POST /hausbesuche/{id}/dokumente",
    // One person's own lists and assignments.
    "POST /me/favoriten", "DELETE /me/favoriten/{catalog_item_id}", "POST /partners/{id}/assignments",
    "DELETE /partners/{id}/assignments/{employee_email}", "POST /patients/responsibility", "DELETE /drafts/{id}",
    // Jobs and whole-store actions started by hand.
    "POST /relay/sync-now", "POST /backup-now", "POST /archive-now", "POST /automations-now",
    "POST /backup-restore", "POST /patients/erase", "POST /patients-dokumente-pruefung"};

// One row of a side's test, filled by position, so the field order here is the order of the values
// in both tables. For "wg upsert", make creates a WG, path gives "/wgs", body names it by its
// shared reference, and state selects its row from wgs by id. check() calls these functions again
// for each step, always with the record just made for it.
struct Route {
    std::string name;
    std::string route;  // as the route table has it: "METHOD pattern"
    Org* org;
    // Called three times by check(), once per step on a live record, so it must deliver a record
    // with its current version each time. A save in one step uses up the version the next step
    // would need.
    std::function<Made()> make;
    std::string method;
    std::function<std::string(const Made&)> path;
    std::function<std::optional<std::string>(const Made&)> body;
    // Run before and after a refused save and compared as text, so it has to select whatever the
    // route could change, in a stable order.
    std::function<std::string(const Made&)> state;  // the statement that reads the record's row
    // An empty function, written as nullptr in the tables, makes check() leave out its step on a
    // deleted record.
    std::function<Made()> make_deleted;             // a record deleted after the page showed it; empty: none
    bool deletes = false;                           // the route deletes its record
    // With no value the refusal must carry a null changed_by, which check() asserts too; leaving
    // it out is therefore a claim about the route and not a skipped test.
    std::optional<std::string> writer;              // whom a refusal names once this route saved
};

// Gives the first match, or a null JSON value if there is none. Callers that wait for a record
// test for that null with is_object(); the others go straight on to at(), which throws on null and
// so fails the test. An item without the key throws as well.
json find_by(const json& list, const std::string& key, const json& value) {
    for (const auto& item : list)
        if (item.at(key) == value) return item;
    return json();
}

// Sends one write and returns the reply whatever its status, so that refusals can be examined. No
// value for body or if_match means that the header is not sent at all, which is different from
// sending an empty one.
HttpResult save(const Org& org, const std::string& method, const std::string& path,
                const std::optional<std::string>& body, const std::optional<std::string>& if_match) {
    CallOptions o = bearer(org.token);
    if (body) o.headers.push_back("Content-Type: application/json");
    // The value is passed on unchanged; adding quotation marks is the caller's business, which
    // lets check() send a version with and without them.
    if (if_match) o.headers.push_back("If-Match: " + *if_match);
    return http_call(method, org.server->base() + path, body, o);
}

std::string quoted_version(const std::string& version) { return "\"" + version + "\""; }

// Googletest builds a new fixture for each test, so each has its own relay, its own two servers
// and its own key cache. The pools, counters and settings used by one test cannot reach another.
class StaleSaves : public ::testing::Test {
protected:
    void SetUp() override {
        pflege.start(relay);
        praxis.start(relay);
        pair_up(relay, pflege, praxis);
    }

    // The organisation's rows, its data key unwrapped once.
    std::vector<std::string> rows(const Org& org, const std::string& sql) {
        // Keyed by the address of the organisation, which is a member of this fixture and does not
        // move. The key store is opened at the first query for an organisation, which comes after
        // SetUp has started its server; later queries reuse the key.
        auto it = keys.find(&org);
        if (it == keys.end()) it = keys.emplace(&org, data_key_of(org.server->data_dir() / "keystore.db")).first;
        return routes::query_rows(*org.server, sql, it->second);
    }
    // Rows arrive as text, one string per row, hence the comparison with a single "0" and not with
    // a number.
    bool outbox_empty(const Org& org) { return rows(org, "SELECT count(*) FROM outbox") == std::vector<std::string>{"0"}; }

    // The record's row, the audit log's length and the outbox, once every
    // earlier envelope has gone out: what a refused save must leave.
    std::vector<std::string> state_of(const Route& r, const Made& m) {
        // Making a record may queue an envelope, and its delivery runs beside the test. Waiting
        // for an empty outbox first keeps that traffic from falling between two snapshots that are
        // meant to be equal. EXPECT is used because ASSERT cannot stand in a function that returns
        // a value.
        EXPECT_TRUE(wait_until(kRelayLimit, [&] { return outbox_empty(*r.org); })) << r.name;
        auto found = rows(*r.org, r.state(m));
        // The audit log is compared by its length, so a refused save that logged itself as done
        // would show even if it left the record's row alone.
        found.push_back("audit " + rows(*r.org, "SELECT count(*) FROM audit_log").at(0));
        return found;
    }

    // Runs the steps in blocks, each on a record of its own, so that a save in one block cannot
    // spoil the version used in the next. A failed ASSERT ends the check of this route only, and
    // the caller's loop goes on with the next one.
    void check(const Route& r) {
        SCOPED_TRACE(r.name);
        const auto call = [&](const Made& m, const std::optional<std::string>& version) {
            return save(*r.org, r.method, r.path(m), r.body(m), version);
        };
        {  // A version that was never stored: refused, nothing changed.
            const Made m = r.make();
            // Taken before the call and compared after it; the record itself is made earlier, so
            // its own audit entry is already part of the snapshot.
            const auto before = state_of(r, m);
            const auto reply = call(m, kNeverStored);
            ASSERT_EQ(reply.status, 409) << reply.body;
            const json j = json::parse(reply.body);
            EXPECT_EQ(j.at("conflict"), "changed");
            // The refusal has to name the version that is still stored, which is the one the
            // record was made with. This also shows that nothing moved the version between making
            // the record and the refused save.
            EXPECT_EQ(j.at("current_updated_at"), m.version);
            EXPECT_TRUE(j.at("error").get<std::string>().starts_with("Inzwischen geändert")) << reply.body;
            EXPECT_EQ(state_of(r, m), before);
        }
        {  // The current version: saved, answering the version it made; the
           // version it replaced is refused after it.
            const Made m = r.make();
            const auto reply = call(m, quoted_version(m.version));
            ASSERT_EQ(reply.status, 200) << reply.body;
            json made;
            // A deletion leaves no new version to answer with, so for such routes only the status
            // of the reply is checked and made stays null.
            if (!r.deletes) {
                // A reply without updated_at gives null here, so the next line fails with the
                // reply's text in the message instead of an exception from at().
                made = json::parse(reply.body).value("updated_at", json());
                ASSERT_TRUE(made.is_string()) << reply.body;
            }
            // Taken after the successful save, so that the comparison at the end of this block
            // covers the repeated call alone.
            const auto before = state_of(r, m);
            // The same save once more, from the version it has itself just replaced. That version
            // is sent without quotation marks here and with them in the call before, so both
            // spellings of the header are tried.
            const auto again = call(m, m.version);
            ASSERT_EQ(again.status, 409) << again.body;
            const json j = json::parse(again.body);
            // After a deleting route the record is gone, and its second call must be told
            // "deleted"; after the other routes the record is still there in a newer version,
            // which is "changed".
            EXPECT_EQ(j.at("conflict"), r.deletes ? "deleted" : "changed");
            if (!r.deletes) {
                // The refusal must name the same version that the successful save answered. If the
                // two differed, a page that went on with the answered version would be refused on
                // its next save.
                EXPECT_EQ(j.at("current_updated_at"), made);
            }
            if (r.writer) {
                // The name is checked twice: as a field for the page to use, and within the German
                // sentence, where it stands between "von" and "am".
                EXPECT_EQ(j.at("changed_by"), *r.writer);
                EXPECT_NE(j.at("error").get<std::string>().find("von " + *r.writer + " am "), std::string::npos)
                    << again.body;
            } else {
                EXPECT_TRUE(j.at("changed_by").is_null()) << again.body;
            }
            if (!r.deletes) {
                // Strictly later than the version it replaced.
                const auto now_stored = parse_rfc3339(j.at("current_updated_at").get<std::string>());
                // Both versions are compared as points in time and not as text, so the way the
                // time is written plays no part in the order.
                const auto replaced = parse_rfc3339(m.version);
                ASSERT_TRUE(now_stored && replaced) << again.body;
                // Equality is a failure too. If two quick saves shared one time, the version that
                // was replaced would still match the stored one, and a stale save would go
                // through.
                EXPECT_GT(*now_stored, *replaced);
            }
            EXPECT_EQ(state_of(r, m), before);
        }
        {  // No version: saved as before.
            // Without If-Match the route must not refuse, whatever the record's version; the
            // header is optional and this block keeps it so.
            const Made m = r.make();
            const auto reply = call(m, std::nullopt);
            EXPECT_EQ(reply.status, 200) << reply.body;
        }
        // The record was deleted after its version was read, so the version sent is the last one a
        // page could have shown.
        if (r.make_deleted) {  // Deleted meanwhile: refused, and nothing brought back.
            const Made m = r.make_deleted();
            const auto before = state_of(r, m);
            const auto reply = call(m, quoted_version(m.version));
            ASSERT_EQ(reply.status, 409) << reply.body;
            const json j = json::parse(reply.body);
            EXPECT_EQ(j.at("conflict"), "deleted");
            EXPECT_TRUE(j.at("current_updated_at").is_null());
            EXPECT_TRUE(j.at("error").get<std::string>().starts_with("Inzwischen gelöscht")) << reply.body;
            // The state statement may still find a row for a deleted record or none at all. Either
            // way the result has to stay the same, so a save that brought the record back or
            // altered what is left of it would show.
            EXPECT_EQ(state_of(r, m), before);
        }
    }

    // Every route of `routes` is one of `side`, and each of `side` is among them.
    static void check_covers(std::span<const Route> routes, const std::set<std::string>& side) {
        // As a set it ignores the order of the rows and counts a route that has two rows once.
        std::set<std::string> called;
        for (const auto& r : routes) {
            // The equality at the end would catch a foreign route as well; this check adds the
            // name of the row it came from. A route of the side that no row calls is caught by the
            // equality alone.
            EXPECT_TRUE(side.contains(r.route)) << r.name << ": " << r.route;
            called.insert(r.route);
        }
        EXPECT_EQ(called, side);
    }

    // Declared before the relay because members are built in this order and destroyed in reverse:
    // the relay is given this path when it is built, and the directory outlives it.
    TempDir relay_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    Org pflege, praxis;
    std::map<const Org*, DataKey> keys;
};

// Selects all columns, so a refused save that changed even a single field, its version included,
// makes the two snapshots differ.
std::string row_of(const std::string& table, const std::string& column, const std::string& value) {
    return "SELECT * FROM " + table + " WHERE " + column + " = '" + value + "'";
}

// The parts of a route's row: its body (none, or always the same), its path
// (the record's id between two texts, or always the same) and the statement
// that reads what it may change (the record's row by its id, or a table).
std::optional<std::string> none(const Made&) { return std::nullopt; }
// The JSON is captured by value because the argument is a temporary in the tables, and it is
// written out afresh for each call. The record is ignored: such a body does not name it, so the
// path has to, or the route has only one record.
std::function<std::optional<std::string>(const Made&)> body(json j) {
    return [j](const Made&) { return std::optional<std::string>(j.dump()); };
}
// With prefix "/patients/", suffix "/favorite" and a record whose id is 7, the path is
// "/patients/7/favorite". Without a suffix it ends after the id, as the deletions need it.
std::function<std::string(const Made&)> at(std::string prefix, std::string suffix = "") {
    return [prefix, suffix](const Made& m) { return prefix + m.id + suffix; };
}
// For routes without an id in the path: an upsert, whose body names the record by its shared
// reference, and settings that exist once.
std::function<std::string(const Made&)> fixed(std::string path) {
    return [path](const Made&) { return path; };
}
std::function<std::string(const Made&)> row_in(std::string table) {
    return [table](const Made& m) { return row_of(table, "id", m.id); };
}
// For records that row_in cannot find, because Made::id is empty, as for the settings, or holds
// the partner's id, as for the request limits. The whole table is compared instead.
std::function<std::string(const Made&)> all_of(std::string table) {
    return [table](const Made&) { return "SELECT * FROM " + table; };
}

// The administrator of either organisation, as her colleagues know her.
const std::string admin = "Chefin";

}  // namespace

TEST_F(StaleSaves, EverySaveOfTheCareServiceNamesTheVersionItWasMadeFrom) {
    // Shared by the patient and WG makers, which capture it by reference, so each record gets a
    // name of its own. A route with a deleted case takes four numbers: the three patient rows use
    // up Erika1 to Erika12, and the first shared flat made after them is WG 13.
    int n = 0;

    // A record made by `make`, deleted through `prefix` + its id after the page showed it.
    const auto deleted_by = [&](std::function<Made()> make, std::string prefix) {
        // make and prefix are copied into the inner function because they are parameters of the
        // outer one and end when it returns. The record is returned with the version it had before
        // the deletion, which is what the stale page would send.
        return [&, make, prefix] {
            Made m = make();
            pflege.ok("DELETE", prefix + m.id);
            return m;
        };
    };
    const auto patient = [&] {
        const json p = pflege.ok("POST", "/patients",
                                 json{{"first_name", "Erika" + std::to_string(++n)}, {"last_name", "Muster"},
                                      {"dob", "1940-02-03"}}
                                     .dump());
        return Made{p.at("id"), p.at("updated_at"), p.at("remote_ref"), ""};
    };
    const auto wg = [&] {
        const json w = pflege.ok("POST", "/wgs", json{{"name", "WG " + std::to_string(++n)}}.dump());
        return Made{w.at("id"), w.at("updated_at"), w.at("remote_ref"), ""};
    };
    // Only the proposal row asks for an appointment shared with the partner; the other appointment
    // rows take private_termin, which fits Route::make because it has no parameter.
    const auto termin = [&](bool shared) {
        json t{{"titel", "Besprechung"}, {"kategorie", "besprechung"}, {"farbe", "#2563eb"},
               {"start", "2026-05-04T08:00:00.000Z"}, {"ende", "2026-05-04T09:00:00.000Z"}};
        if (shared) t["partner_id"] = pflege.partner_id;
        const json row = pflege.ok("POST", "/kalender/termine", t.dump());
        return Made{row.at("id"), row.at("updated_at"), "", ""};
    };
    const auto private_termin = [&] { return termin(false); };
    // The visit rows pass nullptr for the deleted case, so each of them makes three visits and
    // check() ends after the save without a version.
    const auto visit = [&] {
        const json v = pflege.ok("POST", "/hausbesuche",
                                 json{{"partner_id", pflege.partner_id}, {"patient_first_name", "Erika"},
                                      {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"},
                                      {"grund", "Sturz"}, {"prioritaet", "dringend"}, {"zeitraum_typ", "heute"}}
                                     .dump());
        return Made{v.at("id"), v.at("updated_at"), "", ""};
    };
    const auto request = [&] {
        const json id = pflege.ok("POST", "/requests",
                                  json{{"partner_id", pflege.partner_id}, {"direction", "outgoing"},
                                       {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                                       {"patient_dob", "1940-02-03"}, {"request_type", "prescription"}}
                                      .dump());
        // Only the id is taken from the reply to the new request; the version comes from reading
        // the request back, as a page would get it.
        const json row = pflege.get("/requests/" + id.at("id").get<std::string>());
        return Made{row.at("id"), row.at("updated_at"), "", ""};
    };
    const auto automation = [&] {
        const json id = pflege.ok("POST", "/automations",
                                  json{{"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                                       {"patient_dob", "1940-02-03"}, {"partner_id", pflege.partner_id},
                                       {"name", "Ramipril"},
                                       {"items_json", R"([{"art":"prescription","beschreibung":"Ramipril 5 mg"}])"},
                                       {"intervall_tage", 30}, {"sicherheitsmodus", "freigabe_erforderlich"}}
                                      .dump());
        // The new automation is looked up by its id in the list, which gives the version together
        // with the row.
        const json row = find_by(pflege.get("/automations"), "id", id.at("id"));
        return Made{row.at("id"), row.at("updated_at"), "", ""};
    };
    // Creates nothing: pairing has already made the partner. It reads the row again at each call,
    // because the save of the step before has given the partner a new version.
    const auto partner = [&] {
        const json row = find_by(pflege.get("/partners"), "id", pflege.partner_id);
        return Made{row.at("id"), row.at("updated_at"), "", ""};
    };
    // Stores 48 hours before reading, so that there is a stored version to name, and a value other
    // than the 72 the route's body sends. Each step starts again from 48.
    const auto archive_settings = [&] {
        pflege.ok("PUT", "/archive-settings", R"({"archive_delay_hours":48})");
        return Made{"", pflege.get("/archive-settings").at("updated_at"), "", ""};
    };
    const auto deleted_patient = deleted_by(patient, "/patients/");
    const auto deleted_wg = deleted_by(wg, "/wgs/");
    const auto deleted_termin = deleted_by(private_termin, "/kalender/termine/");
    const auto deleted_request = deleted_by(request, "/requests/");
    const auto deleted_automation = deleted_by(automation, "/automations/");

    // The path is the same for all patients, so the shared reference decides which one is saved.
    // First name and birth date differ from what the maker stored (1940-02-04 against 1940-02-03),
    // so a save that should have been refused would alter the row.
    const auto patient_upsert = [](const Made& m) {
        return std::optional<std::string>(json{{"remote_ref", m.ref}, {"first_name", "Erika"}, {"last_name", "Muster"},
                                               {"dob", "1940-02-04"}, {"aufnahme_notiz", "Schlüssel beim Nachbarn"}}
                                              .dump());
    };
    const auto wg_upsert = [](const Made& m) {
        return std::optional<std::string>(json{{"remote_ref", m.ref}, {"name", "WG Linde"}, {"ort", "Adorf"}}.dump());
    };

    // The values after the state statement are the maker of a deleted record, whether the route
    // deletes, and the name a refusal must give. Defining the table makes no records; the makers
    // first run inside check().
    const Route routes[] = {
        {"patient upsert", "POST /patients", &pflege, patient, "POST", fixed("/patients"), patient_upsert, row_in("patients"), deleted_patient,
         false, admin},
        {"patient delete", "DELETE /patients/{id}", &pflege, patient, "DELETE", at("/patients/"), none, row_in("patients"), deleted_patient, true, admin},
        {"patient favourite", "PUT /patients/{id}/favorite", &pflege, patient, "PUT", at("/patients/", "/favorite"), body({{"favorite", true}}),
         row_in("patients"), deleted_patient, false, std::nullopt},
        {"wg upsert", "POST /wgs", &pflege, wg, "POST", fixed("/wgs"), wg_upsert, row_in("wgs"), deleted_wg, false, admin},
        {"wg delete", "DELETE /wgs/{id}", &pflege, wg, "DELETE", at("/wgs/"), none, row_in("wgs"), deleted_wg, true, admin},
        {"appointment edit", "POST /kalender/termine/{id}/bearbeiten", &pflege, private_termin, "POST", at("/kalender/termine/", "/bearbeiten"),
         body({{"titel", "Neu"}, {"kategorie", "frist"}, {"farbe", "#ff0000"}, {"ort", "Büro"}}), row_in("kalender_termine"),
         deleted_termin, false, admin},
        {"appointment proposal", "POST /kalender/termine/{id}/vorschlagen", &pflege, [&] { return termin(true); }, "POST",
         at("/kalender/termine/", "/vorschlagen"),
         body({{"start", "2026-05-06T08:00:00.000Z"}, {"ende", "2026-05-06T09:00:00.000Z"}}), row_in("kalender_termine"), nullptr,
         false, admin},
        {"appointment confirmation", "POST /kalender/termine/{id}/bestaetigen", &pflege, private_termin, "POST", at("/kalender/termine/", "/bestaetigen"), none,
         row_in("kalender_termine"), deleted_termin, false, admin},
        {"appointment rejection", "POST /kalender/termine/{id}/ablehnen", &pflege, private_termin, "POST", at("/kalender/termine/", "/ablehnen"),
         body({{"grund", "Urlaub"}}), row_in("kalender_termine"), deleted_termin, false, admin},
        {"appointment cancellation", "POST /kalender/termine/{id}/stornieren", &pflege, private_termin, "POST", at("/kalender/termine/", "/stornieren"), none,
         row_in("kalender_termine"), deleted_termin, false, admin},
        {"appointment deletion", "DELETE /kalender/termine/{id}", &pflege, private_termin, "DELETE", at("/kalender/termine/"), none, row_in("kalender_termine"),
         deleted_termin, true, admin},
        {"visit proposal", "POST /hausbesuche/{id}/termin-vorschlagen", &pflege, visit, "POST", at("/hausbesuche/", "/termin-vorschlagen"),
         body({{"termin", "2026-05-04T08:00:00.000Z"}}), row_in("hausbesuche"), nullptr, false, admin},
        {"visit confirmation", "POST /hausbesuche/{id}/bestaetigen", &pflege, visit, "POST", at("/hausbesuche/", "/bestaetigen"), body(json::object()),
         row_in("hausbesuche"), nullptr, false, admin},
        {"visit rejection", "POST /hausbesuche/{id}/ablehnen", &pflege, visit, "POST", at("/hausbesuche/", "/ablehnen"), body({{"grund", "zu spät"}}),
         row_in("hausbesuche"), nullptr, false, admin},
        {"visit completion", "POST /hausbesuche/{id}/abschliessen", &pflege, visit, "POST", at("/hausbesuche/", "/abschliessen"), none, row_in("hausbesuche"), nullptr,
         false, admin},
        {"visit cancellation", "POST /hausbesuche/{id}/stornieren", &pflege, visit, "POST", at("/hausbesuche/", "/stornieren"), none, row_in("hausbesuche"), nullptr,
         false, admin},
        {"receipt confirmation", "POST /requests/{id}/confirm-received", &pflege, request, "POST", at("/requests/", "/confirm-received"), none, row_in("requests"),
         deleted_request, false, admin},
        {"request deletion", "DELETE /requests/{id}", &pflege, request, "DELETE", at("/requests/"), none, row_in("requests"), deleted_request, true,
         admin},
        {"automation status", "PUT /automations/{id}/status", &pflege, automation, "PUT", at("/automations/", "/status"), body({{"status", "pausiert"}}),
         row_in("medication_automations"), deleted_automation, false, std::nullopt},
        {"automation deletion", "DELETE /automations/{id}", &pflege, automation, "DELETE", at("/automations/"), none, row_in("medication_automations"),
         deleted_automation, true, std::nullopt},
        {"partner contact", "PUT /partners/{id}/contact", &pflege, partner, "PUT", at("/partners/", "/contact"),
         body({{"contact_name", "Frau Adler"}, {"contact_info", "0301234"}}),
         row_in("partners"), nullptr, false, std::nullopt},
        {"archive delay", "PUT /archive-settings", &pflege, archive_settings, "PUT", fixed("/archive-settings"),
         body({{"archive_delay_hours", 72}}), all_of("archive_settings"),
         nullptr, false, admin},
    };
    // Comes before the calls, so a gap between the table and the declared set is reported even if
    // a call below ends the test early.
    check_covers(routes, kCareServiceSaves);
    for (const auto& r : routes) check(r);
}

TEST_F(StaleSaves, EverySaveOfThePracticeNamesTheVersionItWasMadeFrom) {

    // What the care service shares, made at once and waited for once.
    std::vector<std::string> shared_refs, deleted_refs;
    // The pool has to match the table below. Six patient routes take three live patients each,
    // which is 18, and the plan and medication patients make 20; the same six routes take one
    // deleted patient each, which makes 26. A further patient route needs three more live ones and
    // one more deleted one.
    for (int i = 0; i < 26; ++i) {
        const json p = pflege.ok("POST", "/patients",
                                 json{{"first_name", "Erika" + std::to_string(i)}, {"last_name", "Muster"},
                                      {"dob", "1940-02-03"}, {"assigned_partner_id", pflege.partner_id}}
                                     .dump());
        (i < 20 ? shared_refs : deleted_refs).push_back(p.at("remote_ref"));
    }
    // Four requests for the one request route: three live steps and the one that is deleted first.
    for (int i = 0; i < 4; ++i)
        pflege.ok("POST", "/requests",
                  json{{"partner_id", pflege.partner_id}, {"direction", "outgoing"}, {"patient_first_name", "Erika"},
                       {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"request_type", "aids"}}
                      .dump());
    // Six visits for two visit routes with three steps each; neither has a deleted case.
    for (int i = 0; i < 6; ++i)
        pflege.ok("POST", "/hausbesuche",
                  json{{"partner_id", pflege.partner_id}, {"patient_first_name", "Erika"},
                       {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"}, {"grund", "Sturz"},
                       {"prioritaet", "routine"}, {"zeitraum_typ", "diese_woche"}}
                      .dump());
    // Waits for the exact totals, because the versions are read once right after this and a record
    // that had not arrived yet would be absent from the pools.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return praxis.get("/patients-all").size() == 26u && praxis.get("/requests").size() == 4u &&
               praxis.get("/hausbesuche").size() == 6u;
    }));
    // Read before the deletions below, so it keeps the id and version the practice saw while the
    // patients still existed. The key is the shared reference, since that is what the care
    // service's replies gave for each patient.
    std::map<std::string, Made> mirrored;
    for (const auto& p : praxis.get("/patients-all"))
        mirrored[p.at("remote_ref")] = Made{p.at("id"), p.at("updated_at"), p.at("remote_ref"), ""};
    // Deleted by the care service after the practice's page showed them.
    for (const auto& ref : deleted_refs) pflege.ok("DELETE", "/patients/" + pflege.patient(ref).at("id").get<std::string>());
    // The deleted patients must have left the practice's list (26 less 6 is 20) before any route
    // is checked; otherwise the step on a deleted record would meet one that is still live.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get("/patients-all").size() == 20u; }));

    std::vector<Made> requests, visits;
    for (const auto& r : praxis.get("/requests")) requests.push_back(Made{r.at("id"), r.at("updated_at"), "", ""});
    for (const auto& v : praxis.get("/hausbesuche")) visits.push_back(Made{v.at("id"), v.at("updated_at"), "", ""});
    // Hands out each record once and removes it, because a save makes its version stale. The
    // number of calls must not exceed the size of the pool.
    const auto pop = [](auto& pool) {
        EXPECT_FALSE(pool.empty());
        Made m = pool.back();
        pool.pop_back();
        return m;
    };
    // Takes the next reference from the given pool and returns the practice's snapshot of that
    // patient, with the version read before the deletions. Nothing is fetched again.
    const auto mirror_of = [&](std::vector<std::string>& refs) {
        EXPECT_FALSE(refs.empty());
        const std::string ref = refs.back();
        refs.pop_back();
        return mirrored.at(ref);
    };
    const auto live = [&] { return mirror_of(shared_refs); };
    const auto deleted = [&] { return mirror_of(deleted_refs); };
    const auto request = [&] { return pop(requests); };
    // Here the practice deletes the request itself, while its deleted patients were removed by the
    // care service, so a deletion from either side is covered.
    const auto deleted_request = [&] {
        Made m = pop(requests);
        praxis.ok("DELETE", "/requests/" + m.id);
        return m;
    };
    const auto visit = [&] { return pop(visits); };

    // Taken once and kept for all steps of the plan route. Together with the medication patient it
    // accounts for the two live patients beyond the 18 that the patient routes use.
    const Made plan_patient = live();
    const Made medication_patient = live();
    const auto medication = [&] {
        const json row = praxis.ok("POST", "/patients/" + medication_patient.id + "/medications",
                                   json{{"name", "Ramipril"}, {"staerke", "5 mg"}}.dump());
        // Read from the database for the medication upsert, whose body names the record by this
        // reference. The patient's id goes along as parent, since the upsert's path needs the
        // patient and not the medication.
        const std::string ref =
            rows(praxis, "SELECT remote_ref FROM medications WHERE id = '" + row.at("id").get<std::string>() + "'").at(0);
        return Made{row.at("id"), row.at("updated_at"), ref, medication_patient.id};
    };
    const auto plan = [&] {
        // Each call uploads another plan for the same patient, so the version read next belongs to
        // the plan just uploaded, taken from the first entry of the list.
        praxis.ok("POST", "/patients/" + plan_patient.id + "/medication-plan",
                  json{{"file_name", "plan.pdf"}, {"file_hex", kPdfHex}}.dump());
        const json current = praxis.get("/patients/" + plan_patient.id + "/medication-plan-versions").at(0);
        // The id is the patient's because both the route's path and its state statement name the
        // patient; the plan's own id is not needed.
        return Made{plan_patient.id, current.at("updated_at"), "", plan_patient.id};
    };
    // Stores a limit of 9, so that a row with a version exists, and returns the partner's id for
    // the path. The route's body then sends 4, which makes a wrongly accepted save visible.
    const auto limit = [&] {
        praxis.ok("PUT", "/partners/" + praxis.partner_id + "/request-limit", R"({"max_open_requests":9})");
        return Made{praxis.partner_id, find_by(praxis.get("/partner-request-limits"), "partner_id", praxis.partner_id)
                                           .at("updated_at"),
                    "", ""};
    };
    // Builds a maker for a setting that exists once: it stores a first value with PUT and reads
    // the version back with GET from the same path. Path and text are copied into the inner
    // function, which runs long after this call has returned.
    const auto single = [&](std::string path, std::string body_text) {
        return [&, path, body_text] {
            praxis.ok("PUT", path, body_text);
            return Made{"", praxis.get(path).at("updated_at"), "", ""};
        };
    };


    const Route routes[] = {
        {"consent", "POST /patients/{id}/zustimmung", &praxis, live, "POST", at("/patients/", "/zustimmung"), body({{"status", "angenommen"}}),
         row_in("patients"), deleted, false, std::nullopt},
        {"insurance request", "POST /patients/{id}/versicherung-anfordern", &praxis, live, "POST", at("/patients/", "/versicherung-anfordern"), none, row_in("patients"),
         deleted, false, std::nullopt},
        {"insurance confirmation", "POST /patients/{id}/versicherung-bestaetigen", &praxis, live, "POST", at("/patients/", "/versicherung-bestaetigen"), none,
         row_in("patients"), deleted, false, admin},
        {"insurance rejection", "POST /patients/{id}/versicherung-ablehnen", &praxis, live, "POST", at("/patients/", "/versicherung-ablehnen"), none, row_in("patients"),
         deleted, false, admin},
        {"emergency release", "POST /patients/{id}/versicherung-override", &praxis, live, "POST", at("/patients/", "/versicherung-override"),
         body({{"grund", "Notfall"}}), row_in("patients"), deleted, false, admin},
        {"release withdrawn", "POST /patients/{id}/versicherung-override/zuruecknehmen", &praxis, live, "POST", at("/patients/", "/versicherung-override/zuruecknehmen"), none,
         row_in("patients"), deleted, false, admin},
        {"request status", "PUT /requests/{id}/status", &praxis, request, "PUT", at("/requests/", "/status"), body({{"status", "in_progress"}}),
         row_in("requests"), deleted_request, false, admin},
        {"visit query", "POST /hausbesuche/{id}/rueckfrage", &praxis, visit, "POST", at("/hausbesuche/", "/rueckfrage"), body({{"frage", "Wann?"}}),
         row_in("hausbesuche"), nullptr, false, admin},
        {"visit carried out", "POST /hausbesuche/{id}/durchfuehren", &praxis, visit, "POST", at("/hausbesuche/", "/durchfuehren"),
         body({{"kommentar", "erledigt"}}), row_in("hausbesuche"), nullptr,
         false, admin},
        {"medication upsert", "POST /patients/{id}/medications", &praxis, medication, "POST",
         [](const Made& m) { return "/patients/" + m.parent + "/medications"; },
         [](const Made& m) {
             // With the reference of an existing medication this saves that one instead of adding
             // another. The strength goes from 5 mg to 10 mg, so the row would show a save that
             // should have been refused.
             return std::optional<std::string>(json{{"remote_ref", m.ref}, {"name", "Ramipril"}, {"staerke", "10 mg"}}.dump());
         },
         row_in("medications"), nullptr, false, std::nullopt},
        {"medication status", "PUT /medications/{id}/status", &praxis, medication, "PUT", at("/medications/", "/status"),
         body({{"status", "abgesetzt"}}), row_in("medications"), nullptr,
         false, admin},
        {"medication plan", "POST /patients/{id}/medication-plan", &praxis, plan, "POST", at("/patients/", "/medication-plan"),
         body({{"file_name", "neu.pdf"}, {"file_hex", kPdfHex}}),
         [](const Made& m) {
             // Covers all plan versions of the patient and not just the current one, because an
             // accepted upload would add a row and change which one is current. The ordering keeps
             // the two snapshots comparable line by line.
             return "SELECT id, version_number, is_current, uploaded_at FROM medication_plans WHERE patient_id = '" +
                    m.id + "' ORDER BY version_number";
         },
         nullptr, false, admin},
        {"request limit", "PUT /partners/{id}/request-limit", &praxis, limit, "PUT", at("/partners/", "/request-limit"), body({{"max_open_requests", 4}}),
         all_of("partner_request_limits"), nullptr, false, admin},
        {"order deadline", "PUT /deadline-settings", &praxis,
         single("/deadline-settings",
                R"({"annahmeschluss_tage_vorher":3,"vorwarnung_tage_vorher":7,"notfall_ausnahme_erlaubt":false})"),
         "PUT", fixed("/deadline-settings"),
         body({{"annahmeschluss_tage_vorher", 5}, {"vorwarnung_tage_vorher", 9}, {"notfall_ausnahme_erlaubt", true}}),
         all_of("deadline_settings"), nullptr, false, admin},
        {"acceptance times", "PUT /annahmezeiten-regel", &praxis, single("/annahmezeiten-regel", R"({"hinweise":{"mo":"8-12"}})"), "PUT",
         fixed("/annahmezeiten-regel"), body({{"hinweise", {{"di", "9-11"}}}}),
         all_of("annahmezeiten_regeln"), nullptr, false, admin},
        {"insurance-card rule", "PUT /versichertenkarten-regel", &praxis,
         single("/versichertenkarten-regel", R"({"zeitfenster":{},"quartalsregel":"erste_woche"})"), "PUT",
         fixed("/versichertenkarten-regel"),
         body({{"zeitfenster", json::object()}, {"quartalsregel", "individuell"}}),
         all_of("versichertenkarten_regeln"), nullptr, false, admin},
    };
    // Checked first for the same reason as on the care service's side. It does not check the size
    // of the pools, which has to be kept in step by hand.
    check_covers(routes, kPracticeSaves);
    for (const auto& r : routes) check(r);
}

// The practice proposes an appointment, the care service opens it and starts
// a counter-proposal, the practice cancels: the counter-proposal made from
// the version before the cancellation is refused, names the practice, and
// undoes nothing on either side.
TEST_F(StaleSaves, APartnersCancellationStopsACounterProposalMadeBeforeIt) {
    const json theirs = praxis.ok("POST", "/kalender/termine",
                                  json{{"partner_id", praxis.partner_id}, {"titel", "Visite"},
                                       {"kategorie", "hausbesuch"}, {"farbe", "#ff0000"},
                                       {"start", "2026-12-17T09:30:00.000Z"}, {"ende", "2026-12-17T10:00:00.000Z"}}
                                      .dump());
    // The appointment has its own id at each organisation, so the shared reference is what finds
    // the care service's copy; the practice's id is used only in calls to the practice.
    const std::string ref = theirs.at("remote_ref");
    // Reads the care service's copy afresh at each call. The range holds both the original day, 17
    // December, and the counter-proposal's, 18 December, so the appointment would still be found
    // had it wrongly been moved.
    const auto mine = [&] { return find_by(pflege.get("/kalender/termine?von=2026-12-01&bis=2027-01-01"), "remote_ref", ref); };
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return mine().is_object(); }));
    // The snapshot the colleague works from. It is not refreshed, so its version is stale once the
    // cancellation has arrived.
    const json opened = mine();
    ASSERT_EQ(opened.at("status"), "vorgeschlagen");

    praxis.ok("POST", "/kalender/termine/" + theirs.at("id").get<std::string>() + "/stornieren");
    // Waits for the cancellation at the care service, not just at the practice: the refusal is
    // decided there, from the version stored there.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return mine().at("status") == "storniert"; }));
    const json cancelled = mine();
    // An envelope still waiting from before would be taken for one the refused save had queued
    // when the outbox is checked at the end.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return outbox_empty(pflege); }));

    const auto reply = save(pflege, "POST", "/kalender/termine/" + opened.at("id").get<std::string>() + "/vorschlagen",
                            R"({"start":"2026-12-18T09:30:00.000Z","ende":"2026-12-18T10:00:00.000Z"})",
                            quoted_version(opened.at("updated_at").get<std::string>()));
    ASSERT_EQ(reply.status, 409) << reply.body;
    const json j = json::parse(reply.body);
    EXPECT_EQ(j.at("conflict"), "changed");
    // The writer here is the partner organisation, since the change came from there; a change made
    // at home is reported under the colleague's name, as the tables above expect.
    EXPECT_EQ(j.at("changed_by"), "Praxis Dr. Adler");
    // The version is the one the care service's copy got when the cancellation was applied to it,
    // so reloading the appointment gives exactly what the refusal names.
    EXPECT_EQ(j.at("current_updated_at"), cancelled.at("updated_at"));
    EXPECT_TRUE(j.at("error").get<std::string>().starts_with("Inzwischen geändert von der Praxis „Praxis Dr. Adler“ am "))
        << reply.body;
    // Compares the whole appointment, so neither its status nor its times nor its version may have
    // moved.
    EXPECT_EQ(mine(), cancelled);
    EXPECT_TRUE(outbox_empty(pflege));
    EXPECT_EQ(find_by(praxis.get("/kalender/termine?von=2026-12-01&bis=2027-01-01"), "id", theirs.at("id"))
                  .at("status"),
              "storniert");
}

// The route table as the server builds it: every write is either declared as
// the save of a versioned record, named the way its path or body names it, or
// one of the writes that save no record a page showed; so a new write route
// cannot be added without saying which it is, and the two sides' tests above
// call every declared one.
TEST(VersionedRoutes, EveryWriteOfTheRouteTableDeclaresItsRecordOrSavesNone) {
    http::Router table;
    // The test reads only the method, pattern and declaration of each route and calls no handler,
    // so it runs without a server or an organisation and passes null here.
    configure_routes(table, nullptr);
    std::set<std::string> declared, unversioned;
    for (const auto& route : table.routes()) {
        // Whatever is not a GET counts as a write, so a route with a method not used so far has to
        // be classified as well.
        if (route.method == "GET") continue;
        const std::string name = route.method + " " + route.pattern;
        // A null result means that the route declares no record; it must then stand in
        // kUnversionedWrites, where its group gives the reason.
        const api::SavedRecord* saved = api::saved_record_of(route);
        if (saved == nullptr) {
            unversioned.insert(name);
            continue;
        }
        declared.insert(name);
        const bool names_in_path = route.pattern.find("{id}") != std::string::npos;
        switch (saved->by) {
            case fachdb::RecordRef::By::Key:
                // The first placeholder in the pattern must be {id}. "/requests/{id}/status"
                // passes; a pattern whose first placeholder is {email} would not, since the
                // record's key could not be read from it as the id.
                EXPECT_TRUE(route.pattern.find('{') != std::string::npos &&
                            route.pattern.find('{') == route.pattern.find("{id}"))
                    << name;
                break;
            case fachdb::RecordRef::By::RemoteRef:
                // A record named by its shared reference can only be found from the body, so the
                // route must take JSON and declare which reference to read.
                EXPECT_TRUE(route.json_body && saved->body_ref != nullptr) << name;
                break;
            // There is just one such record, so an id in the path would contradict the
            // declaration.
            case fachdb::RecordRef::By::Single: EXPECT_FALSE(names_in_path) << name; break;
        }
    }
    std::set<std::string> sides = kCareServiceSaves;
    sides.insert(kPracticeSaves.begin(), kPracticeSaves.end());
    // Equality works both ways: a declared route that neither side lists fails, and so does a
    // listed route that the table no longer has or no longer declares.
    EXPECT_EQ(declared, sides);
    // Entries for routes that have been removed or renamed fail here as well, so the list of
    // exceptions cannot go stale.
    EXPECT_EQ(unversioned, kUnversionedWrites);
}

}  // namespace stale_saves_test
