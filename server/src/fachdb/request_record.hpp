#pragma once
// An order request's fields, declared once. `RequestContent` is what the
// ordering side writes about an order and what travels to the partner;
// `RequestLinks` what only the ordering side keeps of it; `NewRequest` and
// `RequestRow` add the store's own columns. The body of POST /requests, the
// request_new envelope, the row's column list and the reply object are all
// made from the tables here, and the copies between them copy these parts
// whole. So a field is added here, in the migration that gives `requests`
// its column, and nowhere else.
//
// The tables are in the order of the body's array form. The content comes in
// parts because the envelope's array form has `batch_id` before the
// prescription pair and its own `batch_general_note` after `grund`; that is
// where the two truly differ (relay/envelope_kinds.hpp composes its order).
// A field added later goes last, into `rest()`, so that no array form's
// positions move.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct RequestContent {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    RequestType request_type;
    RequestUrgency urgency;  // in a body: absent is empty, stored as "normal"; null is refused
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
    std::optional<std::string> grund;
    std::optional<std::string> transport_ziel;
    std::optional<std::string> transport_einrichtung;
    std::optional<std::string> transport_adresse;
    std::optional<std::string> transport_termin;
    std::optional<std::string> transport_regelmaessig;
    std::optional<bool> transport_rueckfahrt;
    std::optional<std::string> transport_art;
    std::optional<bool> transport_begleitperson;

    // The patient, the kind of order and its details: every form starts with these.
    static constexpr auto first() {
        using C = RequestContent;
        return std::tuple{json::required("patient_first_name", &C::patient_first_name),
                          json::required("patient_last_name", &C::patient_last_name),
                          json::required("patient_dob", &C::patient_dob),
                          json::required("request_type", &C::request_type),
                          json::defaulted("urgency", &C::urgency, ""),
                          json::optional("description", &C::description),
                          json::optional("quantity", &C::quantity),
                          json::optional("frequency", &C::frequency),
                          json::optional("duration_from", &C::duration_from),
                          json::optional("duration_to", &C::duration_to),
                          json::optional("wound_type", &C::wound_type),
                          json::optional("wound_location", &C::wound_location),
                          json::optional("wound_size", &C::wound_size),
                          json::optional("decubitus_grade", &C::decubitus_grade)};
    }
    static constexpr auto prescription() {
        using C = RequestContent;
        return std::tuple{json::optional("verordnungsart", &C::verordnungsart),
                          json::optional("heilmittel_leistungen", &C::heilmittel_leistungen)};
    }
    static constexpr auto batch() { return std::tuple{json::optional("batch_id", &RequestContent::batch_id)}; }
    static constexpr auto reason() { return std::tuple{json::optional("grund", &RequestContent::grund)}; }
    // The transport details, and after them every field added later.
    static constexpr auto rest() {
        using C = RequestContent;
        return std::tuple{json::optional("transport_ziel", &C::transport_ziel),
                          json::optional("transport_einrichtung", &C::transport_einrichtung),
                          json::optional("transport_adresse", &C::transport_adresse),
                          json::optional("transport_termin", &C::transport_termin),
                          json::optional("transport_regelmaessig", &C::transport_regelmaessig),
                          json::optional("transport_rueckfahrt", &C::transport_rueckfahrt),
                          json::optional("transport_art", &C::transport_art),
                          json::optional("transport_begleitperson", &C::transport_begleitperson)};
    }
    // Every content field, in the body's order.
    static constexpr auto fields() { return std::tuple_cat(first(), prescription(), batch(), reason(), rest()); }

    friend bool operator==(const RequestContent&, const RequestContent&) = default;
};

// The references the ordering organisation keeps to its own patient and
// catalogue; they never travel.
struct RequestLinks {
    std::optional<std::string> patient_remote_ref;
    std::optional<std::string> catalog_item_id;
    std::optional<std::string> gewaehlte_variante;

    static constexpr auto fields() {
        using L = RequestLinks;
        return std::tuple{json::optional("patient_remote_ref", &L::patient_remote_ref),
                          json::optional("catalog_item_id", &L::catalog_item_id),
                          json::optional("gewaehlte_variante", &L::gewaehlte_variante)};
    }
};

struct NewRequest : RequestContent, RequestLinks {
    std::string partner_id;
    RequestDirection direction;
    std::string created_by;
    std::optional<std::string> remote_ref;  // none: a fresh reference

    static constexpr auto columns() {
        using N = NewRequest;
        return std::tuple_cat(std::tuple{json::field("partner_id", &N::partner_id),
                                         json::field("direction", &N::direction)},
                              RequestContent::fields(), RequestLinks::fields(),
                              std::tuple{json::field("created_by", &N::created_by),
                                         json::field("remote_ref", &N::remote_ref)});
    }
};

// A stored request: the new request as stored, with what the store and the
// order's course add.
struct RequestRow : NewRequest {
    std::string id;
    RequestStatus status;
    std::optional<std::int64_t> approved_quantity;
    std::optional<std::string> rejection_reason;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> archived_at;
    std::optional<std::int64_t> rezept_gruppe;

    static constexpr auto columns() {
        using R = RequestRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id)}, NewRequest::columns(),
                              std::tuple{json::field("status", &R::status),
                                         json::field("approved_quantity", &R::approved_quantity),
                                         json::field("rejection_reason", &R::rejection_reason),
                                         json::field("created_at", &R::created_at),
                                         json::field("updated_at", &R::updated_at),
                                         json::field("archived_at", &R::archived_at),
                                         json::field("rezept_gruppe", &R::rezept_gruppe)});
    }
};

}  // namespace veltrano::fachdb
