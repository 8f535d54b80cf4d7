// A save is whole or nothing whichever of its statements fails: a practice's
// status change, a care service's message in a thread and its save of a
// patient shared with the practice are each made with a failure at every
// statement they run in turn, once as a disk that is full from that
// statement on and once as that statement alone failing. Each save that
// fails answers an error and leaves nothing at home (no row, no history, no
// audit entry, no envelope in the outbox); each that answers 200 left all of
// it. Afterwards a sync through the test relay brings the partner exactly
// the saves that were answered 200. The organisations run in this process
// on real SQLCipher files, so that the faults can be placed at a statement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/care/care.hpp"
#include "api/orders/orders.hpp"
#include "api/patients/register.hpp"
#include "relay/relay_run.hpp"
#include "support/failing_disk.hpp"
#include "support/test_cost.hpp"
#include "support/test_relay.hpp"
#include "support/unlocked_org.hpp"

namespace {

using namespace veltrano;
using nlohmann::json;
using veltrano::testing::StatementFaults;
using veltrano::testing::UnlockedOrg;

constexpr const char* kPflegeToken = "token-pflege";
constexpr const char* kPraxisToken = "token-praxis";

// The rows a save may leave behind, counted at one organisation.
struct Footprint {
    std::int64_t outbox = 0;
    std::int64_t audit = 0;
    std::int64_t own = 0;  // the save's own rows: history entries, messages, patients
    bool operator==(const Footprint&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Footprint& f) {
    return os << "{outbox " << f.outbox << ", audit " << f.audit << ", own " << f.own << "}";
}

std::int64_t count(UnlockedOrg& org, const std::string& sql, const db::Params& params = {}) {
    SharedState::Guard state(*org.shared);
    auto n = state->unlocked->data_db.query_one<std::int64_t>(sql, params,
                                                              [](const db::Row& row) { return row.i64(0); });
    EXPECT_TRUE(n) << sql << ": " << n.error().message;
    return n ? *n : -1;
}

http::Response call(const http::Handler& handler, const std::string& token, const json& body,
                    std::vector<std::string> path_params = {}) {
    http::Request req;
    req.method = "POST";
    req.headers.push_back({"authorization", std::string("Bearer ") + token});
    req.body = body.dump();
    req.path_params = std::move(path_params);
    return handler(req);
}

class SaveWhole : public ::testing::Test {
protected:
    static void SetUpTestSuite() { veltrano::testing::FillingDisk::install(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(pflege.set_up("chefin@pflege.example", kPflegeToken));
        ASSERT_NO_FATAL_FAILURE(praxis.set_up("chefin@praxis.example", kPraxisToken, "praxis", "Praxis Dr. Adler"));
        praxis_at_pflege = pflege.pair_with(praxis, relay.url());
        pflege_at_praxis = praxis.pair_with(pflege, relay.url());
    }

    // What the care service sent is applied at the practice, and the other way.
    void sync() {
        for (UnlockedOrg* org : {&pflege, &praxis, &pflege, &praxis}) {
            auto r = relay::run_relay_pass(*org->shared, true);
            ASSERT_TRUE(r) << r.error().message;
        }
    }

    // One save, made once without a fault and then with a failure at every
    // statement it runs, of both kinds; the count of saves answered 200.
    struct Save {
        UnlockedOrg& home;
        std::string own_rows;  // SQL: the count of the save's own rows
        std::function<http::Response(int)> make;
    };
    void fail_at_every_statement(const Save& save, int& made) {
        StatementFaults faults(save.home.data_db().handle());
        const auto footprint = [&] {
            return Footprint{count(save.home, "SELECT count(*) FROM outbox"),
                             count(save.home, "SELECT count(*) FROM audit_log"), count(save.home, save.own_rows)};
        };
        made = 0;
        Footprint before = footprint();
        auto first = save.make(made);
        ASSERT_EQ(first.status, 200) << first.body;
        ++made;
        ASSERT_EQ(footprint(), (Footprint{before.outbox + 1, before.audit + 1, before.own + 1}));

        for (const auto kind : {StatementFaults::Kind::DiskFullFrom, StatementFaults::Kind::Interrupted}) {
            const char* kind_name = kind == StatementFaults::Kind::DiskFullFrom ? "Platte voll ab" : "Fehler bei";
            // Up to the first save that ends before the statement armed.
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(kind_name) + " Anweisung " + std::to_string(nth));
                before = footprint();
                faults.arm(kind, nth);
                const auto r = save.make(made);
                const bool reached = faults.counted() >= nth;
                const bool full = veltrano::testing::FillingDisk::full();
                faults.disarm();
                const Footprint after = footprint();
                if (r.status == 200) {
                    ++made;
                    EXPECT_EQ(after, (Footprint{before.outbox + 1, before.audit + 1, before.own + 1})) << r.body;
                    if (!reached) break;
                    continue;
                }
                EXPECT_TRUE(reached) << r.status << " " << r.body;
                EXPECT_EQ(after, before) << r.status << " " << r.body;
                // A save that met the full disk says so, in German.
                if (full) {
                    EXPECT_EQ(r.status, 507) << r.body;
                    EXPECT_NE(r.body.find("Der Speicherplatz ist voll"), std::string::npos) << r.body;
                }
                EXPECT_EQ(r.body.find("database or disk is full"), std::string::npos) << r.body;
                EXPECT_EQ(r.body.find("savepoint"), std::string::npos) << r.body;
                if (nth > 200) {
                    ADD_FAILURE() << "no end to the statements of a save";
                    break;
                }
            }
        }
    }

