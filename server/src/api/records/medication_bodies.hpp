#pragma once
// Request bodies of the medication, medication plan and patient document
// routes. Field order is the order of the array form; optional fields after
// the last required one may be left off at its end.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/medication_record.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// POST /patients/{id}/documents
struct UploadPatientDocumentRequest {
    fachdb::DokumentKategorie kategorie;
    std::string file_name;
    json::TextInBody file_hex;
    std::optional<std::string> notiz;
    static constexpr std::string_view json_name = "UploadPatientDocumentRequest";
    static constexpr auto json_fields() {
        using B = UploadPatientDocumentRequest;
        return std::tuple{json::required("kategorie", &B::kategorie).checked_by_route(), json::required("file_name", &B::file_name),
                          json::required("file_hex", &B::file_hex), json::optional("notiz", &B::notiz)};
    }
};

// POST /patients/{id}/medication-plan
struct UploadMedicationPlanRequest {
    std::string file_name;
    json::TextInBody file_hex;
    static constexpr std::string_view json_name = "UploadMedicationPlanRequest";
    static constexpr auto json_fields() {
        using B = UploadMedicationPlanRequest;
        return std::tuple{json::required("file_name", &B::file_name), json::required("file_hex", &B::file_hex)};
    }
};

// POST /patients/{id}/medications: the shared reference (none: a new
// medication), then the medication's content.
struct UpsertPatientMedicationRequest : fachdb::MedicationContent {
    std::optional<std::string> remote_ref;
    static constexpr std::string_view json_name = "UpsertPatientMedicationRequest";
    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::optional("remote_ref", &UpsertPatientMedicationRequest::remote_ref)},
                              fachdb::MedicationContent::fields());
    }
};

// PUT /medications/{id}/status. Any text decodes; the route checks the value.
struct SetPatientMedicationStatusRequest {
    fachdb::MedicationStatus status;
    static constexpr std::string_view json_name = "SetPatientMedicationStatusRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &SetPatientMedicationStatusRequest::status).checked_by_route()};
    }
};

}  // namespace veltrano::api
