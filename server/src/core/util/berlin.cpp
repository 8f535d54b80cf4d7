#include "core/util/berlin.hpp"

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

}  // namespace veltrano
