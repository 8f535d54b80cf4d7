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
    // The list's own key goes where it sorts among the row's.
    static constexpr std::string_view kCountKey = "attachment_count";
    static constexpr std::size_t kCountAt = std::apply(
        [](const auto&... f) {
            std::size_t at = 0;
            ((at += f.key < kCountKey ? 1 : 0), ...);
            return at;
        },
        kRequestReplyFields);
    out.push_back('{');
    bool first = true;
    auto write = [&](std::string_view key, const auto& value) {
        if (!first) out.push_back(',');
        first = false;
        json::write_key(out, key);
        json::write_json(out, value);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == kCountAt && attachment_count ? write(kCountKey, *attachment_count) : void(),
          write(std::get<I>(kRequestReplyFields).key, row.*(std::get<I>(kRequestReplyFields).member))),
         ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(kRequestReplyFields)>>{});
    if (kCountAt == std::tuple_size_v<decltype(kRequestReplyFields)> && attachment_count)
        write(kCountKey, *attachment_count);
    out.push_back('}');
}

CatalogItemJson catalog_item_to_json(const fachdb::CatalogItemRow& row) { return CatalogItemJson(row); }

StatusHistoryJson status_history_to_json(const fachdb::StatusHistoryRow& row) {
    return StatusHistoryJson{row.changed_at, row.changed_by, row.comment, row.id, row.new_status, row.old_status};
}

}  // namespace veltrano::api
