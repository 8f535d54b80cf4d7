#pragma once
// Query records of the list and search routes. A key given with an empty
// value is present (an empty text; an integer field fails on it); limits
// that arrive absent are bounded by their routes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/patient_record.hpp"
#include "fachdb/requests.hpp"

namespace veltrano::api {

// GET /requests
struct RequestListQuery {
    std::optional<std::string> direction;
    std::optional<std::string> status;
    static constexpr auto json_fields() {
        return std::tuple{json::optional("direction", &RequestListQuery::direction),
                          json::optional("status", &RequestListQuery::status)};
    }
};

// GET /requests/archive: the archive's criteria, then the page.
struct RequestArchiveQuery : fachdb::RequestArchiveCriteria {
    std::optional<std::string> cursor_created_at;
    std::optional<std::string> cursor_id;
    std::optional<std::int64_t> limit;
    static constexpr auto json_fields() {
        using Q = RequestArchiveQuery;
        return std::tuple_cat(fachdb::RequestArchiveCriteria::fields(),
                              std::tuple{json::optional("cursor_created_at", &Q::cursor_created_at),
                                         json::optional("cursor_id", &Q::cursor_id),
                                         json::optional("limit", &Q::limit)});
    }
};

// Position of the field with exactly this key, or 10 for a key to ignore.
inline std::size_t match_request_archive_query_field(std::string_view key) {
    return json::match_field(json::record_spec<RequestArchiveQuery>(), key);
}

// GET /stats/period, GET /kalender/termine
struct DateRangeQuery {
    std::string von;
    std::string bis;
    static constexpr auto json_fields() {
        return std::tuple{json::required("von", &DateRangeQuery::von), json::required("bis", &DateRangeQuery::bis)};
    }
};

// GET /hausbesuche, GET /kommunikation/threads, GET /patients-all
struct PartnerFilterQuery {
    std::optional<std::string> partner_id;
    static constexpr auto json_fields() {
        return std::tuple{json::optional("partner_id", &PartnerFilterQuery::partner_id)};
    }
};

// GET /medications/vorschlaege
struct SuggestionQuery {
    std::string q;
    static constexpr auto json_fields() { return std::tuple{json::defaulted("q", &SuggestionQuery::q, "")}; }
};

// GET /search
struct SearchQuery {
    std::string q;
    static constexpr auto json_fields() { return std::tuple{json::required("q", &SearchQuery::q)}; }
};

// GET /patients-in-wg
struct WgFilterQuery {
    std::string wg_id;
    static constexpr auto json_fields() { return std::tuple{json::required("wg_id", &WgFilterQuery::wg_id)}; }
};

// GET /patients/export, /patients/history, /patients/responsibility, /catalog/patient
struct PatientKeyQuery : fachdb::PatientKey {
    static constexpr auto json_fields() { return fachdb::PatientKey::fields(); }
};

// GET /patients/medication-recently-ordered
struct RecentlyOrderedQuery {
    std::string first_name;
    std::string last_name;
    std::string dob;
    std::string catalog_item_id;
    static constexpr auto json_fields() {
        return std::tuple{json::required("first_name", &RecentlyOrderedQuery::first_name),
                          json::required("last_name", &RecentlyOrderedQuery::last_name),
                          json::required("dob", &RecentlyOrderedQuery::dob),
                          json::required("catalog_item_id", &RecentlyOrderedQuery::catalog_item_id)};
    }
};

// GET /patients/retention-review
struct RetentionQuery {
    std::int64_t cutoff_days = 3650;
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("cutoff_days", &RetentionQuery::cutoff_days, std::int64_t{3650})};
    }
};

// GET /catalog/praxisfavoriten, GET /catalog/zuletzt
struct LimitQuery {
    std::optional<std::int64_t> limit;
    static constexpr auto json_fields() { return std::tuple{json::optional("limit", &LimitQuery::limit)}; }
};

// GET /audit-log
struct AuditLogQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::string> target_id;
    static constexpr auto json_fields() {
        return std::tuple{json::optional("limit", &AuditLogQuery::limit),
                          json::optional("target_id", &AuditLogQuery::target_id)};
    }
};

}  // namespace veltrano::api
