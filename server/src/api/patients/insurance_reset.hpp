#pragma once
// The quarterly insurance reset of a practice: a proof of insurance counts
// for the calendar quarter (the organisation's, Europe/Berlin) in which it
// was confirmed. Every tick returns the confirmations from before the current
// quarter to "angefordert" and tells each patient's care service. No record
// of handled quarters is kept: once reset, a proof is no longer older than
// the cut-off, so restarts, extra ticks and a catch-up after login reset it
// once. An active emergency release stays and travels with the new status.
#include <chrono>
#include <string>

#include "core/util/time.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// Local midnight of the first day of the Berlin quarter that contains `t`,
// as UTC time text comparable with the stored confirmation times.
std::string insurance_quarter_cutoff(TimePoint t);

// Takes the state lock itself; does nothing while the server is locked, on
// a care service, or when the domain schema cannot be brought up to date.
// True when proofs were reset, so their envelopes wait for a relay run.
bool reset_quarterly_insurance_status(SharedState& shared);

}  // namespace veltrano::api
