#pragma once
// The practice's quarterly reminder: once per calendar quarter (by the UTC
// date), one shared appointment "Versichertenkarten einlesen" per care-service
// partner and per weekday that the insurance-card rule gives a window, in
// the first week of the quarter, proposed to that partner. One run is one
// transaction: the appointments, their audit entries and envelopes and the
// note of the quarter commit together, so a crash or a failing note never
// makes the next run repeat the set. A single appointment that cannot be
// stored is left out. Takes the state lock itself; does nothing while the
// server is locked, on a care service's server, without a rule or with the
// rule "individuell".
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "keystore/state.hpp"

namespace veltrano::api {

// Date helpers of the job, on calendar dates.
std::chrono::year_month_day quarter_start(std::chrono::year_month_day d);
// The date itself from Monday to Friday, else the following Monday.
std::chrono::year_month_day next_working_day(std::chrono::year_month_day d);
// The Monday of the date's week.
std::chrono::year_month_day week_start(std::chrono::year_month_day d);
std::string date_to_string(std::chrono::year_month_day d);

// The Monday of the week in which a quarter's appointments fall, by the
// rule's `quartalsregel` ("ab_erstem_werktag", or any other as "erste_woche").
std::chrono::year_month_day insurance_card_base_day(std::chrono::year_month_day quarter_begin,
                                                    std::string_view quartalsregel);

// One run of the maintenance job; true when it created an appointment, so
// its envelopes wait for a relay run.
bool propose_insurance_card_appointments(SharedState& shared);

}  // namespace veltrano::api
