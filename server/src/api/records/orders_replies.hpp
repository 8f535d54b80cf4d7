#pragma once
// Reply shapes of the order routes. A request is shown as one object of its
// row's columns in byte order of the key names, every key present (null
// where the column is), `patient_remote_ref` never; the list adds
// `attachment_count`, which sorts third. The key table below, made from the
// row's declaration, is the one description of that object: the direct
// writer and the JSON value are both made from it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/fields.hpp"
#include "core/json/writer.hpp"
#include "fachdb/automation_record.hpp"
#include "fachdb/order_catalog.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"

namespace veltrano::api {

namespace detail {
inline constexpr auto kRequestRowColumns = fachdb::RequestRow::columns();
inline constexpr std::array<std::string_view, 1> kRequestKeysNotShown{"patient_remote_ref"};
inline constexpr auto kCatalogItemColumns = fachdb::CatalogItemRow::columns();
inline constexpr std::array<std::string_view, 1> kCatalogItemColumnsNotShown{"hersteller"};
}  // namespace detail

// The request object's keys: every column of the row but the one not shown,
// in byte order.
inline constexpr auto kRequestReplyFields =
    json::reply_fields(json::in_byte_order<detail::kRequestRowColumns, detail::kRequestKeysNotShown>());

// Calls visit(key, value) for the request object's keys in wire order.
template <class Visit>
void visit_request_fields(const fachdb::RequestRow& r, Visit&& visit) {
    std::apply([&](const auto&... f) { (visit(f.key, r.*(f.member)), ...); }, kRequestReplyFields);
}

// The request object as a value, for replies that add keys of their own.
json::Value request_to_json(const fachdb::RequestRow& row);

// The request object written straight into `out`, each key's value by
// `write_value(std::integral_constant<std::size_t, I>)` for the key at I of
// kRequestReplyFields; with a count, the list item's `attachment_count` in
// its sorted place. One description for a row read into its record and for
// a row written from where the store holds it.
template <class WriteValue>
void write_request_members(std::string& out, std::optional<std::int64_t> attachment_count, WriteValue&& write_value) {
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
    auto key = [&](std::string_view k) {
        if (!first) out.push_back(',');
        first = false;
        json::write_key(out, k);
    };
    auto count = [&] {
        key(kCountKey);
        json::write_i64(out, *attachment_count);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == kCountAt && attachment_count ? count() : void(), key(std::get<I>(kRequestReplyFields).key),
          write_value(std::integral_constant<std::size_t, I>{})),
         ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(kRequestReplyFields)>>{});
    if (kCountAt == std::tuple_size_v<decltype(kRequestReplyFields)> && attachment_count) count();
    out.push_back('}');
}

// The same from a row read into its record.
void write_request_object(std::string& out, const fachdb::RequestRow& row,
                          std::optional<std::int64_t> attachment_count = std::nullopt);

// The catalog item object: 10 keys in byte order, `hersteller` left out,
// the two JSON array texts passed on as texts.
struct CatalogItemJson : fachdb::CatalogItemRow {
    explicit CatalogItemJson(fachdb::CatalogItemRow r) : fachdb::CatalogItemRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::reply_fields(json::in_byte_order<detail::kCatalogItemColumns, detail::kCatalogItemColumnsNotShown>());
    }
};
CatalogItemJson catalog_item_to_json(const fachdb::CatalogItemRow& row);

// One status change, keys in byte order, without the request id.
struct StatusHistoryJson {
    std::string changed_at;
    std::string changed_by;
    std::optional<std::string> comment;
    std::string id;
    fachdb::RequestStatus new_status;
    fachdb::RequestStatus old_status;
    static constexpr auto json_fields() {
        using S = StatusHistoryJson;
        return std::tuple{json::field("changed_at", &S::changed_at), json::field("changed_by", &S::changed_by),
                          json::field("comment", &S::comment),       json::field("id", &S::id),
                          json::field("new_status", &S::new_status), json::field("old_status", &S::old_status)};
    }
};
StatusHistoryJson status_history_to_json(const fachdb::StatusHistoryRow& row);

// One stored file of a request, without its request id and content.
struct AttachmentJson {
    std::string id;
    std::string file_name;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string uploaded_by;
    std::string uploaded_at;
    static constexpr auto json_fields() {
        using A = AttachmentJson;
        return std::tuple{json::field("id", &A::id),           json::field("file_name", &A::file_name),
                          json::field("mime_type", &A::mime_type), json::field("size_bytes", &A::size_bytes),
                          json::field("uploaded_by", &A::uploaded_by), json::field("uploaded_at", &A::uploaded_at)};
    }
    static AttachmentJson of(fachdb::RequestAttachmentRow r) {
        return {std::move(r.id), std::move(r.file_name), std::move(r.mime_type), r.size_bytes, std::move(r.uploaded_by),
                std::move(r.uploaded_at)};
    }
};

// One draft, in this key order; the content is the stored text as a string.
struct DraftJson : fachdb::DraftRow {
    explicit DraftJson(fachdb::DraftRow d) : fachdb::DraftRow(std::move(d)) {}
    static constexpr auto json_fields() { return fachdb::DraftRow::columns(); }
};

// An item ordered for a patient before, with the variant that order chose.
struct OrderedCatalogItemJson : fachdb::OrderedCatalogItem {
    explicit OrderedCatalogItemJson(fachdb::OrderedCatalogItem o) : fachdb::OrderedCatalogItem(std::move(o)) {}
    static constexpr auto json_fields() { return fachdb::OrderedCatalogItem::columns(); }
};

// One of the items ordered most often.
struct TopCatalogItemJson {
    std::int64_t anzahl = 0;
    std::string catalog_item_id;
    static constexpr auto json_fields() {
        return std::tuple{json::field("anzahl", &TopCatalogItemJson::anzahl),
                          json::field("catalog_item_id", &TopCatalogItemJson::catalog_item_id)};
    }
};

namespace detail {
inline constexpr auto kAutomationColumns = fachdb::MedicationAutomationRow::columns();
inline constexpr std::array<std::string_view, 1> kAutomationColumnsNotShown{"patient_remote_ref"};
}  // namespace detail

// One automation: every column but the patient's reference; the item list is
// the stored text as a string.
struct AutomationJson : fachdb::MedicationAutomationRow {
    explicit AutomationJson(fachdb::MedicationAutomationRow r) : fachdb::MedicationAutomationRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::reply_fields(json::without<detail::kAutomationColumns, detail::kAutomationColumnsNotShown>());
    }
};

// {"id": ...}
struct IdReply {
    std::string id;
    static constexpr auto json_fields() { return std::tuple{json::field("id", &IdReply::id)}; }
};

}  // namespace veltrano::api
