#pragma once
// A record and a value set that kernhalle_ts_types does not list, planted for
// the test api_types_complete_names_missing: its completeness check must name
// both. Never compiled.
#include <array>
#include <string_view>
#include <tuple>

#include "core/util/value_set.hpp"

namespace veltrano::api {

struct UnlistedReply {
    static constexpr auto json_fields() { return std::tuple{}; }
};

inline constexpr std::array<std::string_view, 2> kUnlistedWords{"eins", "zwei"};
inline constexpr ValueSet kUnlisted{"UnlistedWord", kUnlistedWords};

}  // namespace veltrano::api
