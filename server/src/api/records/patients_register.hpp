#pragma once
// Bodies and replies of the patient register, living groups, consent and
// insurance, responsibilities and data protection routes. Field order is
// the order of a body's array form; a reply record's field order is its key
// order on the wire.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/patients.hpp"

namespace veltrano::api {

// ------------------------------------------------------------------ bodies

// POST /patients; as an array it may end after `dob` or after `assigned_partner_id`.
struct UpsertPatientRequest {
    std::optional<std::string> remote_ref;
    std::optional<std::string> wg_id;
    std::string first_name;
    std::string last_name;
    std::string dob;
    std::optional<std::string> assigned_partner_id;
    std::optional<std::string> aufnahme_notiz;
    static constexpr std::string_view json_name = "UpsertPatientRequest";
    static constexpr auto json_fields() {
        using B = UpsertPatientRequest;
        return std::tuple{json::optional("remote_ref", &B::remote_ref),
                          json::optional("wg_id", &B::wg_id),
                          json::required("first_name", &B::first_name),
                          json::required("last_name", &B::last_name),
                          json::required("dob", &B::dob),
                          json::optional("assigned_partner_id", &B::assigned_partner_id),
                          json::optional("aufnahme_notiz", &B::aufnahme_notiz)};
    }
};

// PUT /patients/{id}/favorite
struct SetFavoriteRequest {
    bool favorite = false;
    static constexpr std::string_view json_name = "SetFavoriteRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("favorite", &SetFavoriteRequest::favorite)}; }
};

// POST /wgs
struct UpsertWgRequest {
    std::optional<std::string> remote_ref;
    std::string name;
    std::optional<std::string> strasse;
    std::optional<std::string> plz;
    std::optional<std::string> ort;
    static constexpr std::string_view json_name = "UpsertWgRequest";
    static constexpr auto json_fields() {
        using B = UpsertWgRequest;
        return std::tuple{json::optional("remote_ref", &B::remote_ref), json::required("name", &B::name),
                          json::optional("strasse", &B::strasse), json::optional("plz", &B::plz),
                          json::optional("ort", &B::ort)};
    }
};

// The array form of UpsertWgRequest holds all five values.
struct UpsertWgArray {
    json::Value remote_ref, name, strasse, plz, ort;
    static constexpr std::string_view json_name = "UpsertWgRequest";
    static constexpr auto json_fields() {
        using A = UpsertWgArray;
        return std::tuple{json::required("remote_ref", &A::remote_ref), json::required("name", &A::name),
                          json::required("strasse", &A::strasse), json::required("plz", &A::plz),
                          json::required("ort", &A::ort)};
    }
};

// POST /patients/responsibility
struct SetPatientResponsibilityRequest {
    std::string first_name;
    std::string last_name;
    std::string dob;
    std::string primary_employee_email;
    std::optional<std::string> deputy_employee_email;
    static constexpr std::string_view json_name = "SetPatientResponsibilityRequest";
    static constexpr auto json_fields() {
        using B = SetPatientResponsibilityRequest;
        return std::tuple{json::required("first_name", &B::first_name), json::required("last_name", &B::last_name),
                          json::required("dob", &B::dob),
                          json::required("primary_employee_email", &B::primary_employee_email),
                          json::optional("deputy_employee_email", &B::deputy_employee_email)};
    }
};

// POST /patients/erase
struct ErasePatientRequest {
    std::string first_name;
    std::string last_name;
    std::string dob;
    static constexpr std::string_view json_name = "ErasePatientRequest";
    static constexpr auto json_fields() {
        using B = ErasePatientRequest;
        return std::tuple{json::required("first_name", &B::first_name), json::required("last_name", &B::last_name),
                          json::required("dob", &B::dob)};
    }
};

// POST /patients/{id}/zustimmung
struct ZustimmungRequest {
    std::string status;
    static constexpr std::string_view json_name = "ZustimmungRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("status", &ZustimmungRequest::status)}; }
};

// POST /patients/{id}/versicherung-override
struct VersicherungOverrideRequest {
    std::string grund;
    static constexpr std::string_view json_name = "VersicherungOverrideRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("grund", &VersicherungOverrideRequest::grund)};
    }
};

// POST /patients-dokumente-pruefung, object form.
struct DokumentePruefungRequest {
    std::optional<std::string> wg_id;
    std::optional<std::string> partner_id;
    static constexpr std::string_view json_name = "DokumentePruefungRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("wg_id", &DokumentePruefungRequest::wg_id),
                          json::optional("partner_id", &DokumentePruefungRequest::partner_id)};
    }
};

// Its array form holds both values, each of them possibly null.
struct DokumentePruefungArray {
    json::Value wg_id;
    json::Value partner_id;
    static constexpr std::string_view json_name = "DokumentePruefungRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("wg_id", &DokumentePruefungArray::wg_id),
                          json::required("partner_id", &DokumentePruefungArray::partner_id)};
    }
};

// ------------------------------------------------------------------ replies