    veltrano::testing::TestRelay relay;
    UnlockedOrg pflege;
    UnlockedOrg praxis;
    std::string praxis_at_pflege;
    std::string pflege_at_praxis;
};

TEST_COST(2);
TEST_F(SaveWhole, AStatusChangeFailingAtAnyStatementLeavesNothingHereOrAtTheCareService) {
    const auto ordered = call(api::post_requests(pflege.shared), kPflegeToken,
                              {{"partner_id", praxis_at_pflege},
                               {"direction", "outgoing"},
                               {"patient_first_name", "Erika"},
                               {"patient_last_name", "Mustermann"},
                               {"patient_dob", "1940-02-03"},
                               {"request_type", "prescription"}});
    ASSERT_EQ(ordered.status, 200) << ordered.body;
    const std::string at_pflege = json::parse(ordered.body).at("id");
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(count(praxis, "SELECT count(*) FROM requests"), 1);
    SharedState::Guard state(*praxis.shared);
    const std::string at_praxis =
        *state->unlocked->data_db.query_one<std::string>("SELECT id FROM requests", {}, [](const db::Row& row) {
            return row.text(0);
        });
    state.unlock();

    int made = 0;
    ASSERT_NO_FATAL_FAILURE(fail_at_every_statement(
        {praxis, "SELECT count(*) FROM status_history",
         [&](int n) {
             return call(api::put_request_status(praxis.shared), kPraxisToken,
                         {{"status", n % 2 ? "issued" : "in_progress"}, {"comment", "Schritt " + std::to_string(n)}},
                         {at_praxis});
         }},
        made));

    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(count(praxis, "SELECT count(*) FROM outbox"), 0);
    const std::string steps = "FROM status_history WHERE request_id = ?1 AND comment LIKE 'Schritt %'";
    EXPECT_EQ(count(pflege, "SELECT count(*) " + steps, {at_pflege}), made);
    EXPECT_EQ(count(pflege, "SELECT count(DISTINCT comment) " + steps, {at_pflege}), made);
}

TEST_COST(2);
TEST_F(SaveWhole, AMessageFailingAtAnyStatementLeavesNothingHereOrAtThePractice) {
    const auto started = call(api::post_thread(pflege.shared), kPflegeToken,
                              {{"partner_id", praxis_at_pflege}, {"titel", "Rückfrage"}, {"text", "Guten Tag"}});
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string thread = json::parse(started.body).at("id");
    ASSERT_NO_FATAL_FAILURE(sync());
    ASSERT_EQ(count(praxis, "SELECT count(*) FROM kommunikations_nachrichten"), 1);

    int made = 0;
    ASSERT_NO_FATAL_FAILURE(fail_at_every_statement(
        {pflege, "SELECT count(*) FROM kommunikations_nachrichten",
         [&](int n) {
             return call(api::post_thread_nachricht(pflege.shared), kPflegeToken,
                         {{"text", "Nachricht " + std::to_string(n)}}, {thread});
         }},
        made));

    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(count(pflege, "SELECT count(*) FROM outbox"), 0);
    EXPECT_EQ(count(praxis, "SELECT count(*) FROM kommunikations_nachrichten"), 1 + made);
    EXPECT_EQ(count(praxis, "SELECT count(DISTINCT text) FROM kommunikations_nachrichten"), 1 + made);
}

TEST_COST(2);
TEST_F(SaveWhole, APatientSaveFailingAtAnyStatementLeavesNothingHereOrAtThePractice) {
    int made = 0;
    ASSERT_NO_FATAL_FAILURE(fail_at_every_statement(
        {pflege, "SELECT count(*) FROM patients",
         [&](int n) {
             return call(api::post_patient(pflege.shared), kPflegeToken,
                         {{"first_name", "Erika" + std::to_string(n)},
                          {"last_name", "Mustermann"},
                          {"dob", "1940-02-03"},
                          {"assigned_partner_id", praxis_at_pflege}});
         }},
        made));

    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(count(pflege, "SELECT count(*) FROM outbox"), 0);
    EXPECT_EQ(count(praxis, "SELECT count(*) FROM patients"), made);
    EXPECT_EQ(count(praxis, "SELECT count(DISTINCT first_name) FROM patients"), made);
}

}  // namespace
