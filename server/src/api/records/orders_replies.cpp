#include "api/records/orders_replies.hpp"

namespace veltrano::api {

json::Value request_to_json(const fachdb::RequestRow& row) {
    json::Value::Object object;
    visit_request_fields(row, [&](std::string_view key, const auto& value) {
        object.emplace(std::string(key), json::to_json_value(value));
    });
    return json::Value(std::move(object));
}

void write_request_object(std::string& out, const fachdb::RequestRow& row,
                          std::optional<std::int64_t> attachment_count) {
    out.push_back('{');
    bool first = true;
    visit_request_fields(row, [&](std::string_view key, const auto& value) {
        if (!first) out.push_back(',');
        first = false;
        json::write_string(out, key);
        out.push_back(':');
        json::write_json(out, value);
        if (attachment_count && key == "archived_at") {
            out += ",\"attachment_count\":";
            json::write_i64(out, *attachment_count);
        }
    });
    out.push_back('}');
}

CatalogItemJson catalog_item_to_json(const fachdb::CatalogItemRow& row) {
    return CatalogItemJson{row.darreichungsform, row.handelsnamen,   row.id,        row.ist_organisationsspezifisch,
                           row.kategorie,        row.name,           row.quelle,    row.unterkategorie,
                           row.varianten,        row.wirkstoff};
}

StatusHistoryJson status_history_to_json(const fachdb::StatusHistoryRow& row) {
    return StatusHistoryJson{row.changed_at, row.changed_by, row.comment, row.id, row.new_status, row.old_status};
}

}  // namespace veltrano::api
