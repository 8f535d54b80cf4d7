#pragma once
// A calendar appointment's fields, declared once. `KalenderTerminDetails`
// is what an edit may change; `KalenderTerminContent` adds the times, the
// patient and the series, and is what the creating side writes and what
// travels to the partner; `NewKalenderTermin` and `KalenderTerminRow` add the
// store's own columns. The bodies of POST /kalender/termine and of an edit,
// the kalender_termin_new and kalender_termin_aktualisiert envelopes, the
// row's column list, the edit's UPDATE and the reply are made from these
// tables, and the copies between them copy these parts whole. A field is
// added here, in the migration that gives `kalender_termine` its column, and
// nowhere else.
//
// The one place where the forms differ: the store names the two times
// `start_zeit` and `end_zeit`, every body, envelope and reply `start` and
// `ende` (`KalenderTerminContent::stored`).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

// An absent optional clears its column when an edit is stored.
struct KalenderTerminDetails {
    std::string titel;
    std::optional<std::string> beschreibung{};
    KalenderKategorie kategorie;
    std::string farbe;
    bool ganztaegig = false;
    std::optional<std::string> ort{};
    std::optional<std::string> teilnehmer{};

    // The three parts stand apart in the content's order.
    static constexpr auto what() {
        using D = KalenderTerminDetails;
        return std::tuple{json::required("titel", &D::titel), json::optional("beschreibung", &D::beschreibung),
                          json::required("kategorie", &D::kategorie),
                          json::required("farbe", &D::farbe), json::defaulted("ganztaegig", &D::ganztaegig, false)};
    }
    static constexpr auto where() { return std::tuple{json::optional("ort", &KalenderTerminDetails::ort)}; }
    static constexpr auto who() { return std::tuple{json::optional("teilnehmer", &KalenderTerminDetails::teilnehmer)}; }
    static constexpr auto fields() { return std::tuple_cat(what(), where(), who()); }

    friend bool operator==(const KalenderTerminDetails&, const KalenderTerminDetails&) = default;
};

struct KalenderTerminContent : KalenderTerminDetails {
    std::string start_zeit;
    std::string end_zeit;
    std::optional<std::string> patient_first_name;
    std::optional<std::string> patient_last_name;
    std::optional<std::string> patient_dob;
    KalenderWiederholung wiederholung_typ;
    std::optional<std::string> wiederholung_bis;

    // Every content field, in the body's order; a field added later goes last.
    static constexpr auto fields() {
        using C = KalenderTerminContent;
        using D = KalenderTerminDetails;
        return std::tuple_cat(
            D::what(), std::tuple{json::required("start", &C::start_zeit), json::required("ende", &C::end_zeit)},
            D::where(),
            std::tuple{json::optional("patient_first_name", &C::patient_first_name),
                       json::optional("patient_last_name", &C::patient_last_name),
                       json::optional("patient_dob", &C::patient_dob)},
            D::who(),
            std::tuple{json::defaulted("wiederholung_typ", &C::wiederholung_typ, "keine"),
                       json::optional("wiederholung_bis", &C::wiederholung_bis)});
    }

    // A table holding the content as the store names its columns.
    template <class Fields>
    static constexpr auto stored(const Fields& fields) {
        return json::renamed(json::renamed(fields, "start", "start_zeit"), "ende", "end_zeit");
    }

    friend bool operator==(const KalenderTerminContent&, const KalenderTerminContent&) = default;
};

struct NewKalenderTermin : KalenderTerminContent {
    std::optional<std::string> partner_id;  // none: a private entry
    OrgSide ersteller_rolle;
    std::optional<std::string> remote_ref;  // none: a fresh reference
};

struct KalenderTerminRow : KalenderTerminContent {
    std::string id;
    std::string remote_ref;
    std::optional<std::string> partner_id;
    KalenderStatus status;
    std::optional<OrgSide> vorgeschlagen_von;
    std::optional<std::string> vorgeschlagener_start;
    std::optional<std::string> vorgeschlagener_ende;
    std::optional<std::string> ablehnungsgrund;
    OrgSide ersteller_rolle;
    std::string created_at;
    std::string updated_at;

    // In the order the reply shows them, under the reply's keys.
    static constexpr auto fields() {
        using R = KalenderTerminRow;
        return std::tuple_cat(
            std::tuple{json::field("id", &R::id), json::field("remote_ref", &R::remote_ref),
                       json::field("partner_id", &R::partner_id)},
            KalenderTerminContent::fields(),
            std::tuple{json::field("status", &R::status), json::field("vorgeschlagen_von", &R::vorgeschlagen_von),
                       json::field("vorgeschlagener_start", &R::vorgeschlagener_start),
                       json::field("vorgeschlagener_ende", &R::vorgeschlagener_ende),
                       json::field("ablehnungsgrund", &R::ablehnungsgrund),
                       json::field("ersteller_rolle", &R::ersteller_rolle), json::field("created_at", &R::created_at),
                       json::field("updated_at", &R::updated_at)});
    }
    static constexpr auto columns() { return stored(fields()); }
};

}  // namespace veltrano::fachdb
