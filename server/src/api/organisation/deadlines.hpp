#pragma once
// A practice's order deadline on one day: the coming quarter end, the days
// left to it, and whether intake is closed (`locked`) or about to close
// (`warning`). Order creation refuses a new order to a practice while its
// announced deadline is locked; the deadline routes show the same status.
// "Today" is the organisation's calendar day (Europe/Berlin).
#include <chrono>
#include <cstdint>

#include "api/records/organisation_replies.hpp"

namespace veltrano::api {

struct DeadlineSettings {
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;
};

// The quarter end is the first of 31 March, 30 June, 30 September and
// 31 December that is not before `today` (on that day itself 0 days are
// left). Both comparisons include equality; a negative setting never
// locks or warns. Reads nothing and cannot fail.
DeadlineStatus compute_deadline_status(const DeadlineSettings& settings, std::chrono::year_month_day today);

}  // namespace veltrano::api
