#pragma once
// A medication automation's fields, declared once.
//
// `AutomationContent` is what the office writes about an automation: the
// patient, the practice, the item list (kept as given) and its rhythm.
// `NewMedicationAutomation` and `MedicationAutomationRow` add the store's own
// columns. The body of POST /automations, the row's column list and the reply
// are made from these tables. A field is added here, in the migration that
// gives `medication_automations` its column, and nowhere else.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct AutomationContent {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::optional<std::string> patient_remote_ref;
    std::string partner_id;
    std::string name;
    std::string items_json;
    std::int64_t intervall_tage = 0;
    Sicherheitsmodus sicherheitsmodus;

    static constexpr auto fields() {
        using C = AutomationContent;
        return std::tuple{json::required("patient_first_name", &C::patient_first_name),
                          json::required("patient_last_name", &C::patient_last_name),
                          json::required("patient_dob", &C::patient_dob),
                          json::optional("patient_remote_ref", &C::patient_remote_ref),
                          json::required("partner_id", &C::partner_id),
                          json::required("name", &C::name),
                          json::required("items_json", &C::items_json),
                          json::required("intervall_tage", &C::intervall_tage),
                          json::required("sicherheitsmodus", &C::sicherheitsmodus).checked_by_route()};
    }
};

struct NewMedicationAutomation : AutomationContent {
    std::string naechste_ausfuehrung;
    std::string created_by;
};

struct MedicationAutomationRow : AutomationContent {
    std::string id;
    AutomationStatus status;
    std::string naechste_ausfuehrung;
    std::string created_by;
    std::string created_at;
    std::string updated_at;

    // Every column, in the table's order; the reply is made from it too.
    static constexpr auto columns() {
        using R = MedicationAutomationRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id)}, AutomationContent::fields(),
                              std::tuple{json::field("status", &R::status),
                                         json::field("naechste_ausfuehrung", &R::naechste_ausfuehrung),
                                         json::field("created_by", &R::created_by),
                                         json::field("created_at", &R::created_at),
                                         json::field("updated_at", &R::updated_at)});
    }
};

}  // namespace veltrano::fachdb
