// Automatic archiving of finished requests and the archive settings read.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/requests_archive.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;
using std::chrono::hours;

// Checks that an archiving pass stamps finished requests once their last change lies further back
// than a delay, and that the delay comes from a settings row or, without a readable one, from a
// default. Each test starts with a fresh schema and one partner, writes request rows with a chosen
// age straight into the table, runs archive_finished_requests and compares its count with the ids
// that now carry archived_at. The settings row has to be in place before the pass runs, because
// the pass takes no delay as an argument.
class RequestsArchive : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(insert_row(d.conn, "partners",
                               {{"id", "p1"}, {"name", "Praxis Dr. Weber"}, {"org_type", "praxis"},
                                {"x25519", db::Param::Blob(32, 1)}, {"ed25519", db::Param::Blob(32, 2)},
                                {"fingerprint", "FP"}, {"created_at", rfc3339(now())}}));
    }

    // Goes past insert_request so that a test can pick the status and the age. created_at and
    // updated_at take the same instant, so a row is equally old by either. Without archived_at the
    // column stays NULL, which is what archived_ids filters on.
    void add_request(const std::string& id, const std::string& status, TimePoint updated_at,
                     std::optional<std::string> archived_at = std::nullopt) {
        auto r = insert_row(d.conn, "requests",
                            {{"id", id}, {"partner_id", "p1"}, {"direction", "outgoing"},
                             {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                             {"patient_dob", "1940-02-03"}, {"request_type", "prescription"}, {"status", status},
                             {"created_by", "a@pflege.de"}, {"created_at", rfc3339(updated_at)},
                             {"updated_at", rfc3339(updated_at)}, {"archived_at", archived_at}});
        ASSERT_TRUE(r) << r.error().message;
    }

    // This is a plain insert under a fixed id and replaces nothing, so a test that tries several
    // delays has to delete the old row first.
    void set_delay(std::int64_t hours_value) {
        exec(d.conn,
             "INSERT INTO archive_settings (id, archive_delay_hours, created_at, updated_at) "
             "VALUES ('singleton', ?1, ?2, ?2)",
             {hours_value, rfc3339(now())});
    }

    // Sorted by id, which is why the test ids begin with a letter in the order the expectations
    // list them.
    std::vector<std::string> archived_ids() {
        return column_texts(d.conn, "SELECT id FROM requests WHERE archived_at IS NOT NULL ORDER BY id");
    }

    DataDb d;
};

// With no settings row the limit lies between 23 and 25 hours: the completed request of 23 hours
// stays, the rejected one of 25 hours goes. Partially approved requests and those still being
// worked on stay even after a year.
TEST_F(RequestsArchive, ArchivesFinishedRequestsOlderThanTheDefaultDelayOnly) {
    const TimePoint t = now();
    add_request("a-completed-23h", "completed", t - hours(23));
    add_request("b-rejected-25h", "rejected", t - hours(25));
    add_request("c-issued-30h", "issued", t - hours(30));
    add_request("d-partial-1y", "partially_approved", t - hours(24 * 365));
    add_request("e-in-progress-1y", "in_progress", t - hours(24 * 365));
    add_request("f-received-1y", "received", t - hours(24 * 365));
    add_request("g-info-1y", "info_requested", t - hours(24 * 365));
    add_request("h-done-earlier", "completed", t - hours(100), "2020-01-01T00:00:00+00:00");

    // Taken before the pass so that the new stamp can be fenced in between two clock readings. The
    // stored text must keep the time as finely as now() does, or the parsed stamp could fall
    // before this one.
    const TimePoint before = now();
    auto n = archive_finished_requests(d.conn);
    ASSERT_TRUE(n) << n.error().text();
    // Two are new, b and c. The third id in the list below, h, was stamped beforehand and is not
    // counted.
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(archived_ids(), (std::vector<std::string>{"b-rejected-25h", "c-issued-30h", "h-done-earlier"}));
    // The time of this pass, as stored text; an earlier archiving stays as it was.
    const auto stamp = scalar_text(d.conn, "SELECT archived_at FROM requests WHERE id = 'b-rejected-25h'");
    ASSERT_TRUE(stamp);
    const auto parsed = parse_rfc3339(*stamp);
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, now());
    EXPECT_EQ(scalar_text(d.conn, "SELECT archived_at FROM requests WHERE id = 'h-done-earlier'"),
              "2020-01-01T00:00:00+00:00");

    // A second pass finds nothing left.
    auto again = archive_finished_requests(d.conn);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
}

TEST_F(RequestsArchive, DelayComesFromTheSettingsRow) {
    const TimePoint t = now();
    struct Case {
        std::int64_t delay;
        std::vector<std::string> archived;
    };
    // A delay of 0 takes even the request of one hour, and 48 takes the one of 60 hours but not
    // the one of 30. The two extremes must archive nothing and still succeed: a cutoff that
    // wrapped round could land in the future and sweep up every finished request.
    const Case cases[] = {
        {0, {"a-1h", "b-30h", "c-60h"}},
        {48, {"c-60h"}},
        {std::numeric_limits<std::int64_t>::max(), {}},
        {std::numeric_limits<std::int64_t>::min(), {}},
    };
    for (const auto& c : cases) {
        // One database serves every round, and the request ids and the settings id repeat, so both
        // tables are emptied first.
        exec(d.conn, "DELETE FROM requests");
        exec(d.conn, "DELETE FROM archive_settings");
        add_request("a-1h", "completed", t - hours(1));
        add_request("b-30h", "completed", t - hours(30));
        add_request("c-60h", "completed", t - hours(60));
        set_delay(c.delay);
        auto n = archive_finished_requests(d.conn);
        ASSERT_TRUE(n) << c.delay << ": " << n.error().text();
        EXPECT_EQ(*n, static_cast<std::int64_t>(c.archived.size())) << c.delay;
        EXPECT_EQ(archived_ids(), c.archived) << c.delay;
    }
}

TEST_F(RequestsArchive, UnreadableSettingsMeanTheDefaultDelay) {
    exec(d.conn,
         "INSERT INTO archive_settings (id, archive_delay_hours, created_at, updated_at) "
         "VALUES ('singleton', 'viele', 'x', 'x')");
    auto settings = get_archive_settings(d.conn);
    // The settings read reports the text in the number column as an error, while the pass below
    // does not fail on it and falls back to the default delay.
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().text().starts_with("Datenbankfehler: ")) << settings.error().text();

    add_request("a-23h", "completed", now() - hours(23));
    add_request("b-25h", "completed", now() - hours(25));
    auto n = archive_finished_requests(d.conn);
    ASSERT_TRUE(n);
    EXPECT_EQ(archived_ids(), (std::vector<std::string>{"b-25h"}));
}

TEST_F(RequestsArchive, SettingsReadIsAbsentBeforeTheFirstWrite) {
    auto none = get_archive_settings(d.conn);
    // Two layers: the outer result says the read worked, the inner one that there is no row yet. A
    // missing row is not an error.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    set_delay(72);
    auto row = get_archive_settings(d.conn);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->archive_delay_hours, 72);
    EXPECT_FALSE((*row)->updated_at.empty());
}

}  // namespace
}  // namespace veltrano::fachdb_test
