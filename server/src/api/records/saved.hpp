#pragma once
// The reply of a save that answers no record of its own: that it went
// through, and the version (`updated_at`) the saved record has now, which
// the page sends with its next save of the record. `updated_at` is null
// when the route's record is not stored (an unknown id the route accepts).
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace veltrano::api {

struct SavedReply {
    bool ok = true;
    std::optional<std::string> updated_at;
    static constexpr auto json_fields() {
        return std::tuple{json::field("ok", &SavedReply::ok), json::field("updated_at", &SavedReply::updated_at)};
    }
};

}  // namespace veltrano::api
