// The deadline status of a practice on a given day.
#include <gtest/gtest.h>

#include "api/organisation/deadlines.hpp"

namespace veltrano::api {
namespace {

using namespace std::chrono;

// Settings of {0, 0, false} confine the lock to the last day of a quarter, so one table can check
// the date, the day count and the lock together. The count leaves out today: 1 April to 30 June is
// 29 + 31 + 30 = 90, and the last day itself gives 0.
TEST(DeadlineStatus, QuarterEndAndDaysLeft) {
    struct Case {
        year_month_day today;
        const char* quarter_end;
        std::int64_t days;
    } cases[] = {
        {2026y / March / 31, "2026-03-31", 0},  {2026y / April / 1, "2026-06-30", 90},
        {2026y / July / 1, "2026-09-30", 91},   {2026y / October / 1, "2026-12-31", 91},
        {2026y / December / 31, "2026-12-31", 0}, {2028y / February / 29, "2028-03-31", 31},
        {2026y / January / 1, "2026-03-31", 89},
    };
    for (const auto& c : cases) {
        const auto s = compute_deadline_status({0, 0, false}, c.today);
        EXPECT_EQ(s.quarter_end_date, c.quarter_end) << c.quarter_end;
        EXPECT_EQ(s.days_until_quarter_end, c.days) << c.quarter_end;
        EXPECT_EQ(s.locked, c.days == 0) << c.quarter_end;
    }
}

// Both limits include their own day: with 7 and 14, day 7 is locked and day 14 warns, while day 15
// does neither. Lock and warning are worked out independently, so 7 days left with a warning limit
// of 3 is locked without a warning. A limit of -1 is never met, because the count stops at 0.
TEST(DeadlineStatus, LockAndWarningIncludeTheirDay) {
    struct Case {
        year_month_day today;  // days to 30 June 2026
        std::int64_t annahmeschluss, vorwarnung;
        bool locked, warning;
    } cases[] = {
        {2026y / June / 20, 7, 14, false, true},   // 10 days
        {2026y / June / 23, 7, 14, true, true},    // 7 days
        {2026y / June / 16, 7, 14, false, true},   // 14 days
        {2026y / June / 15, 7, 14, false, false},  // 15 days
        {2026y / June / 23, 7, 3, true, false},    // locked without warning
        {2026y / June / 30, -1, -1, false, false}, // negative: never
    };
    for (const auto& c : cases) {
        const auto s = compute_deadline_status({c.annahmeschluss, c.vorwarnung, true}, c.today);
        EXPECT_EQ(s.locked, c.locked) << static_cast<unsigned>(c.today.day());
        EXPECT_EQ(s.warning, c.warning) << static_cast<unsigned>(c.today.day());
        // The status carries the settings along unchanged, negative ones included.
        EXPECT_EQ(s.annahmeschluss_tage_vorher, c.annahmeschluss);
        EXPECT_EQ(s.vorwarnung_tage_vorher, c.vorwarnung);
        EXPECT_TRUE(s.notfall_ausnahme_erlaubt);
    }
}

}  // namespace
}  // namespace veltrano::api
