#pragma once
// Reply shapes of the medication, medication plan and patient document
// routes. Shared references, patient ids and creators are never shown.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/fields.hpp"
#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"

namespace veltrano::api {

namespace detail {
inline constexpr auto kMedicationColumns = fachdb::MedicationRow::columns();
inline constexpr std::array<std::string_view, 3> kMedicationColumnsNotShown{"remote_ref", "patient_id", "created_by"};
inline constexpr auto kMedicationPlanColumns = fachdb::MedicationPlanRow::columns();
inline constexpr std::array<std::string_view, 2> kMedicationPlanColumnsNotShown{"remote_ref", "patient_id"};
inline constexpr auto kPatientDocumentColumns = fachdb::PatientDocumentRow::columns();
inline constexpr std::array<std::string_view, 2> kPatientDocumentColumnsNotShown{"remote_ref", "patient_id"};
}  // namespace detail

// A medication: every column but the three never shown.
struct MedicationView : fachdb::MedicationRow {
    explicit MedicationView(fachdb::MedicationRow r) : fachdb::MedicationRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::reply_fields(json::without<detail::kMedicationColumns, detail::kMedicationColumnsNotShown>());
    }
    static MedicationView of(fachdb::MedicationRow r) { return MedicationView(std::move(r)); }
};

// A document: every column but the two never shown.
struct PatientDocumentView : fachdb::PatientDocumentRow {
    explicit PatientDocumentView(fachdb::PatientDocumentRow r) : fachdb::PatientDocumentRow(std::move(r)) {}
    static constexpr auto json_fields() {
        return json::without<detail::kPatientDocumentColumns, detail::kPatientDocumentColumnsNotShown>();
    }
    static PatientDocumentView of(fachdb::PatientDocumentRow r) { return PatientDocumentView(std::move(r)); }
};

// A plan version: every column but the two never shown, and its version,
// which a new upload names: a stored version never changes, so that is
// its upload time.
struct MedicationPlanVersionView : fachdb::MedicationPlanRow {
    std::string updated_at;
    explicit MedicationPlanVersionView(fachdb::MedicationPlanRow r)
        : fachdb::MedicationPlanRow(std::move(r)), updated_at(uploaded_at) {}
    static constexpr auto json_fields() {
        return std::tuple_cat(json::without<detail::kMedicationPlanColumns, detail::kMedicationPlanColumnsNotShown>(),
                              std::tuple{json::field("updated_at", &MedicationPlanVersionView::updated_at)});
    }
    static MedicationPlanVersionView of(fachdb::MedicationPlanRow r) { return MedicationPlanVersionView(std::move(r)); }
};

// POST /patients/{id}/medication-plan: the new version's id, and the version
// the next upload names.
struct MedicationPlanUploadedReply {
    std::string id;
    std::optional<std::string> updated_at;
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &MedicationPlanUploadedReply::id),
                          json::field("updated_at", &MedicationPlanUploadedReply::updated_at)};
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
