#pragma once
// The medication automations job: every active automation whose next run
// has come orders its items again, either at once as one batch to its
// practice ("vollautomatisch") or as a draft for a user to check
// ("freigabe_erforderlich"), and moves its next run on by its interval from
// now. Each automation's orders, envelopes, batch, draft and next run are
// written in one savepoint: an automation either counts as run with all of
// it or leaves nothing and stays due. Reports only in the log.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/orders_bodies.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

// Takes the state lock itself; does nothing while the server is locked or
// the domain schema cannot be brought up to date. The maintenance loop's
// form returns whether orders were committed, so that the loop can start the
// relay run for their envelopes; the form with the shared handle starts that
// run itself after releasing the lock.
bool run_medication_automations(SharedState& shared);
void run_medication_automations(const std::shared_ptr<SharedState>& shared);

// An `items_json` text: a JSON array of items, every one of them valid.
std::expected<std::vector<AutomationItem>, std::string> parse_automation_items(std::string_view text);

// A whole number: optional sign and digits only, within 64 bits.
std::optional<std::int64_t> whole_number(std::string_view text);

}  // namespace veltrano::api
