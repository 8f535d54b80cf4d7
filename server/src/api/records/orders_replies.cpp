/*
 * Turns stored order rows into their reply shapes; both request forms walk kRequestReplyFields, so
 * the shown columns and their keys are settled in that one table.
 */
#include "api/records/orders_replies.hpp"

namespace veltrano::api {

json::Value request_to_json(const fachdb::RequestRow& row) {
    json::Value::Object object;
    std::apply([&](const auto&... f) { (object.emplace(std::string(f.key), json::to_json_value(row.*(f.member))), ...); },
               kRequestReplyFields);
    return json::Value(std::move(object));
}

void write_request_object(std::string& out, const fachdb::RequestRow& row,
                          std::optional<std::int64_t> attachment_count) {
    // The index arrives as a type, because std::get needs it at compile time.
    write_request_members(out, attachment_count, [&](auto i) {
        json::write_json(out, row.*(std::get<decltype(i)::value>(kRequestReplyFields).member));
    });
}

CatalogItemJson catalog_item_to_json(const fachdb::CatalogItemRow& row) { return CatalogItemJson(row); }

StatusHistoryJson status_history_to_json(const fachdb::StatusHistoryRow& row) {
    // Filled by position: new_status comes before old_status and both share a type, so swapping
    // them would still compile.
    return StatusHistoryJson{row.changed_at, row.changed_by, row.comment, row.id, row.new_status, row.old_status};
}

}  // namespace veltrano::api
