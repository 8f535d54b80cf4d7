#pragma once
// Request bodies of the organisation routes: relay settings and the
// organisation's rules. Field order is the order of the array form and
// decides which missing key is named.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// PUT /settings/relay; absent, null or blank clears the override.
struct SetRelayConfigRequest {
    std::optional<std::string> url;
    static constexpr std::string_view json_name = "SetRelayConfigRequest";
    static constexpr auto json_fields() { return std::tuple{json::optional("url", &SetRelayConfigRequest::url)}; }
};

// PUT /archive-settings
struct SetArchiveSettingsRequest {
    std::int64_t archive_delay_hours = 0;
    static constexpr std::string_view json_name = "SetArchiveSettingsRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("archive_delay_hours", &SetArchiveSettingsRequest::archive_delay_hours)};
    }
};

// PUT /deadline-settings; the numbers are stored without a range check.
struct SetDeadlineSettingsRequest {
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;
    static constexpr std::string_view json_name = "SetDeadlineSettingsRequest";
    static constexpr auto json_fields() {
        using S = SetDeadlineSettingsRequest;
        return std::tuple{json::required("annahmeschluss_tage_vorher", &S::annahmeschluss_tage_vorher),
                          json::required("vorwarnung_tage_vorher", &S::vorwarnung_tage_vorher),
                          json::required("notfall_ausnahme_erlaubt", &S::notfall_ausnahme_erlaubt)};
    }
};

// PUT /annahmezeiten-regel; any JSON value, null included, is kept.
struct SetAnnahmezeitenRegelRequest {
    json::Value hinweise;
    static constexpr std::string_view json_name = "SetAnnahmezeitenRegelRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("hinweise", &SetAnnahmezeitenRegelRequest::hinweise)};
    }
};

// PUT /versichertenkarten-regel; the windows are any JSON value, the rule
// is checked by the route, the partner ids are not compared with partners.
struct SetVersichertenkartenRegelRequest {
    json::Value zeitfenster;
    fachdb::Quartalsregel quartalsregel;
    std::vector<std::string> partner_ids;
    static constexpr std::string_view json_name = "SetVersichertenkartenRegelRequest";
    static constexpr auto json_fields() {
        using S = SetVersichertenkartenRegelRequest;
        return std::tuple{json::required("zeitfenster", &S::zeitfenster),
                          json::required("quartalsregel", &S::quartalsregel).checked_by_route(),
                          json::defaulted("partner_ids", &S::partner_ids)};
    }
};

}  // namespace veltrano::api