// A patient without its `deleted` flag.
struct PatientJson {
    std::string id;
    std::string remote_ref;
    std::optional<std::string> wg_id;
    std::string first_name;
    std::string last_name;
    std::string dob;
    std::string created_at;
    std::string updated_at;
    bool is_favorite = false;
    std::optional<std::string> assigned_partner_id;
    std::optional<std::string> source_partner_id;
    std::optional<std::string> aufnahme_notiz;
    std::optional<std::string> zustimmung_status;
    std::string versicherung_status;
    std::optional<std::string> versicherung_override_grund;
    std::optional<std::string> versicherung_bestaetigt_am;
    std::optional<std::string> dokumente_geprueft_am;
    static constexpr auto json_fields() {
        using P = PatientJson;
        return std::tuple{json::field("id", &P::id),
                          json::field("remote_ref", &P::remote_ref),
                          json::field("wg_id", &P::wg_id),
                          json::field("first_name", &P::first_name),
                          json::field("last_name", &P::last_name),
                          json::field("dob", &P::dob),
                          json::field("created_at", &P::created_at),
                          json::field("updated_at", &P::updated_at),
                          json::field("is_favorite", &P::is_favorite),
                          json::field("assigned_partner_id", &P::assigned_partner_id),
                          json::field("source_partner_id", &P::source_partner_id),
                          json::field("aufnahme_notiz", &P::aufnahme_notiz),
                          json::field("zustimmung_status", &P::zustimmung_status),
                          json::field("versicherung_status", &P::versicherung_status),
                          json::field("versicherung_override_grund", &P::versicherung_override_grund),
                          json::field("versicherung_bestaetigt_am", &P::versicherung_bestaetigt_am),
                          json::field("dokumente_geprueft_am", &P::dokumente_geprueft_am)};
    }
};
PatientJson patient_to_json(fachdb::PatientRow row);

// An element of GET /patients-all: the patient's keys, then the figures.
struct PatientListJson : PatientJson {
    std::optional<std::string> wg_name;
    std::optional<std::string> last_request_at;
    std::int64_t open_request_count = 0;
    std::int64_t rueckfrage_count = 0;
    std::int64_t automation_count = 0;
    static constexpr auto json_fields() {
        using L = PatientListJson;
        return std::tuple_cat(PatientJson::json_fields(),
                              std::tuple{json::field("wg_name", &L::wg_name),
                                         json::field("last_request_at", &L::last_request_at),
                                         json::field("open_request_count", &L::open_request_count),
                                         json::field("rueckfrage_count", &L::rueckfrage_count),
                                         json::field("automation_count", &L::automation_count)});
    }
};
PatientListJson patient_list_to_json(fachdb::PatientListRow row);

// A living group without its `deleted` flag.
struct WgJson {
    std::string id;
    std::string remote_ref;
    std::string name;
    std::optional<std::string> strasse;
    std::optional<std::string> plz;
    std::optional<std::string> ort;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> source_partner_id;
    static constexpr auto json_fields() {
        using W = WgJson;
        return std::tuple{json::field("id", &W::id),           json::field("remote_ref", &W::remote_ref),
                          json::field("name", &W::name),       json::field("strasse", &W::strasse),
                          json::field("plz", &W::plz),         json::field("ort", &W::ort),
                          json::field("created_at", &W::created_at), json::field("updated_at", &W::updated_at),
                          json::field("source_partner_id", &W::source_partner_id)};
    }
};
WgJson wg_to_json(fachdb::WgRow row);

// GET /patients/responsibility of a key with an entry.
struct ResponsibilityJson {
    std::optional<std::string> deputy_employee_email;
    std::string primary_employee_email;
    static constexpr auto json_fields() {
        return std::tuple{json::field("deputy_employee_email", &ResponsibilityJson::deputy_employee_email),
                          json::field("primary_employee_email", &ResponsibilityJson::primary_employee_email)};
    }
};

// An element of GET /patients/responsibilities.
struct ResponsibilityListJson {
    std::optional<std::string> deputy_employee_email;
    std::string dob;
    std::string first_name;
    std::string last_name;
    std::string primary_employee_email;
    static constexpr auto json_fields() {
        using R = ResponsibilityListJson;
        return std::tuple{json::field("deputy_employee_email", &R::deputy_employee_email),
                          json::field("dob", &R::dob), json::field("first_name", &R::first_name),
                          json::field("last_name", &R::last_name),
                          json::field("primary_employee_email", &R::primary_employee_email)};
    }
};

// A key seen in requests, in GET /patients.
struct RequestPatientJson {
    std::string dob;
    std::string first_name;
    std::string last_name;
    std::string last_request_at;
    std::int64_t open_count = 0;
    std::int64_t request_count = 0;
    static constexpr auto json_fields() {
        using R = RequestPatientJson;
        return std::tuple{json::field("dob", &R::dob),
                          json::field("first_name", &R::first_name),
                          json::field("last_name", &R::last_name),
                          json::field("last_request_at", &R::last_request_at),
                          json::field("open_count", &R::open_count),
                          json::field("request_count", &R::request_count)};
    }
};

// {"affected": n, "ok": true}
struct EraseReply {
    std::int64_t affected = 0;
    bool ok = true;
    static constexpr auto json_fields() {
        return std::tuple{json::field("affected", &EraseReply::affected), json::field("ok", &EraseReply::ok)};
    }
};

// {"anzahl": n, "ok": true}
struct DokumentePruefungReply {
    std::int64_t anzahl = 0;
    bool ok = true;
    static constexpr auto json_fields() {
        return std::tuple{json::field("anzahl", &DokumentePruefungReply::anzahl),
                          json::field("ok", &DokumentePruefungReply::ok)};
    }
};

}  // namespace veltrano::api
