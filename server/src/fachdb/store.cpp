#include "fachdb/store.hpp"

#include "core/util/time.hpp"

namespace veltrano::fachdb {

std::string now_text() { return rfc3339(now()); }

}  // namespace veltrano::fachdb
