#pragma once
// The reply to a save made from a version that is no longer the stored one
// (409): the error text for people, and for the page what happened, the
// version now stored and who made it. Keys in byte order, as every
// assembled error object.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/util/value_set.hpp"

namespace veltrano::api {

inline constexpr std::array<std::string_view, 2> kVersionConflictWords{"changed", "deleted"};
inline constexpr ValueSet kVersionConflicts{"VersionConflict", kVersionConflictWords};

struct VersionConflictReply {
    std::optional<std::string> changed_by;          // a colleague (api::colleague_name) or a partner by name; none when unknown
    Word<kVersionConflicts> conflict;
    std::optional<std::string> current_updated_at;  // none for a deleted record
    std::string error;
    static constexpr auto json_fields() {
        using R = VersionConflictReply;
        return std::tuple{json::field("changed_by", &R::changed_by), json::field("conflict", &R::conflict),
                          json::field("current_updated_at", &R::current_updated_at),
                          json::field("error", &R::error)};
    }
};

}  // namespace veltrano::api
