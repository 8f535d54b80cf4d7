// The organisation's own rule rows and the rules its partners announced.
#include <gtest/gtest.h>

#include <chrono>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/org_rules.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Checks how the store keeps one settings row per kind of own rule, one row per partner for
// announced rules, and how it counts open outgoing requests. A test writes through the store
// functions, then reads back through their getters or with plain SQL where a column such as
// created_at is not exposed by the checks. GoogleTest builds a new fixture object for each test,
// so each has its own DataDb, and the schema must be in place before the first call. The clock
// offset is the one state outside the fixture, which is why it is reset after each test.
class OrgRules : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-built schema; TearDown still runs.
        ASSERT_TRUE(r) << r.error().text();
    }
    void TearDown() override { set_clock_offset(std::chrono::nanoseconds(0)); }
    DataDb d;
};

TEST_F(OrgRules, NothingIsStoredBeforeTheFirstWrite) {
    // A missing row is a successful result holding an empty optional, so the check looks inside
    // value() and not at the result itself.
    EXPECT_FALSE(get_archive_settings(d.conn).value());
    EXPECT_FALSE(get_deadline_settings(d.conn).value());
    EXPECT_FALSE(get_annahmezeiten_regeln(d.conn).value());
    EXPECT_FALSE(get_versichertenkarten_regeln(d.conn).value());
    EXPECT_FALSE(get_partner_deadline_settings(d.conn, "p").value());
    EXPECT_FALSE(get_partner_annahmezeiten(d.conn, "p").value());
    EXPECT_FALSE(get_partner_request_limit(d.conn, "p").value());
    EXPECT_TRUE(list_partner_request_limits(d.conn).value().empty());
    // Noting a generated quarter succeeds without a rule row but must not create one, since that
    // row would carry a quarter start and no rule.
    ASSERT_TRUE(set_last_generated_quarter_start(d.conn, "2026-04-01"));
    EXPECT_EQ(count_rows(d.conn, "versichertenkarten_regeln"), 0);
}

// Every settings row keeps the time (and author) of its first write.
TEST_F(OrgRules, LaterWritesReplaceValuesButKeepCreation) {
    ASSERT_TRUE(set_archive_settings(d.conn, 24));
    ASSERT_TRUE(set_deadline_settings(d.conn, {7, 14, true, {}}));
    ASSERT_TRUE(set_annahmezeiten_regeln(d.conn, R"({"prescription":"Mo-Fr"})", "erste@praxis.example"));
    ASSERT_TRUE(set_versichertenkarten_regeln(d.conn, R"({"mo":null})", "erste_woche", R"(["p1"])",
                                              "erste@praxis.example"));
    // Has to follow the rule write above, because this call only fills in a row that already
    // exists.
    ASSERT_TRUE(set_last_generated_quarter_start(d.conn, "2026-01-01"));
    // Taken after the first writes and before the clock moves, so it divides them: created_at may
    // be at most this, updated_at must be later.
    const std::string first = rfc3339(now());
    set_clock_offset(std::chrono::hours(5));

    ASSERT_TRUE(set_archive_settings(d.conn, 48));
    // Negative and zero day counts are stored as given, neither refused nor raised to a minimum.
    ASSERT_TRUE(set_deadline_settings(d.conn, {-3, 0, false, {}}));
    ASSERT_TRUE(set_annahmezeiten_regeln(d.conn, "null", "zweite@praxis.example"));
    // Passing nullopt clears the earlier partner list. The quarter start is no parameter here and
    // has to survive the write.
    ASSERT_TRUE(set_versichertenkarten_regeln(d.conn, "[]", "individuell", std::nullopt, "zweite@praxis.example"));

    for (const char* table : {"archive_settings", "deadline_settings", "annahmezeiten_regeln",
                              "versichertenkarten_regeln"}) {
        EXPECT_EQ(count_rows(d.conn, table), 1) << table;
        const auto created = scalar_text(d.conn, std::string("SELECT created_at FROM ") + table);
        const auto updated = scalar_text(d.conn, std::string("SELECT updated_at FROM ") + table);
        ASSERT_TRUE(created && updated);
        // Times are compared as text, which follows time order because both sides are written year
        // first in the same UTC form.
        EXPECT_LE(*created, first) << table;
        EXPECT_GT(*updated, first) << table;
    }
    EXPECT_EQ(get_archive_settings(d.conn).value()->archive_delay_hours, 48);
    const auto deadline = *get_deadline_settings(d.conn).value();
    EXPECT_EQ(deadline.annahmeschluss_tage_vorher, -3);
    EXPECT_EQ(deadline.vorwarnung_tage_vorher, 0);
    EXPECT_FALSE(deadline.notfall_ausnahme_erlaubt);
    // The JSON text null comes back as a four-character string, distinct from a missing value.
    EXPECT_EQ(get_annahmezeiten_regeln(d.conn).value()->hinweise_json, "null");
    EXPECT_EQ(scalar_text(d.conn, "SELECT created_by FROM annahmezeiten_regeln"), "erste@praxis.example");
    const auto rule = *get_versichertenkarten_regeln(d.conn).value();
    EXPECT_EQ(rule.zeitfenster_json, "[]");
    EXPECT_EQ(rule.quartalsregel.text(), "individuell");
    EXPECT_EQ(rule.partner_ids_json, std::nullopt);
    // Still the value from before the second rule write, so replacing the rule does not reset
    // which quarter was generated last.
    EXPECT_EQ(rule.letzter_generierter_quartalsanfang, "2026-01-01");
    EXPECT_EQ(scalar_text(d.conn, "SELECT created_by FROM versichertenkarten_regeln"), "erste@praxis.example");
}

