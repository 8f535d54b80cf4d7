#include "core/util/berlin.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <exception>

namespace veltrano {

namespace {

using namespace std::chrono;

// 01:00 UTC on the last Sunday of `m` in year `y`: both switches happen then.
sys_seconds switch_instant(year y, month m) {
    const sys_days day{year_month_weekday_last{y, m, weekday_last{Sunday}}};
    return sys_seconds{day} + hours{1};
}

}  // namespace

std::chrono::minutes berlin_utc_offset(TimePoint t) {
    const year y = year_month_day{floor<days>(t)}.year();
    const bool summer = t >= switch_instant(y, March) && t < switch_instant(y, October);
    return summer ? hours{2} : hours{1};
}

std::chrono::year_month_day berlin_date(TimePoint t) {
    return year_month_day{floor<days>(t + berlin_utc_offset(t))};
}

std::chrono::year_month_day berlin_today() { return berlin_date(now()); }

std::string berlin_minute_text(TimePoint t) {
    const auto local = t + berlin_utc_offset(t);
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const auto minute = floor<minutes>(local - day);
    return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()),
                       minute.count() / 60, minute.count() % 60);
}

namespace {

const date::time_zone* berlin_zone() {
    static const date::time_zone* zone = []() -> const date::time_zone* {
        try {
            return date::locate_zone("Europe/Berlin");
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return zone;
}

// The same choice made with the computed rule: summer time where it is
// consistent (the earlier of two readings), else winter time.
TimePoint wall_clock_by_rule(std::chrono::nanoseconds wall) {
    const TimePoint summer{wall - hours{2}};
    if (berlin_utc_offset(summer) == hours{2}) return summer;
    return TimePoint{wall - hours{1}};
}

}  // namespace

TimePoint berlin_wall_clock_instant(std::chrono::nanoseconds wall) {
    const date::time_zone* zone = berlin_zone();
    if (zone == nullptr) return wall_clock_by_rule(wall);
    try {
        const date::local_seconds whole{floor<seconds>(wall)};
        const auto info = zone->get_info(whole);
        // first: the only reading, the earlier of two, or the one before a gap.
        return TimePoint{wall - duration_cast<nanoseconds>(info.first.offset)};
    } catch (const std::exception&) {
        return wall_clock_by_rule(wall);
    }
}

}  // namespace veltrano
