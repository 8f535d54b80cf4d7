// The practice's quarterly insurance-card reminder: its dates, one set of
// appointments per quarter that survives further cycles and restarts, a run
// that cannot note its quarter leaving nothing behind, and the proposals
// travelling to the care service with every clock moved alike.
#include <gtest/gtest.h>

#include "api/care/insurance_card_appointments.hpp"
#include "core/util/time.hpp"
#include "keystore/datadb.hpp"
#include "support/care_pair_fixture.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::care;
namespace ks = veltrano::keystore;

namespace {

using namespace std::chrono;

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// The server follows this file's number of seconds as its clock offset.
struct MomentClock {
    std::filesystem::path file;
    // Moves the clock to the RFC 3339 moment; the offset in whole seconds.
    seconds move_to(const std::string& moment) const {
        // The moment must be a valid RFC 3339 string, because the parsed result is dereferenced
        // without a check.
        const auto target = *veltrano::parse_rfc3339(moment);
        // The offset is taken against the real clock at the time of the call, so the shifted clock
        // keeps running from the chosen moment. It is returned so that a relay can be given the
        // same shift.
        const auto offset = duration_cast<seconds>(target - system_clock::now());
        write_file(file, std::to_string(offset.count()));
        return offset;
    }
};

// Monday and Wednesday have a window and Tuesday is explicitly null, so one quarter gives two
// appointments per care service.
const char* kRule =
    R"({"zeitfenster":{"mo":{"von":"08:00","bis":"10:00"},"mi":{"von":"14:00","bis":"15:30"},"di":null},"quartalsregel":"erste_woche"})";

// Puts the appointments in insertion order, the outbox count and the last noted quarter into one
// string, so a single comparison covers all three. With nothing stored it gives " | 0 | -"; the
// coalesce calls matter because one NULL would turn the whole concatenation into NULL.
std::string reminders(const ServerProcess& s) {
    const auto rows = routes::query_rows(
        s, "SELECT coalesce((SELECT group_concat(start_zeit || '>' || end_zeit || '@' || partner_id || ':' || status || ':' || "
           "ersteller_rolle, ' ') FROM (SELECT * FROM kalender_termine ORDER BY rowid)), '') || ' | ' || (SELECT count(*) "
           "FROM outbox) || ' | ' || coalesce((SELECT letzter_generierter_quartalsanfang FROM "
           "versichertenkarten_regeln), '-')");
    return rows.empty() ? std::string() : rows[0];
}

// Opens the data file directly with the key from the keystore. Both callers stop the server first.
// A failed ASSERT here leaves only this helper, not the test that called it.
void add_trigger(const std::filesystem::path& dir, const std::string& sql) {
    auto conn = ks::open_data_db(dir / "data.db", data_key_of(dir / "keystore.db"));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_script(sql));
}

}  // namespace

TEST(InsuranceCardReminder, QuarterDatesFollowTheRule) {
    using namespace veltrano::api;
    // Each base is the Monday of a week. For Saturday 1 July 2023 "erste_woche" gives 26 June, the
    // week holding the quarter's first day, while "ab_erstem_werktag" first moves on to Monday 3
    // July. The days 30 September and 31 March check that a quarter's last day still belongs to
    // it.
    struct Case {
        year_month_day today;
        const char* rule;
        const char* base;
    } cases[] = {
        {ymd(2025, 2, 14), "erste_woche", "2024-12-30"},        // quarter from Wednesday 1 January 2025
        {ymd(2025, 1, 1), "ab_erstem_werktag", "2024-12-30"},
        {ymd(2023, 9, 30), "ab_erstem_werktag", "2023-07-03"},  // quarter from Saturday 1 July 2023
        {ymd(2023, 7, 1), "erste_woche", "2023-06-26"},
        {ymd(2026, 3, 31), "erste_woche", "2025-12-29"},        // quarter from Thursday 1 January 2026
        {ymd(2026, 4, 1), "erste_woche", "2026-03-30"},
        {ymd(2026, 11, 2), "ab_erstem_werktag", "2026-09-28"},  // 1 October 2026 is a Thursday
        {ymd(2027, 5, 5), "ab_erstem_werktag", "2027-03-29"},   // 1 April 2027 is a Thursday
        {ymd(2028, 7, 1), "ab_erstem_werktag", "2028-07-03"},   // 1 July 2028 is a Saturday
        {ymd(2029, 4, 30), "individuell", "2029-03-26"},        // a Sunday; any other word counts as the first week
    };
    for (const auto& c : cases)
        EXPECT_EQ(date_to_string(insurance_card_base_day(quarter_start(c.today), c.rule)), c.base)
            << date_to_string(c.today) << " " << c.rule;
    // A Friday stays as it is, even on the last day of the year. The next line starts on a
    // Saturday and must cross into the new year to reach Monday.
    EXPECT_EQ(date_to_string(next_working_day(ymd(2027, 12, 31))), "2027-12-31");
    EXPECT_EQ(date_to_string(next_working_day(ymd(2022, 12, 31))), "2023-01-02");
    // Weeks begin on Monday, so Sunday 4 January belongs to the week that started in the previous
    // year.
    EXPECT_EQ(date_to_string(week_start(ymd(2026, 1, 4))), "2025-12-29");
}

