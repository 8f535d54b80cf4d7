// What a save costs does not grow with the office's data: every statement a
// save runs (a patient shared with a practice, a collective order of ten) is
// watched through SQLite's own counters while the routes run in process on a
// real SQLCipher file, once on a fresh organisation and once with thousands
// of patients, requests and outbox rows for the same partner (its relay away,
// so the outbox only grows). No statement may step through a large table in
// a full scan, and the save's work stays about what it was on the fresh file.
// A patient's export, which looks the patient up by name and birth date, is
// held to the same rule, and so is the relay run that follows a save while
// the relay or the partner cannot be reached.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/orders/orders.hpp"
#include "api/patients/register.hpp"
#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/requests.hpp"
#include "relay/relay_discovery.hpp"
#include "relay/relay_loop.hpp"
#include "support/server_process.hpp"
#include "support/test_cost.hpp"
#include "support/unlocked_org.hpp"

namespace {

using namespace veltrano;
using nlohmann::json;

constexpr const char* kEmail = "chefin@pflege.example";
constexpr const char* kToken = "token-chefin";

// Per statement text: the rows it stepped through in full table scans and
// the virtual machine's steps, summed over its runs while it is installed.
class StatementCounters {
public:
    struct Cost {
        std::int64_t runs = 0;
        std::int64_t full_scan_steps = 0;
        std::int64_t vm_steps = 0;
    };
    explicit StatementCounters(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &StatementCounters::on_profile, this);
    }
    StatementCounters(const StatementCounters&) = delete;
    StatementCounters& operator=(const StatementCounters&) = delete;
    ~StatementCounters() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }

    const std::map<std::string, Cost>& costs() const { return costs_; }
    std::int64_t total_vm_steps() const {
        std::int64_t n = 0;
        for (const auto& [sql, c] : costs_) n += c.vm_steps;
        return n;
    }

private:
    static int on_profile(unsigned, void* self, void* stmt, void*) {
        auto* st = static_cast<sqlite3_stmt*>(stmt);
        const char* sql = sqlite3_sql(st);
        Cost& c = static_cast<StatementCounters*>(self)->costs_[sql ? sql : ""];
        ++c.runs;
        c.full_scan_steps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        c.vm_steps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    sqlite3* db_;
    std::map<std::string, Cost> costs_;
};

// The query planner's account of a statement, one line per step.
std::string query_plan(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &st, nullptr) != SQLITE_OK)
        return std::string("(not prepared: ") + sqlite3_errmsg(db) + ")";
    while (sqlite3_step(st) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        out += '\n';
    }
    sqlite3_finalize(st);
    return out;
}

class SaveStatements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(org.set_up(kEmail, kToken));
        shared = org.shared;
        partner = org.partner;
    }

    db::Connection& data_db() { return org.data_db(); }

    http::Response call(const http::Handler& handler, const json& body) {
        http::Request req;
        req.method = "POST";
        req.headers.push_back({"authorization", std::string("Bearer ") + kToken});
        req.body = body.dump();
        return handler(req);
    }

    // A patient shared with the practice, then a collective order of ten for it.
    void save(int n) {
        const auto stored = call(api::post_patient(shared), {{"first_name", "Erika" + std::to_string(n)},
                                                             {"last_name", "Mustermann"},
                                                             {"dob", "1940-02-03"},
                                                             {"assigned_partner_id", partner}});
        ASSERT_EQ(stored.status, 200) << stored.body;
        const json patient = json::parse(stored.body);
        const std::string batch = "sammel-" + std::to_string(n);
        for (int i = 0; i < 10; ++i) {
            const auto r = call(api::post_requests(shared),
                                {{"partner_id", partner},
                                 {"direction", "outgoing"},
                                 {"patient_first_name", patient.at("first_name")},
                                 {"patient_last_name", patient.at("last_name")},
                                 {"patient_dob", patient.at("dob")},
                                 {"patient_remote_ref", patient.at("remote_ref")},
                                 {"request_type", i % 2 ? "aids" : "prescription"},
                                 {"batch_id", batch}});
            ASSERT_EQ(r.status, 200) << r.body;
        }
    }

    // Thousands of patients with two requests each for the partner, and
    // envelopes about them that wait or were given up, as a relay that has
    // been away for days leaves them.
    void grow(int patients) {
        db::Connection& db = data_db();
        ASSERT_TRUE(db.execute_script("BEGIN"));
        for (int i = 0; i < patients; ++i) {
            fachdb::NewPatient p;
            p.first_name = "Vorname" + std::to_string(i);
            p.last_name = "Nachname" + std::to_string(i % 700);
            p.dob = "1940-02-03";
            p.assigned_partner_id = partner;
            auto id = fachdb::upsert_patient(db, p);
            ASSERT_TRUE(id) << id.error().text();
            for (int k = 0; k < 2; ++k) {
                fachdb::NewRequest r;
                r.partner_id = partner;
                r.direction = "outgoing";
                r.patient_first_name = p.first_name;
                r.patient_last_name = p.last_name;
                r.patient_dob = p.dob;
                if (k) r.request_type = "aids";
                else r.request_type = "prescription";
                r.created_by = kEmail;
                ASSERT_TRUE(fachdb::insert_request(db, r));
            }
        }
        const auto filled = db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
            "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts, record_family, record_ref) "
            "SELECT 'alt-' || i, ?1, '{\"kind\":\"patient_upsert\"}', '2026-01-01T00:00:00+00:00', "
            "CASE WHEN i % 3 = 0 THEN ?3 ELSE i % 5 END, 'patient', 'ref-' || (i % 1500) FROM n",
            {partner, patients * 2, fachdb::kOutboxAttemptLimit});
        ASSERT_TRUE(filled);
        ASSERT_TRUE(db.execute_script("COMMIT"));
    }

    veltrano::testing::UnlockedOrg org;
    std::shared_ptr<SharedState> shared;
    std::string partner;
};

