// The organisation's calendar day, computed without a zone database, against
// the C library's reading of the system's Europe/Berlin zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/util/berlin.hpp"

namespace veltrano {
namespace {

using namespace std::chrono;

// Each switch is probed one second before 01:00 UTC and exactly at it, so an offset that changes a
// second early or late fails; the two mid-month dates cover plain winter and summer.
TEST(Berlin, SwitchesAtOneOClockUtcOnTheLastSundays) {
    struct Case {
        sys_seconds at;
        minutes offset;
    } cases[] = {
        {sys_days{2026y / March / 29} + 0h + 59min + 59s, 60min},
        {sys_days{2026y / March / 29} + 1h, 120min},
        {sys_days{2026y / October / 25} + 0h + 59min + 59s, 120min},
        {sys_days{2026y / October / 25} + 1h, 60min},
        {sys_days{2027y / January / 15}, 60min},
        {sys_days{2027y / July / 15}, 120min},
    };
    for (const auto& c : cases) EXPECT_EQ(berlin_utc_offset(TimePoint{c.at}), c.offset) << c.at.time_since_epoch().count();
}

// Midnight in Berlin is 22:00 UTC at the summer offset of 120 minutes and 23:00 UTC at the winter
// offset of 60, so each pair straddles that minute; the second also turns the year.
TEST(Berlin, DayTurnsAtBerlinMidnight) {
    EXPECT_EQ(berlin_date(TimePoint{sys_days{2026y / June / 30} + 21h + 59min}), 2026y / June / 30);
    EXPECT_EQ(berlin_date(TimePoint{sys_days{2026y / June / 30} + 22h}), 2026y / July / 1);
    EXPECT_EQ(berlin_date(TimePoint{sys_days{2026y / December / 31} + 22h + 59min}), 2026y / December / 31);
    EXPECT_EQ(berlin_date(TimePoint{sys_days{2026y / December / 31} + 23h}), 2027y / January / 1);
}

TEST(Berlin, AgreesWithTheSystemZoneHourByHour) {
    const char* old_tz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old_tz only
    // tells whether TZ was set at all.
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Three years hold six switches, and half-hour steps land exactly on each of them, since they
    // fall on a full UTC hour.
    for (sys_seconds t = sys_days{2025y / January / 1}; t < sys_days{2028y / January / 1}; t += 30min) {
        const std::time_t tt = t.time_since_epoch().count();
        std::tm local{};
        ASSERT_NE(::localtime_r(&tt, &local), nullptr);
        const year_month_day expected{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                                      day{static_cast<unsigned>(local.tm_mday)}};
        ASSERT_EQ(berlin_date(TimePoint{t}), expected) << tt;
        ASSERT_EQ(berlin_utc_offset(TimePoint{t}), seconds{local.tm_gmtoff}) << tt;
    }
    if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

// The text a person reads ("TT.MM.JJJJ HH:MM") is what strftime shows in the
// system's Europe/Berlin zone, across both switches, at odd minutes.
TEST(Berlin, MinuteTextReadsAsTheSystemZoneShowsIt) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 97 shares no factor with 60, so the samples pass through every minute of the hour: 00:00:17,
    // 01:37:17, 03:14:17 UTC and so on.
    for (sys_seconds t = sys_days{2025y / January / 1} + 17s; t < sys_days{2028y / January / 1}; t += 97min) {
        const std::time_t tt = t.time_since_epoch().count();
        std::tm local{};
        ASSERT_NE(::localtime_r(&tt, &local), nullptr);
        char expected[32];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%d.%m.%Y %H:%M", &local), 0u);
        // At 17.999 seconds past the minute the text must still show that minute, with the
        // fraction dropped.
        ASSERT_EQ(berlin_minute_text(TimePoint{t} + 999ms), expected) << tt;
    }
    if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace veltrano
