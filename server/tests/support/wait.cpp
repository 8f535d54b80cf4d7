/*
 * Defines the start limit from a millisecond count fixed at compile time.
 */
#include "support/wait.hpp"

namespace veltrano::testing {

const std::chrono::milliseconds kStartLimit{VELTRANO_TEST_START_LIMIT_MS};

}  // namespace veltrano::testing
