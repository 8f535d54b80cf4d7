#pragma once
// A patient's and a living group's rows, declared once: the store reads them
// through these column lists, the replies show them (without `deleted`),
// a patient's key is also its body's, its new record's and its
// patient_upsert envelope's, and a group's content is also its body's and its
// wg_upsert envelope's.
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

// Who a patient is: the key that both sides, requests and care rows name a
// patient by, compared byte for byte; the part that the bodies, the new
// record, the row and the patient_upsert envelope share.
struct PatientKey {
    std::string first_name;
    std::string last_name;
    std::string dob;

    static constexpr auto fields() {
        using K = PatientKey;
        return std::tuple{json::required("first_name", &K::first_name), json::required("last_name", &K::last_name),
                          json::required("dob", &K::dob)};
    }
    friend bool operator==(const PatientKey&, const PatientKey&) = default;
};

struct PatientRow : PatientKey {
    std::string id;
    std::string remote_ref;
    std::optional<std::string> wg_id;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;
    bool is_favorite = false;
    std::optional<std::string> assigned_partner_id;
    std::optional<std::string> source_partner_id;
    std::optional<std::string> aufnahme_notiz;
    std::optional<ZustimmungStatus> zustimmung_status;
    VersicherungStatus versicherung_status;
    std::optional<std::string> versicherung_override_grund;
    std::optional<std::string> versicherung_bestaetigt_am;
    std::optional<std::string> dokumente_geprueft_am;

    // Every column, in the table's order; the reply is made from it too.
    static constexpr auto columns() {
        using P = PatientRow;
        return std::tuple_cat(
            std::tuple{json::field("id", &P::id), json::field("remote_ref", &P::remote_ref),
                       json::field("wg_id", &P::wg_id)},
            PatientKey::fields(),
            std::tuple{json::field("created_at", &P::created_at), json::field("updated_at", &P::updated_at),
                       json::field("deleted", &P::deleted), json::field("is_favorite", &P::is_favorite),
                       json::field("assigned_partner_id", &P::assigned_partner_id),
                       json::field("source_partner_id", &P::source_partner_id),
                       json::field("aufnahme_notiz", &P::aufnahme_notiz),
                       json::field("zustimmung_status", &P::zustimmung_status),
                       json::field("versicherung_status", &P::versicherung_status),
                       json::field("versicherung_override_grund", &P::versicherung_override_grund),
                       json::field("versicherung_bestaetigt_am", &P::versicherung_bestaetigt_am),
                       json::field("dokumente_geprueft_am", &P::dokumente_geprueft_am)});
    }
};

// What a living group is: the one part that its body, its row and its
// wg_upsert envelope share.
struct WgContent {
    std::string name;
    std::optional<std::string> strasse;
    std::optional<std::string> plz;
    std::optional<std::string> ort;

    static constexpr auto fields() {
        using W = WgContent;
        return std::tuple{json::required("name", &W::name), json::optional("strasse", &W::strasse),
                          json::optional("plz", &W::plz), json::optional("ort", &W::ort)};
    }
    friend bool operator==(const WgContent&, const WgContent&) = default;
};

struct WgRow : WgContent {
    std::string id;
    std::string remote_ref;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;
    std::optional<std::string> source_partner_id;

    // Every column, in the table's order; the reply is made from it too.
    static constexpr auto columns() {
        using W = WgRow;
        return std::tuple_cat(std::tuple{json::field("id", &W::id), json::field("remote_ref", &W::remote_ref)},
                              json::reply_fields(WgContent::fields()),
                              std::tuple{json::field("created_at", &W::created_at),
                                         json::field("updated_at", &W::updated_at),
                                         json::field("deleted", &W::deleted),
                                         json::field("source_partner_id", &W::source_partner_id)});
    }
};

struct NewWg : WgContent {
    std::optional<std::string> remote_ref;
    std::optional<std::string> source_partner_id;
};

}  // namespace veltrano::fachdb