TEST_COST(3);
TEST_F(SaveStatements, NoStatementOfASaveScansALargeTableAndItsWorkStaysAsOnAFreshFile) {
    sqlite3* db = data_db().handle();
    // The first save fills the statement cache and the schema guard's mark.
    {
        StatementCounters warm(db);
        ASSERT_NO_FATAL_FAILURE(save(0));
    }
    StatementCounters fresh(db);
    ASSERT_NO_FATAL_FAILURE(save(1));
    const std::int64_t fresh_steps = fresh.total_vm_steps();

    ASSERT_NO_FATAL_FAILURE(grow(3000));
    StatementCounters grown(db);
    ASSERT_NO_FATAL_FAILURE(save(2));

    bool resend_seen = false;
    for (const auto& [sql, cost] : grown.costs()) {
        // Small tables (the partner, the settings rows) may be scanned; the
        // grown ones hold thousands of rows.
        EXPECT_LT(cost.full_scan_steps, 100) << sql << "\n" << query_plan(db, sql);
        if (sql.starts_with("UPDATE outbox SET attempts = ?1 - 1")) {
            resend_seen = true;
            const std::string plan = query_plan(db, sql);
            EXPECT_NE(plan.find("USING INDEX idx_outbox_record"), std::string::npos) << plan;
        }
    }
    EXPECT_TRUE(resend_seen) << "the save queued nothing for the partner";
    EXPECT_LT(grown.total_vm_steps(), fresh_steps * 3 / 2)
        << "fresh file " << fresh_steps << " steps, grown file " << grown.total_vm_steps();
}

TEST_F(SaveStatements, APatientsExportReadsNoLargeTableInAFullScan) {
    ASSERT_NO_FATAL_FAILURE(grow(3000));
    sqlite3* db = data_db().handle();
    StatementCounters counters(db);
    http::Request req;
    req.method = "GET";
    req.query = "first_name=Vorname7&last_name=Nachname7&dob=1940-02-03";
    req.headers.push_back({"authorization", std::string("Bearer ") + kToken});
    const auto exported = api::get_patient_export(shared)(req);
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(json::parse(exported.body).at("patients").size(), 1u) << exported.body;
    bool patient_read = false;
    for (const auto& [sql, cost] : counters.costs()) {
        EXPECT_LT(cost.full_scan_steps, 100) << sql << "\n" << query_plan(db, sql);
        patient_read |= sql.find("FROM patients WHERE first_name") != std::string::npos;
    }
    EXPECT_TRUE(patient_read) << "the export read no patient by its name";
}

