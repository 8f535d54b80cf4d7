#pragma once
// The automatic archiving job: one pass marks the finished requests whose
// last change lies the archive delay in the past as archived. Run by the
// maintenance loop and by POST /archive-now; reports only in the log.
#include "keystore/state.hpp"

namespace veltrano::api {

// Takes the state lock itself; does nothing while the server is locked or
// when the domain schema cannot be brought up to date.
void run_auto_archive(SharedState& shared);

}  // namespace veltrano::api
