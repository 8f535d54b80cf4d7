#pragma once
// Reply shapes of the medication, medication plan and patient document
// routes. Shared references, patient ids and creators are never shown.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"

namespace veltrano::api {

struct MedicationView {
    std::string id;
    std::string name;
    std::optional<std::string> wirkstoff;
    std::optional<std::string> staerke;
    std::optional<std::string> darreichungsform;
    std::optional<std::string> dosierung;
    std::optional<std::string> hinweis;
    std::optional<std::string> pzn;
    std::string status;
    std::string created_at;
    std::string updated_at;
    static constexpr auto json_fields() {
        using V = MedicationView;
        return std::tuple{json::field("id", &V::id),
                          json::field("name", &V::name),
                          json::field("wirkstoff", &V::wirkstoff),
                          json::field("staerke", &V::staerke),
                          json::field("darreichungsform", &V::darreichungsform),
                          json::field("dosierung", &V::dosierung),
                          json::field("hinweis", &V::hinweis),
                          json::field("pzn", &V::pzn),
                          json::field("status", &V::status),
                          json::field("created_at", &V::created_at),
                          json::field("updated_at", &V::updated_at)};
    }
    static MedicationView of(fachdb::MedicationRow r) {
        return {std::move(r.id),        std::move(r.name),     std::move(r.wirkstoff), std::move(r.staerke),
                std::move(r.darreichungsform), std::move(r.dosierung), std::move(r.hinweis), std::move(r.pzn),
                std::move(r.status),    std::move(r.created_at), std::move(r.updated_at)};
    }
};

struct PatientDocumentView {
    std::string id;
    std::string kategorie;
    std::string file_name;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::optional<std::string> notiz;
    std::string uploaded_by;
    std::string uploaded_at;
    static constexpr auto json_fields() {
        using V = PatientDocumentView;
        return std::tuple{json::field("id", &V::id),
                          json::field("kategorie", &V::kategorie),
                          json::field("file_name", &V::file_name),
                          json::field("mime_type", &V::mime_type),
                          json::field("size_bytes", &V::size_bytes),
                          json::field("notiz", &V::notiz),
                          json::field("uploaded_by", &V::uploaded_by),
                          json::field("uploaded_at", &V::uploaded_at)};
    }
    static PatientDocumentView of(fachdb::PatientDocumentRow r) {
        return {std::move(r.id),    std::move(r.kategorie), std::move(r.file_name),   std::move(r.mime_type),
                r.size_bytes,       std::move(r.notiz),     std::move(r.uploaded_by), std::move(r.uploaded_at)};
    }
};

struct MedicationPlanVersionView {
    std::string id;
    std::int64_t version_number = 0;
    bool is_current = false;
    std::string file_name;
    std::string mime_type;
    std::string uploaded_by;
    std::string uploaded_at;
    static constexpr auto json_fields() {
        using V = MedicationPlanVersionView;
        return std::tuple{json::field("id", &V::id),
                          json::field("version_number", &V::version_number),
                          json::field("is_current", &V::is_current),
                          json::field("file_name", &V::file_name),
                          json::field("mime_type", &V::mime_type),
                          json::field("uploaded_by", &V::uploaded_by),
                          json::field("uploaded_at", &V::uploaded_at)};
    }
    static MedicationPlanVersionView of(fachdb::MedicationPlanRow r) {
        return {std::move(r.id),        r.version_number,        r.is_current,           std::move(r.file_name),
                std::move(r.mime_type), std::move(r.uploaded_by), std::move(r.uploaded_at)};
    }
};

// Keys in byte order.
struct MedicationSuggestionView {
    std::string name;
    std::optional<std::string> staerke;
    std::optional<std::string> wirkstoff;
    static constexpr auto json_fields() {
        using V = MedicationSuggestionView;
        return std::tuple{json::field("name", &V::name), json::field("staerke", &V::staerke),
                          json::field("wirkstoff", &V::wirkstoff)};
    }
};

struct LastOrderedReply {
    std::optional<std::string> last_ordered_at;
    static constexpr auto json_fields() {
        return std::tuple{json::field("last_ordered_at", &LastOrderedReply::last_ordered_at)};
    }
};

}  // namespace veltrano::api
