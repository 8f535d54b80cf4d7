#pragma once
// The organisation's calendar is Europe/Berlin's, whatever zone the machine
// runs in: UTC+1, and UTC+2 from 01:00 UTC on the last Sunday of March to
// 01:00 UTC on the last Sunday of October (the EU rule in force since 1996).
// The rule is computed, not read from a zone database, so the date does not
// depend on what the host has installed.
#include <chrono>

#include "core/util/time.hpp"

namespace veltrano {

// The Berlin offset from UTC in effect at `t`.
std::chrono::minutes berlin_utc_offset(TimePoint t);

// The Berlin calendar date at `t`.
std::chrono::year_month_day berlin_date(TimePoint t);

// The Berlin calendar date of now().
std::chrono::year_month_day berlin_today();

}  // namespace veltrano
