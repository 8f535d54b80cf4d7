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

namespace veltrano::api {

// POST /requests. Values are not checked while decoding; the table's value
// sets refuse a wrong direction, type or urgency when the request is stored.
struct CreateRequestBody {
    std::string partner_id;
    std::string direction;
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::string request_type;
    std::string urgency;  // absent: empty, stored as "normal"; null is refused
    std::optional<std::string> description;
    std::optional<std::int64_t> quantity;
    std::optional<std::string> frequency;
    std::optional<std::string> duration_from;
    std::optional<std::string> duration_to;
    std::optional<std::string> wound_type;
    std::optional<std::string> wound_location;
    std::optional<std::string> wound_size;
    std::optional<std::string> decubitus_grade;
    std::optional<std::string> verordnungsart;
    std::optional<std::string> heilmittel_leistungen;
    std::optional<std::string> batch_id;
    std::optional<std::string> patient_remote_ref;
    std::optional<std::string> catalog_item_id;
    std::optional<std::string> gewaehlte_variante;
    std::optional<std::string> grund;
    std::optional<std::string> transport_ziel;
    std::optional<std::string> transport_einrichtung;
    std::optional<std::string> transport_adresse;
    std::optional<std::string> transport_termin;
    std::optional<std::string> transport_regelmaessig;
    std::optional<bool> transport_rueckfahrt;
    std::optional<std::string> transport_art;
    std::optional<bool> transport_begleitperson;
    static constexpr std::string_view json_name = "CreateRequestBody";
    static constexpr auto json_fields() {
        using B = CreateRequestBody;
        return std::tuple{json::required("partner_id", &B::partner_id),
                          json::required("direction", &B::direction),
                          json::required("patient_first_name", &B::patient_first_name),
                          json::required("patient_last_name", &B::patient_last_name),
                          json::required("patient_dob", &B::patient_dob),
                          json::required("request_type", &B::request_type),
                          json::defaulted("urgency", &B::urgency, ""),
                          json::optional("description", &B::description),
                          json::optional("quantity", &B::quantity),
                          json::optional("frequency", &B::frequency),
                          json::optional("duration_from", &B::duration_from),
                          json::optional("duration_to", &B::duration_to),
                          json::optional("wound_type", &B::wound_type),
                          json::optional("wound_location", &B::wound_location),
                          json::optional("wound_size", &B::wound_size),
                          json::optional("decubitus_grade", &B::decubitus_grade),
                          json::optional("verordnungsart", &B::verordnungsart),
                          json::optional("heilmittel_leistungen", &B::heilmittel_leistungen),
                          json::optional("batch_id", &B::batch_id),
                          json::optional("patient_remote_ref", &B::patient_remote_ref),
                          json::optional("catalog_item_id", &B::catalog_item_id),
                          json::optional("gewaehlte_variante", &B::gewaehlte_variante),
                          json::optional("grund", &B::grund),
                          json::optional("transport_ziel", &B::transport_ziel),
                          json::optional("transport_einrichtung", &B::transport_einrichtung),
                          json::optional("transport_adresse", &B::transport_adresse),
                          json::optional("transport_termin", &B::transport_termin),
                          json::optional("transport_regelmaessig", &B::transport_regelmaessig),
                          json::optional("transport_rueckfahrt", &B::transport_rueckfahrt),
                          json::optional("transport_art", &B::transport_art),
                          json::optional("transport_begleitperson", &B::transport_begleitperson)};
    }
};

// PUT /requests/{id}/status
struct UpdateStatusBody {
    std::string status;
    std::optional<std::string> comment;
    static constexpr std::string_view json_name = "UpdateStatusBody";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &UpdateStatusBody::status),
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
    std::string file_hex;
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
    std::string file_hex;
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
struct AddCatalogItemRequest {
    std::string kategorie;
    std::optional<std::string> unterkategorie;
    std::string name;
    std::optional<std::string> wirkstoff;
    std::optional<std::string> darreichungsform;
    std::string varianten;
    static constexpr std::string_view json_name = "AddCatalogItemRequest";
    static constexpr auto json_fields() {
        using A = AddCatalogItemRequest;
        return std::tuple{json::required("kategorie", &A::kategorie), json::optional("unterkategorie", &A::unterkategorie),
                          json::required("name", &A::name),           json::optional("wirkstoff", &A::wirkstoff),
                          json::optional("darreichungsform", &A::darreichungsform),
                          json::required("varianten", &A::varianten)};
    }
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
struct CreateAutomationRequest {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::optional<std::string> patient_remote_ref;
    std::string partner_id;
    std::string name;
    std::string items_json;
    std::int64_t intervall_tage = 0;
    std::string sicherheitsmodus;
    static constexpr std::string_view json_name = "CreateAutomationRequest";
    static constexpr auto json_fields() {
        using C = CreateAutomationRequest;
        return std::tuple{json::required("patient_first_name", &C::patient_first_name),
                          json::required("patient_last_name", &C::patient_last_name),
                          json::required("patient_dob", &C::patient_dob),
                          json::optional("patient_remote_ref", &C::patient_remote_ref),
                          json::required("partner_id", &C::partner_id),
                          json::required("name", &C::name),
                          json::required("items_json", &C::items_json),
                          json::required("intervall_tage", &C::intervall_tage),
                          json::required("sicherheitsmodus", &C::sicherheitsmodus)};
    }
};

// PUT /automations/{id}/status
struct SetAutomationStatusRequest {
    std::string status;
    static constexpr std::string_view json_name = "SetAutomationStatusRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &SetAutomationStatusRequest::status)};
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
