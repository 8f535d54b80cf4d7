#pragma once
// The built-in example rows of `catalog_items` (quelle "beispiel").
#include <cstddef>

#include "fachdb/store.hpp"

namespace veltrano::fachdb {

inline constexpr std::size_t kBuiltinCatalogRows = 73;

// Offers every built-in row with "INSERT OR IGNORE" under one created_at:
// rows whose id exists stay as they are (also when a user changed them), a
// deleted one comes back. One statement, so it is all or nothing.
FachResult<void> seed_builtin_catalog(db::Connection& conn);

}  // namespace veltrano::fachdb
