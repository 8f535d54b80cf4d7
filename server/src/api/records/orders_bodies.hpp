#pragma once
// Request bodies of the order routes. Field order is the order of the array
// form and decides which missing key is named.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "fachdb/automation_record.hpp"
#include "fachdb/catalog_record.hpp"
#include "fachdb/request_record.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// POST /requests: the order's content and the ordering side's links, as
// fachdb/request_record.hpp declares them. A direction, type or urgency
// outside its value set is refused before the route runs.
struct CreateRequestBody : fachdb::RequestContent, fachdb::RequestLinks {
    std::string partner_id;
    fachdb::RequestDirection direction;
    static constexpr std::string_view json_name = "CreateRequestBody";
    static constexpr auto json_fields() {
        using B = CreateRequestBody;
        using C = fachdb::RequestContent;
        return std::tuple_cat(
            std::tuple{json::required("partner_id", &B::partner_id),
                       json::required("direction", &B::direction)},
            C::first(), C::prescription(), C::batch(), fachdb::RequestLinks::fields(), C::reason(), C::rest());
    }
};

// PUT /requests/{id}/status
struct UpdateStatusBody {
    fachdb::RequestStatus status;
    std::optional<std::string> comment;
    static constexpr std::string_view json_name = "UpdateStatusBody";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &UpdateStatusBody::status).checked_by_route(),
                          json::optional("comment", &UpdateStatusBody::comment)};
    }
};

// POST /requests/batch-note; null is refused, an empty note is stored.
struct SetBatchNoteBody {
    std::string batch_id;
    std::string general_note;
    static constexpr std::string_view json_name = "SetBatchNoteBody";
    static constexpr auto json_fields() {
        return std::tuple{json::required("batch_id", &SetBatchNoteBody::batch_id),
                          json::required("general_note", &SetBatchNoteBody::general_note)};
    }
};

// POST /requests/rezept-dokument; an empty id list is refused by the route.
struct UploadRezeptDokumentRequest {
    std::string file_name;
    json::TextInBody file_hex;
    std::vector<std::string> request_ids;
    static constexpr std::string_view json_name = "UploadRezeptDokumentRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("file_name", &UploadRezeptDokumentRequest::file_name),
                          json::required("file_hex", &UploadRezeptDokumentRequest::file_hex),
                          json::required("request_ids", &UploadRezeptDokumentRequest::request_ids)};
    }
};

// POST /requests/{id}/attachments
struct UploadAttachmentRequest {
    std::string file_name;
    json::TextInBody file_hex;
    static constexpr std::string_view json_name = "UploadAttachmentRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("file_name", &UploadAttachmentRequest::file_name),
                          json::required("file_hex", &UploadAttachmentRequest::file_hex)};
    }
};

// POST /drafts; an absent or null id saves a new draft. The content is a
// text and is stored as it comes.
struct UpsertDraftRequest {
    std::optional<std::string> id;
    std::string partner_id;
    std::string content_json;
    static constexpr std::string_view json_name = "UpsertDraftRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("id", &UpsertDraftRequest::id),
                          json::required("partner_id", &UpsertDraftRequest::partner_id),
                          json::required("content_json", &UpsertDraftRequest::content_json)};
    }
};

// POST /catalog; nothing is checked beyond the decoding.
struct AddCatalogItemRequest : fachdb::CatalogItemContent {
    static constexpr std::string_view json_name = "AddCatalogItemRequest";
    static constexpr auto json_fields() { return fachdb::CatalogItemContent::fields(); }
};

// POST /me/favoriten
struct FavoriteRequest {
    std::string catalog_item_id;
    static constexpr std::string_view json_name = "FavoriteRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("catalog_item_id", &FavoriteRequest::catalog_item_id)};
    }
};

// POST /automations; the mode and interval are checked by the route, the
// item list only by the automation run.
struct CreateAutomationRequest : fachdb::AutomationContent {
    static constexpr std::string_view json_name = "CreateAutomationRequest";
    static constexpr auto json_fields() { return fachdb::AutomationContent::fields(); }
};

// PUT /automations/{id}/status
struct SetAutomationStatusRequest {
    fachdb::AutomationStatus status;
    static constexpr std::string_view json_name = "SetAutomationStatusRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &SetAutomationStatusRequest::status).checked_by_route()};
    }
};

// One element of an automation's item list. `menge` is a text; only a whole
// number in it becomes the order's quantity.
struct AutomationItem {
    std::string art;
    std::string beschreibung;
    std::optional<std::string> menge;
    std::optional<std::string> catalog_item_id;
    std::optional<std::string> gewaehlte_variante;
    std::optional<std::string> grund;
    std::optional<std::string> notiz;
    static constexpr std::string_view json_name = "AutomationItem";
    static constexpr auto json_fields() {
        using A = AutomationItem;
        return std::tuple{json::required("art", &A::art),
                          json::required("beschreibung", &A::beschreibung),
                          json::optional("menge", &A::menge),
                          json::optional("catalogItemId", &A::catalog_item_id),
                          json::optional("gewaehlteVariante", &A::gewaehlte_variante),
                          json::optional("grund", &A::grund),
                          json::optional("notiz", &A::notiz)};
    }
};

}  // namespace veltrano::api