TEST_F(OrgRules, RefusedQuarterRuleLeavesTheStoredRule) {
    ASSERT_TRUE(set_versichertenkarten_regeln(d.conn, "{}", "ab_erstem_werktag", std::nullopt, "a@b.c"));
    const std::string before = dump_all(d.conn);
    // Differs from the accepted erste_woche only in its capital letter, so the rule names are
    // matched with regard to case.
    auto r = set_versichertenkarten_regeln(d.conn, "{}", "Erste_woche", std::nullopt, "a@b.c");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FachDbError::Kind::Db);
    // Comparing dumps of the whole database also catches a change to a column that no getter
    // returns.
    EXPECT_EQ(dump_all(d.conn), before);
}

TEST_F(OrgRules, PartnerRowsAreReplacedPerPartner) {
    ASSERT_TRUE(upsert_partner_deadline_settings(d.conn, {"p1", 7, 14, true, "2026-01-01T00:00:00+00:00"}));
    // The second row for p1 replaces every value, including received_at, which comes from the
    // caller and not from the clock. Three writes for two partners therefore leave two rows.
    ASSERT_TRUE(upsert_partner_deadline_settings(d.conn, {"p1", 3, 5, false, "2026-02-01T00:00:00+00:00"}));
    ASSERT_TRUE(upsert_partner_deadline_settings(d.conn, {"p2", 1, 2, true, "2026-02-02T00:00:00+00:00"}));
    auto deadlines = list_partner_deadline_settings(d.conn).value();
    ASSERT_EQ(deadlines.size(), 2u);
    const auto p1 = *get_partner_deadline_settings(d.conn, "p1").value();
    EXPECT_EQ(p1.annahmeschluss_tage_vorher, 3);
    EXPECT_EQ(p1.vorwarnung_tage_vorher, 5);
    EXPECT_FALSE(p1.notfall_ausnahme_erlaubt);
    EXPECT_EQ(p1.received_at, "2026-02-01T00:00:00+00:00");

    // Text that is not JSON is accepted, so a partner's notes are stored without being parsed; a
    // reader has to cope with that.
    ASSERT_TRUE(upsert_partner_annahmezeiten(d.conn, {"p1", "kein json", "2026-01-01T00:00:00+00:00"}));
    ASSERT_TRUE(upsert_partner_annahmezeiten(d.conn, {"p1", R"({"aids":"nie"})", "2026-03-01T00:00:00+00:00"}));
    const auto notes = *get_partner_annahmezeiten(d.conn, "p1").value();
    EXPECT_EQ(notes.hinweise_json, R"({"aids":"nie"})");
    EXPECT_EQ(notes.received_at, "2026-03-01T00:00:00+00:00");

    ASSERT_TRUE(upsert_partner_request_limit(d.conn, "p1", 5));
    ASSERT_TRUE(upsert_partner_request_limit(d.conn, "p2", 0));
    // Lifting the limit keeps the row and empties its value. Three states stay apart: no row, a
    // row without a limit, and a limit of 0, which must not be read as unlimited.
    ASSERT_TRUE(upsert_partner_request_limit(d.conn, "p1", std::nullopt));
    EXPECT_EQ(get_partner_request_limit(d.conn, "p1").value()->max_open_requests, std::nullopt);
    EXPECT_EQ(get_partner_request_limit(d.conn, "p2").value()->max_open_requests, 0);
    EXPECT_EQ(list_partner_request_limits(d.conn).value().size(), 2u);
}

TEST_F(OrgRules, OpenOrdersAreTheUnfinishedOutgoingOnesToThatPartner) {
    exec(d.conn,
         "INSERT INTO partners (id, name, org_type, x25519, ed25519, fingerprint, created_at) VALUES "
         "('p1', 'A', 'praxis', zeroblob(32), zeroblob(32), 'F1', 'x'), "
         "('p2', 'B', 'praxis', zeroblob(32), zeroblob(32), 'F2', 'x')");
    // Each row tests one reason to count or not: seven outgoing statuses for p1, one incoming
    // request from p1, and one outgoing request to p2.
    struct Row {
        const char* partner;
        const char* direction;
        const char* status;
    } rows[] = {{"p1", "outgoing", "received"},     {"p1", "outgoing", "in_progress"},
                {"p1", "outgoing", "info_requested"}, {"p1", "outgoing", "partially_approved"},
                {"p1", "outgoing", "issued"},       {"p1", "outgoing", "rejected"},
                {"p1", "outgoing", "completed"},    {"p1", "incoming", "received"},
                {"p2", "outgoing", "received"}};
    for (const auto& r : rows) {
        auto inserted = insert_row(d.conn, "requests",
                                   {{"id", new_uuid_v4()},
                                    {"partner_id", r.partner},
                                    {"direction", r.direction},
                                    {"patient_first_name", "E"},
                                    {"patient_last_name", "M"},
                                    {"patient_dob", "1950-01-01"},
                                    {"request_type", "aids"},
                                    {"status", r.status},
                                    {"created_by", "a@b.c"},
                                    {"created_at", "2026-01-01T00:00:00+00:00"},
                                    {"updated_at", "2026-01-01T00:00:00+00:00"}});
        ASSERT_TRUE(inserted) << inserted.error().message;
    }
    // Of the seven outgoing rows, received, in_progress, info_requested and partially_approved
    // count as open, while issued, rejected and completed do not. The incoming row would make it
    // 5.
    EXPECT_EQ(count_open_outgoing_requests(d.conn, "p1").value(), 4);
    EXPECT_EQ(count_open_outgoing_requests(d.conn, "p2").value(), 1);
    // No partner p3 exists, and the count is then 0 and not an error.
    EXPECT_EQ(count_open_outgoing_requests(d.conn, "p3").value(), 0);
}

}  // namespace
}  // namespace veltrano::fachdb_test
