#pragma once
// A home visit's fields, declared once. `HausbesuchContent` is what the
// asking care service writes about a visit, and what travels to the
// practice; `NewHausbesuch` and `HausbesuchRow` add the store's own columns.
// The body of POST /hausbesuche, the hausbesuch_new envelope, the row's
// column list and the reply are made from these tables, and the copies
// between them copy the content whole. A field is added here, in the
// migration that gives `hausbesuche` its column, and nowhere else; a new
// content field goes last in `fields()`, so that no array form's positions
// move.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct HausbesuchContent {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::optional<std::string> patient_remote_ref;
    std::string grund;
    std::optional<std::string> grund_freitext;
    HausbesuchPrioritaet prioritaet;
    HausbesuchZeitraum zeitraum_typ;
    std::optional<std::string> zeitraum_von;
    std::optional<std::string> zeitraum_bis;
    std::optional<std::string> wunschzeit;
    std::optional<std::string> hinweise;

    static constexpr auto fields() {
        using C = HausbesuchContent;
        return std::tuple{json::required("patient_first_name", &C::patient_first_name),
                          json::required("patient_last_name", &C::patient_last_name),
                          json::required("patient_dob", &C::patient_dob),
                          json::optional("patient_remote_ref", &C::patient_remote_ref),
                          json::required("grund", &C::grund),
                          json::optional("grund_freitext", &C::grund_freitext),
                          json::required("prioritaet", &C::prioritaet),
                          json::required("zeitraum_typ", &C::zeitraum_typ),
                          json::optional("zeitraum_von", &C::zeitraum_von),
                          json::optional("zeitraum_bis", &C::zeitraum_bis),
                          json::optional("wunschzeit", &C::wunschzeit),
                          json::optional("hinweise", &C::hinweise)};
    }

    friend bool operator==(const HausbesuchContent&, const HausbesuchContent&) = default;
};

struct NewHausbesuch : HausbesuchContent {
    std::string partner_id;
    RequestDirection direction;
    std::string created_by;
    std::optional<std::string> remote_ref;  // none: a fresh reference
};

struct HausbesuchRow : HausbesuchContent {
    std::string id;
    std::string remote_ref;
    std::string partner_id;
    RequestDirection direction;
    HausbesuchStatus status;
    std::optional<OrgSide> vorgeschlagen_von;
    std::optional<std::string> vorgeschlagener_termin;
    std::optional<std::string> bestaetigter_termin;
    std::optional<std::string> ablehnungsgrund;
    std::optional<std::string> durchfuehrung_notiz;
    std::optional<std::int64_t> wiederholung_intervall_tage;
    bool deleted = false;
    std::string created_by;
    std::string created_at;
    std::string updated_at;

    // In the order the reply shows them.
    static constexpr auto columns() {
        using R = HausbesuchRow;
        return std::tuple_cat(
            std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                       json::field("partner_id", &R::partner_id), json::field("direction", &R::direction)},
            HausbesuchContent::fields(),
            std::tuple{json::field("status", &R::status), json::field("vorgeschlagen_von", &R::vorgeschlagen_von),
                       json::field("vorgeschlagener_termin", &R::vorgeschlagener_termin),
                       json::field("bestaetigter_termin", &R::bestaetigter_termin),
                       json::field("ablehnungsgrund", &R::ablehnungsgrund),
                       json::field("durchfuehrung_notiz", &R::durchfuehrung_notiz),
                       json::field("wiederholung_intervall_tage", &R::wiederholung_intervall_tage),
                       json::field("deleted", &R::deleted), json::field("created_by", &R::created_by),
                       json::field("created_at", &R::created_at), json::field("updated_at", &R::updated_at)});
    }
};

}  // namespace veltrano::fachdb