TEST(InsuranceCardReminder, OneSetPerQuarterSurvivesCyclesAndRestarts) {
    TempDir dir;
    // The clock file lies beside the data directory, not in it, and outlives the first server, so
    // the restarted one reads the same offset.
    const MomentClock clock{dir.path() / "clock"};
    write_file(clock.file, "0");
    const Env env{{"ORG_TEST_RELAY_CONFIG_URL", routes::closed_url()},
                  {"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()},
                  {"ORG_MAINTENANCE_INTERVAL_SECS", "1"}};
    std::vector<std::string> partners;
    {
        ServerProcess s(dir.path() / "daten", env);
        const std::string setup_token = routes::set_up(s, "praxis", "Praxis Dr. Adler");
        // The second partner is a practice and must get no appointment: only partners[0] and
        // partners[2] occur in the expected set.
        partners = {routes::add_partner(s, setup_token, "Pflege A", "service_provider"),
                    routes::add_partner(s, setup_token, "Praxis Nachbar", "praxis"),
                    routes::add_partner(s, setup_token, "Pflege B", "service_provider")};
        // Moves the clock under the running server to the first day of the second quarter, 02:30
        // in Berlin. The login comes after it, so the token is issued in the shifted time.
        clock.move_to("2026-04-01T00:30:00Z");
        const std::string token = login_token(s);
        ASSERT_FALSE(token.empty());
        ASSERT_EQ(routes::call(s, "PUT", "/versichertenkarten-regel", token, kRule).status, 200);
        ASSERT_TRUE(wait_until(20s, [&] {
            return reminders(s).find("2026-04-01") != std::string::npos;
        })) << reminders(s);
        // Two care services with two windows each make four appointments. The week starts on
        // Monday 30 March, so the Monday ones fall before the quarter itself, which is noted as
        // 2026-04-01. The count of 4 in the middle is the proposals still queued in the outbox.
        const std::string set = reminders(s);
        // Partners come by name: Pflege A, then Pflege B.
        const std::string expected =
            "2026-03-30T08:00:00>2026-03-30T10:00:00@" + partners[0] + ":vorgeschlagen:praxis 2026-04-01T14:00:00>"
            "2026-04-01T15:30:00@" + partners[0] + ":vorgeschlagen:praxis 2026-03-30T08:00:00>2026-03-30T10:00:00@" +
            partners[2] + ":vorgeschlagen:praxis 2026-04-01T14:00:00>2026-04-01T15:30:00@" + partners[2] +
            ":vorgeschlagen:praxis | 4 | 2026-04-01";
        EXPECT_EQ(set, expected);
        const auto envelopes = routes::query_rows(s, "SELECT envelope_json FROM outbox ORDER BY rowid");
        ASSERT_EQ(envelopes.size(), 4u);
        const json first = json::parse(envelopes[0]);
        EXPECT_EQ(first.at("kind"), "kalender_termin_new");
        EXPECT_EQ(first.at("titel"), "Versichertenkarten einlesen");
        EXPECT_EQ(first.at("kategorie"), "versichertenkarten");
        EXPECT_EQ(first.at("farbe"), "#0d9488");
        EXPECT_EQ(first.at("ersteller_email"), kAdminEmail);
        EXPECT_EQ(first.at("beschreibung"), "Automatisch vorgeschlagen gemäß der Versichertenkarten-Regel der Praxis.");
        EXPECT_NE(s.log().find("4 Versichertenkarten-Terminvorschlag/-vorschläge für Quartal 2026-04-01 erzeugt"),
                  std::string::npos);

        // Berlin summer time: the 08:00 appointment is 06:00Z to 08:00Z.
        auto listed = [&](const std::string& von, const std::string& bis) {
            return json::parse(routes::call(s, "GET", "/kalender/termine?von=" + von + "&bis=" + bis, token).body).size();
        };
        // The first range lies inside the Monday appointments of both partners, hence 2. The
        // second begins at 08:00Z, exactly when they end, and touching the end does not count as
        // overlap.
        EXPECT_EQ(listed("2026-03-30T06:30:00.000Z", "2026-03-30T07:00:00.000Z"), 2u);
        EXPECT_EQ(listed("2026-03-30T08:00:00.000Z", "2026-03-30T09:00:00.000Z"), 0u);

        // With a cycle every second, this pause leaves room for further runs, none of which may
        // add a row or change the noted quarter.
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(reminders(s), expected);
        ASSERT_EQ(s.stop(), 0);
    }
    // Same data directory and same shifted clock, so the quarter noted before the stop is all that
    // keeps the new process from making a second set.
    ServerProcess again(dir.path() / "daten", env);
    ASSERT_FALSE(login_token(again).empty());
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(routes::query_rows(again, "SELECT count(*) FROM kalender_termine"), (std::vector<std::string>{"4"}));
}

TEST(InsuranceCardReminder, ARunThatCannotNoteItsQuarterLeavesNothingAndTheNextMakesOneSet) {
    TempDir dir;
    const MomentClock clock{dir.path() / "clock"};
    clock.move_to("2026-04-01T00:30:00Z");
    const Env env{{"ORG_TEST_RELAY_CONFIG_URL", routes::closed_url()},
                  {"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()},
                  {"ORG_MAINTENANCE_INTERVAL_SECS", "1"}};
    const auto data = dir.path() / "daten";
    {
        // This first run only creates the database and the partner. It is stopped so that the
        // trigger can be added to the file.
        ServerProcess s(data, env);
        const std::string token = routes::set_up(s, "praxis", "Praxis Dr. Adler");
        routes::add_partner(s, token, "Pflege A", "service_provider");
        ASSERT_EQ(s.stop(), 0);
    }
    // Makes each update of a rule row fail while inserts still pass, so the rule can be saved but
    // the quarter cannot be noted.
    add_trigger(data, "CREATE TRIGGER regel_fest BEFORE UPDATE ON versichertenkarten_regeln "
                      "BEGIN SELECT RAISE(ABORT, 'Regel gesperrt'); END");
    {
        ServerProcess s(data, env);
        const std::string token = login_token(s);
        // The rule's first write inserts its row; only the quarter's note updates it.
        ASSERT_EQ(routes::call(s, "PUT", "/versichertenkarten-regel", token, kRule).status, 200);
        // Waits for the log line of the failed note, so the checks below look at the state after a
        // run was discarded and not before any run began.
        ASSERT_TRUE(wait_until(20s, [&] {
            return s.log().find("Versichertenkarten-Quartal nicht vermerkt, Takt verworfen: Datenbankfehler: Regel "
                                "gesperrt") != std::string::npos;
        })) << s.log();
        // No appointment, no outbox row and no quarter: the run's writes are dropped together. The
        // audit log must not mention a created appointment either.
        EXPECT_EQ(reminders(s), " | 0 | -");
        EXPECT_EQ(routes::query_rows(s, "SELECT count(*) FROM audit_log WHERE action = 'kalender.termin_erstellt'"),
                  (std::vector<std::string>{"0"}));
        ASSERT_EQ(s.stop(), 0);
    }
    // The rule saved earlier is still in the database, so the next server can make the set without
    // another PUT.
    add_trigger(data, "DROP TRIGGER regel_fest");
    ServerProcess s(data, env);
    ASSERT_FALSE(login_token(s).empty());
    // The quarter is the last field of the string, so ends_with waits for the note itself and is
    // not satisfied by the Wednesday appointment, which starts on the same date.
    ASSERT_TRUE(wait_until(20s, [&] { return reminders(s).ends_with("2026-04-01"); }));
    std::this_thread::sleep_for(2000ms);
    // One partner with two windows gives two appointments and one outbox row for each. Leftovers
    // of the failed runs or a repeated run would raise either number.
    EXPECT_EQ(routes::query_rows(s, "SELECT count(*) || ' ' || (SELECT count(*) FROM outbox) FROM kalender_termine"),
              (std::vector<std::string>{"2 2"}));
}

TEST(InsuranceCardReminder, ProposalsTravelWithEveryClockMovedAlike) {
    TempDir relay_dir, clock_dir;
    TestRelay relay{TestRelay::Options{"", relay_dir.path()}};
    const MomentClock clock{clock_dir.path() / "clock"};
    // One call writes the file both servers follow and hands the same offset to the relay, before
    // either server starts, so all three agree on the time during pairing.
    relay.set_clock_offset(clock.move_to("2026-04-01T00:30:00Z"));
    const Env env{{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file.string()}, {"ORG_MAINTENANCE_INTERVAL_SECS", "1"}};
    Org pflege, praxis;
    pflege.start(relay, env);
    praxis.start(relay, env);
    pair_up(relay, pflege, praxis);
    ASSERT_EQ(praxis.call("PUT", "/versichertenkarten-regel", kRule).status, 200);

    json arrived;
    // The range takes in Monday 30 March and Wednesday 1 April, so both proposals must have
    // arrived before the first is read.
    ASSERT_TRUE(wait_until(40s, [&] {
        arrived = pflege.get("/kalender/termine?von=2026-03-30&bis=2026-04-06");
        return arrived.size() == 2u;
    })) << arrived.dump();
    EXPECT_EQ(arrived[0].at("start"), "2026-03-30T08:00:00");
    EXPECT_EQ(arrived[0].at("vorgeschlagen_von"), "praxis");
    EXPECT_EQ(arrived[0].at("status"), "vorgeschlagen");
    pflege.ok("POST", "/kalender/termine/" + arrived[0].at("id").get<std::string>() + "/bestaetigen");
    // Finds the practice's copy by the shared remote_ref and checks its status. An appointment
    // that is not listed counts as not yet confirmed, so the wait goes on.
    ASSERT_TRUE(wait_until(40s, [&] {
        for (const auto& t : praxis.get("/kalender/termine?von=2026-03-30&bis=2026-04-06"))
            if (t.at("remote_ref") == arrived[0].at("remote_ref")) return t.at("status") == "bestaetigt";
        return false;
    }));
}
