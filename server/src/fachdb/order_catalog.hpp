#pragma once
// Composing orders: shared drafts of collective orders, the catalog (built-in
// example rows and the organisation's own), each employee's favourites, and
// the reads over `requests` that tell which catalog items were ordered before.
// Draft contents are stored and returned as given, never parsed here. Caller
// holds the server's one lock and has run ensure_fachdb_schema.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/catalog_record.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

struct DraftRow {
    std::string id;
    std::string partner_id;
    std::string content_json;
    std::string created_by;
    std::string created_at;
    std::string updated_at;

    // The columns read back; the reply is made from them too.
    static constexpr auto columns() {
        using D = DraftRow;
        return std::tuple{json::field("id", &D::id),
                          json::field("partner_id", &D::partner_id),
                          json::field("content_json", &D::content_json),
                          json::field("created_by", &D::created_by),
                          json::field("created_at", &D::created_at),
                          json::field("updated_at", &D::updated_at)};
    }
};

// An item as it was ordered for a patient: with the variant the order
// chose, or none where it recorded none.
struct OrderedCatalogItem {
    std::string catalog_item_id;
    std::optional<std::string> gewaehlte_variante;

    static constexpr auto columns() {
        using O = OrderedCatalogItem;
        return std::tuple{json::field("catalog_item_id", &O::catalog_item_id),
                          json::field("gewaehlte_variante", &O::gewaehlte_variante)};
    }
};

struct CatalogItemOrderCount {
    std::string catalog_item_id;
    std::int64_t count = 0;
};

// Newest `updated_at` first, every user's.
FachResult<std::vector<DraftRow>> list_drafts(db::Connection& conn);
// With an id that names a draft: replaces partner and content, keeps the
// creator. Otherwise a new draft with a fresh id. Answers the draft's id.
FachResult<std::string> save_draft(db::Connection& conn, const std::optional<std::string>& id,
                                   const std::string& partner_id, const std::string& content_json,
                                   const std::string& created_by);
// The number of drafts deleted (0 or 1).
FachResult<std::int64_t> delete_draft(db::Connection& conn, const std::string& id);

// By kategorie, then name, byte order.
FachResult<std::vector<CatalogItemRow>> list_catalog_items(db::Connection& conn);
FachResult<std::optional<CatalogItemRow>> get_catalog_item(db::Connection& conn, const std::string& id);
// The organisation's own item ("manuell"); answers its fresh id.
FachResult<std::string> add_catalog_item(db::Connection& conn, const CatalogItemContent& item);

// An existing pair stays as it is; an unknown item fails on the foreign key.
FachResult<void> add_employee_favorite(db::Connection& conn, const std::string& employee_email,
                                       const std::string& catalog_item_id);
// The number of favourites removed (0 or 1).
FachResult<std::int64_t> remove_employee_favorite(db::Connection& conn, const std::string& employee_email,
                                                  const std::string& catalog_item_id);
// Newest first.
FachResult<std::vector<std::string>> list_employee_favorites(db::Connection& conn, const std::string& employee_email);

// Each item and variant ordered for the patient key (compared as stored,
// every direction and status) once, the one ordered last first.
FachResult<std::vector<OrderedCatalogItem>> list_catalog_items_ordered_for_patient(db::Connection& conn,
                                                                                  const std::string& first_name,
                                                                                  const std::string& last_name,
                                                                                  const std::string& dob);
// The newest order of the item for the patient within the last `window_days` days.
FachResult<std::optional<std::string>> last_catalog_order_date(db::Connection& conn, const std::string& first_name,
                                                               const std::string& last_name, const std::string& dob,
                                                               const std::string& catalog_item_id,
                                                               std::int64_t window_days);
// At most n distinct items of the user's newest 3 × n requests, newest first;
// 0 gives none, a negative n the newest item alone.
FachResult<std::vector<std::string>> list_recent_catalog_items_by_user(db::Connection& conn,
                                                                       const std::string& email, std::int64_t n);
// The n items ordered most often.
FachResult<std::vector<CatalogItemOrderCount>> list_top_catalog_items(db::Connection& conn, std::int64_t n);

}  // namespace veltrano::fachdb
