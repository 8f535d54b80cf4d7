#pragma once
// Reply records of the organisation routes: relay settings, archive delay,
// order deadlines, request limits, acceptance times and the insurance-card
// rule. Each is written with its keys in the order declared here; absent
// optional values are written as null. A rule that was never saved is
// answered with the JSON literal null instead of a record.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// PUT /settings/relay: `ok` is always true.
struct RelayConfigSetReply {
    bool ok = true;
    std::optional<std::string> url;
    static constexpr auto json_fields() {
        return std::tuple{json::field("ok", &RelayConfigSetReply::ok), json::field("url", &RelayConfigSetReply::url)};
    }
};

// GET /archive-settings: the delay in effect, and the stored setting's
// version (none while the default is in effect).
struct ArchiveSettingsReply {
    std::int64_t archive_delay_hours = 0;
    std::optional<std::string> updated_at;
    static constexpr auto json_fields() {
        return std::tuple{json::field("archive_delay_hours", &ArchiveSettingsReply::archive_delay_hours),
                          json::field("updated_at", &ArchiveSettingsReply::updated_at)};
    }
};

// A deadline's state on one day; see compute_deadline_status.
struct DeadlineStatus {
    std::string quarter_end_date;
    std::int64_t annahmeschluss_tage_vorher = 0;
    std::int64_t vorwarnung_tage_vorher = 0;
    bool notfall_ausnahme_erlaubt = false;
    std::int64_t days_until_quarter_end = 0;
    bool locked = false;
    bool warning = false;
    static constexpr auto json_fields() {
        using S = DeadlineStatus;
        return std::tuple{json::field("quarter_end_date", &S::quarter_end_date),
                          json::field("annahmeschluss_tage_vorher", &S::annahmeschluss_tage_vorher),
                          json::field("vorwarnung_tage_vorher", &S::vorwarnung_tage_vorher),
                          json::field("notfall_ausnahme_erlaubt", &S::notfall_ausnahme_erlaubt),
                          json::field("days_until_quarter_end", &S::days_until_quarter_end),
                          json::field("locked", &S::locked),
                          json::field("warning", &S::warning)};
    }
};

// GET /deadline-settings: the own deadline's state and the stored setting's version.
struct DeadlineSettingsView : DeadlineStatus {
    std::string updated_at;
    static constexpr auto json_fields() {
        return std::tuple_cat(DeadlineStatus::json_fields(),
                              std::tuple{json::field("updated_at", &DeadlineSettingsView::updated_at)});
    }
};

// One element of GET /partner-deadline-settings: one flat object, the
// partner's two keys first, then the seven of DeadlineStatus.
struct PartnerDeadlineStatus : DeadlineStatus {
    std::string partner_id;
    std::string partner_name;  // empty when no partner has the id
    static constexpr auto json_fields() {
        using S = PartnerDeadlineStatus;
        return std::tuple_cat(
            std::tuple{json::field("partner_id", &S::partner_id), json::field("partner_name", &S::partner_name)},
            DeadlineStatus::json_fields());
    }
};

// One element of GET /partner-request-limits.
struct PartnerRequestLimitView {
    std::string partner_id;
    std::string partner_name;  // empty when no partner has the id
    std::optional<std::int64_t> max_open_requests;
    std::string updated_at;
    static constexpr auto json_fields() {
        using S = PartnerRequestLimitView;
        return std::tuple{json::field("partner_id", &S::partner_id), json::field("partner_name", &S::partner_name),
                          json::field("max_open_requests", &S::max_open_requests),
                          json::field("updated_at", &S::updated_at)};
    }
};

// GET /annahmezeiten-regel
struct AnnahmezeitenRegelView {
    json::Value hinweise;
    std::string updated_at;
    static constexpr auto json_fields() {
        return std::tuple{json::field("hinweise", &AnnahmezeitenRegelView::hinweise),
                          json::field("updated_at", &AnnahmezeitenRegelView::updated_at)};
    }
};

// One element of GET /partner-annahmezeiten.
struct PartnerAnnahmezeitenView {
    json::Value hinweise;
    std::string partner_id;
    static constexpr auto json_fields() {
        return std::tuple{json::field("hinweise", &PartnerAnnahmezeitenView::hinweise),
                          json::field("partner_id", &PartnerAnnahmezeitenView::partner_id)};
    }
};

// GET /versichertenkarten-regel
struct VersichertenkartenRegelView {
    json::Value zeitfenster;
    fachdb::Quartalsregel quartalsregel;
    std::vector<std::string> partner_ids;
    std::string updated_at;
    static constexpr auto json_fields() {
        using S = VersichertenkartenRegelView;
        return std::tuple{json::field("zeitfenster", &S::zeitfenster), json::field("quartalsregel", &S::quartalsregel),
                          json::field("partner_ids", &S::partner_ids), json::field("updated_at", &S::updated_at)};
    }
};

}  // namespace veltrano::api
