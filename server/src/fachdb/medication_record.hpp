#pragma once
// A medication's and a medication plan version's fields, declared once.
//
// `MedicationContent` is what the practice writes about a medication, stored
// as it comes ("" stays ""); `NewMedication` and `MedicationRow` add the
// store's own columns. The body of POST /patients/{id}/medications, the
// medication_upsert envelope, the row's column list, the update of a known
// medication and the reply are made from these tables, and the copies
// between them copy the content whole. A field is added here, in the
// migration that gives `medications` its column, and nowhere else.
//
// `MedicationPlanVersion` is what a plan version says of itself: its number
// and its file's name and type; the row and the medication_plan_upsert
// envelope are made from it, the reply from the row. Where the forms truly
// differ is the file: the body carries it as hex with no type (the server
// finds the type in the bytes), the envelope as hex with the type the sender
// found, the store as bytes beside the declared columns with the type the
// receiving server found itself. A new version (`NewPlanVersion`) therefore
// holds bytes, and a number only when the sender gave one.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct MedicationContent {
    std::string name;
    std::optional<std::string> wirkstoff;
    std::optional<std::string> staerke;
    std::optional<std::string> darreichungsform;
    std::optional<std::string> dosierung;
    std::optional<std::string> hinweis;
    std::optional<std::string> pzn;

    // A field added later goes last, so that no array form's positions move.
    static constexpr auto fields() {
        using C = MedicationContent;
        return std::tuple{json::required("name", &C::name),
                          json::optional("wirkstoff", &C::wirkstoff),
                          json::optional("staerke", &C::staerke),
                          json::optional("darreichungsform", &C::darreichungsform),
                          json::optional("dosierung", &C::dosierung),
                          json::optional("hinweis", &C::hinweis),
                          json::optional("pzn", &C::pzn)};
    }

    friend bool operator==(const MedicationContent&, const MedicationContent&) = default;
};

struct NewMedication : MedicationContent {
    std::string patient_id;
    std::string created_by;
    std::optional<std::string> remote_ref;  // none: a fresh reference
};

struct MedicationRow : MedicationContent {
    std::string id;
    std::string remote_ref;
    std::string patient_id;
    MedicationStatus status;
    std::string created_at;
    std::string updated_at;
    std::string created_by;

    // Every column, in the table's order; the reply is made from it too.
    static constexpr auto columns() {
        using R = MedicationRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                                         json::field("patient_id", &R::patient_id)},
                              MedicationContent::fields(),
                              std::tuple{json::field("status", &R::status), json::field("created_at", &R::created_at),
                                         json::field("updated_at", &R::updated_at),
                                         json::field("created_by", &R::created_by)});
    }
};

struct MedicationPlanVersion {
    std::int64_t version_number = 0;
    std::string file_name;
    std::string mime_type;

    // The two parts stand apart in the row, the current mark between them.
    static constexpr auto number() {
        return std::tuple{json::field("version_number", &MedicationPlanVersion::version_number)};
    }
    static constexpr auto file() {
        using V = MedicationPlanVersion;
        return std::tuple{json::field("file_name", &V::file_name), json::field("mime_type", &V::mime_type)};
    }
    static constexpr auto fields() { return std::tuple_cat(number(), file()); }

    friend bool operator==(const MedicationPlanVersion&, const MedicationPlanVersion&) = default;
};

// A version without its file.
struct MedicationPlanRow : MedicationPlanVersion {
    std::string id;
    std::string remote_ref;
    std::string patient_id;
    bool is_current = false;
    std::string uploaded_by;
    std::string uploaded_at;

    // Every column but the file's bytes, in the table's order; the reply is
    // made from it too.
    static constexpr auto columns() {
        using R = MedicationPlanRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                                         json::field("patient_id", &R::patient_id)},
                              MedicationPlanVersion::number(), std::tuple{json::field("is_current", &R::is_current)},
                              MedicationPlanVersion::file(),
                              std::tuple{json::field("uploaded_by", &R::uploaded_by),
                                         json::field("uploaded_at", &R::uploaded_at)});
    }
};

struct NewPlanVersion {
    std::string patient_id{};
    std::string file_name{};
    std::string mime_type{};
    std::vector<std::uint8_t> bytes{};
    std::string uploaded_by{};
    std::optional<std::string> remote_ref{};       // none: a fresh one
    std::optional<std::int64_t> version_number{};  // none: one above the patient's highest, 1 for the first
};

}  // namespace veltrano::fachdb