// The relay away (its port closed) and 30,000 envelopes for the practice in
// the outbox, a third given up: either they wait out the back-off of the
// failures the practice's refusals counted, or they are all due, as a relay
// away counts no row's failure. A save and the immediate relay run after it
// read no row in a full scan, their work stays about what it was on a fresh
// file, and the run finds the due rows through the index on the due time:
// of rows that wait it reads none, and it tries the save's own envelope; of
// rows all due it reads the first few, tries the oldest and stops.
TEST_COST(3);
TEST_F(SaveStatements, ASavesRelayRunDuringAnOutageReadsWhatIsDueAndNoRowThatWaits) {
    struct Case {
        const char* what;
        bool waiting;
    } cases[] = {{"Praxis weist ab: alle warten", true}, {"Relay fort: alle fällig", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        veltrano::testing::UnlockedOrg office;
        ASSERT_NO_FATAL_FAILURE(office.set_up(kEmail, kToken));
        shared = office.shared;
        partner = office.partner;
        db::Connection& db = office.data_db();
        {
            auto state = shared->lock();
            set_relay_url(*state, "https://127.0.0.1:" + std::to_string(veltrano::testing::free_port()));
        }
        sqlite3* handle = db.handle();
        // A save with the practice and the run after it, on the first file
        // and on the grown one.
        auto save_and_run = [&](int n) {
            auto counters = std::make_unique<StatementCounters>(handle);
            const auto stored = call(api::post_patient(shared), {{"first_name", "Erika" + std::to_string(n)},
                                                                 {"last_name", "Mustermann"},
                                                                 {"dob", "1940-02-03"},
                                                                 {"assigned_partner_id", partner}});
            EXPECT_EQ(stored.status, 200) << stored.body;
            relay::run_immediate_relay_pass(shared);
            return std::pair(std::move(counters), json::parse(stored.body).value("remote_ref", std::string()));
        };
        (void)save_and_run(0);  // fills the statement cache and the schema guard's mark
        const std::int64_t fresh_steps = save_and_run(1).first->total_vm_steps();

        // What the first saves queued is gone; the outage's rows come instead.
        ASSERT_TRUE(db.execute("DELETE FROM outbox", {}));
        const TimePoint t = now();
        const auto filled = db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
            "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts, last_attempt_at, record_family, "
            "record_ref, due_at) "
            "SELECT 'alt-' || i, ?1, '{\"kind\":\"patient_upsert\"}', ?2, CASE WHEN i % 3 = 0 THEN 20 "
            "WHEN ?5 THEN 11 + i % 9 ELSE 0 END, CASE WHEN ?5 THEN ?3 END, 'patient', 'ref-' || (i % 10000), "
            "CASE WHEN ?5 THEN ?4 ELSE ?2 END FROM n",
            {partner, rfc3339(t - std::chrono::hours(2)), rfc3339(t - std::chrono::seconds(1)),
             rfc3339(t + std::chrono::hours(1) - std::chrono::seconds(1)), std::int64_t{c.waiting ? 1 : 0}});
        ASSERT_TRUE(filled) << filled.error().message;
        auto [grown, grown_ref] = save_and_run(2);

        bool listed = false;
        for (const auto& [sql, cost] : grown->costs()) {
            EXPECT_LT(cost.full_scan_steps, 100) << sql << "\n" << query_plan(handle, sql);
            if (sql.starts_with("SELECT o.rowid, o.id")) {
                listed = true;
                EXPECT_NE(query_plan(handle, sql).find("USING INDEX idx_outbox_due"), std::string::npos)
                    << query_plan(handle, sql);
            }
        }
        EXPECT_TRUE(listed) << "the run listed no outbox row";
        const auto steps = grown->total_vm_steps();
        grown.reset();
        EXPECT_LT(steps, fresh_steps * 3 / 2) << "fresh file " << fresh_steps << " steps, grown outbox " << steps;

        auto tried = [&](const std::string& where, const db::Params& params) {
            auto n = db.query_one<std::int64_t>("SELECT count(*) FROM outbox WHERE last_error LIKE "
                                                "'Relay nicht erreichbar%' AND " + where,
                                                params, [](const db::Row& row) { return row.i64(0); });
            EXPECT_TRUE(n);
            return n ? *n : -1;
        };
        EXPECT_EQ(tried("record_ref = ?1", {grown_ref}), c.waiting ? 1 : 0);
        EXPECT_EQ(tried("id LIKE 'alt-%'", {}), c.waiting ? 0 : 1);
        EXPECT_EQ(tried("id = 'alt-1'", {}), c.waiting ? 0 : 1);
    }
}

}  // namespace
