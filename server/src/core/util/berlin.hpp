#pragma once
// The organisation's calendar is Europe/Berlin's, whatever zone the machine
// runs in: UTC+1, and UTC+2 from 01:00 UTC on the last Sunday of March to
// 01:00 UTC on the last Sunday of October (the EU rule in force since 1996).
// The rule is computed, not read from a zone database, so the date does not
// depend on what the host has installed.
#include <chrono>
#include <string>

#include "core/util/time.hpp"

namespace veltrano {

// The Berlin offset from UTC in effect at `t`.
std::chrono::minutes berlin_utc_offset(TimePoint t);

// The Berlin calendar date at `t`.
std::chrono::year_month_day berlin_date(TimePoint t);

// "TT.MM.JJJJ HH:MM" on Berlin's clock at `t`: how a moment reads in a
// German text for people.
std::string berlin_minute_text(TimePoint t);

// The Berlin calendar date of now().
std::chrono::year_month_day berlin_today();

// The instant at which clocks in Berlin show `wall` (a date and time of day
// given as time since 1970-01-01 00:00 on the local clock), by the zone
// database's Europe/Berlin. In the hour that October repeats the earlier
// instant; in the hour that March skips the offset in force before the
// change, so 02:30 on that day is 01:30 UTC. Without a readable zone database
// the rule above stands in.
TimePoint berlin_wall_clock_instant(std::chrono::nanoseconds wall);

}  // namespace veltrano
