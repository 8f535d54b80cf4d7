/*
 * Maps a practice's deadline settings and one calendar day to the status sent by the deadline
 * routes. It finds the coming quarter end, counts the days to it, and holds both settings against
 * that one count, so the lock and the warning cannot disagree about the day.
 */
#include "api/organisation/deadlines.hpp"

#include <fmt/format.h>

namespace veltrano::api {

DeadlineStatus compute_deadline_status(const DeadlineSettings& s, std::chrono::year_month_day today) {
    using namespace std::chrono;
    const year y = today.year();
    const year_month_day candidates[] = {y / March / 31, y / June / 30, y / September / 30, y / December / 31};
    year_month_day quarter_end = (y + years{1}) / March / 31;
    // The candidates ascend, so the first hit is the nearest.
    for (const auto& c : candidates) {
        if (sys_days{c} >= sys_days{today}) {
            quarter_end = c;
            break;
        }
    }
    const std::int64_t days_left = (sys_days{quarter_end} - sys_days{today}).count();
    DeadlineStatus status;
    status.quarter_end_date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(quarter_end.year()),
                                          static_cast<unsigned>(quarter_end.month()),
                                          static_cast<unsigned>(quarter_end.day()));
    status.annahmeschluss_tage_vorher = s.annahmeschluss_tage_vorher;
    status.vorwarnung_tage_vorher = s.vorwarnung_tage_vorher;
    status.notfall_ausnahme_erlaubt = s.notfall_ausnahme_erlaubt;
    status.days_until_quarter_end = days_left;
    // On 29 March 2 days are left: a setting of 2 locks, a setting of 1 does not.
    status.locked = s.annahmeschluss_tage_vorher >= days_left;
    status.warning = s.vorwarnung_tage_vorher >= days_left;
    return status;
}

}  // namespace veltrano::api
