#pragma once
// A test's cost, written directly above its TEST or TEST_F:
//
//     TEST_COST(118, HOLDS_CORE);
//     TEST_F(RelayExchange, KilledWhileApplyingRecordsEveryMessageOnce) {
//
// about its seconds on two cores and, with HOLDS_CORE, that it keeps a core
// busy throughout (it holds one of the `cores` that scripts/test.sh hands to
// ctest). ctest reads these lines when it starts (server/tests/test_costs.cmake)
// and runs the costliest first, so that a clean clone, which has no timings
// of its own yet, leaves none of them running alone at the end. Standing
// beside its test, a cost moves and is renamed with it.
#define TEST_COST(seconds, ...) static_assert((seconds) > 0, "a test's cost is about its seconds")
