/*
 * Describes what the patient register routes accept and answer. Bodies borrow the patient key or
 * the living group content from the `fachdb` types and join further keys to them with `tuple_cat`,
 * so the position of each part settles the array form. Where the array form has rules of its own,
 * a second record of raw JSON values stands beside the typed one. Patient and living group replies
 * are derived from the database columns at compile time, with the `deleted` column filtered out,
 * while the smaller replies spell out their keys.
 */
#pragma once
// Bodies and replies of the patient register, living groups, consent and
// insurance, responsibilities and data protection routes. Field order is
// the order of a body's array form; a reply record's field order is its key
// order on the wire.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// ------------------------------------------------------------------ bodies

// POST /patients; as an array it may end after `dob` or after `assigned_partner_id`.
struct UpsertPatientRequest : fachdb::PatientKey {
    std::optional<std::string> remote_ref;
    std::optional<std::string> wg_id;
    std::optional<std::string> assigned_partner_id;
    std::optional<std::string> aufnahme_notiz;
    static constexpr std::string_view json_name = "UpsertPatientRequest";
    // The inherited key sits in the middle of the array form: `remote_ref` and `wg_id` first, then
    // the key ending in `dob`, then the two trailing optionals. The member order above does not
    // show this, so go by the tuple when adding a field; one put anywhere but the end shifts the
    // positions that existing array bodies rely on.
    static constexpr auto json_fields() {
        using B = UpsertPatientRequest;
        return std::tuple_cat(
            std::tuple{json::optional("remote_ref", &B::remote_ref), json::optional("wg_id", &B::wg_id)},
            fachdb::PatientKey::fields(),
            std::tuple{json::optional("assigned_partner_id", &B::assigned_partner_id),
                       json::optional("aufnahme_notiz", &B::aufnahme_notiz)});
    }
};

// PUT /patients/{id}/favorite
struct SetFavoriteRequest {
    bool favorite = false;
    static constexpr std::string_view json_name = "SetFavoriteRequest";
    // The key is required although the member has a default: `false` is only the value before
    // reading, and a body without the key does not count as removing the favourite.
    static constexpr auto json_fields() { return std::tuple{json::required("favorite", &SetFavoriteRequest::favorite)}; }
};

// POST /wgs
struct UpsertWgRequest : fachdb::WgContent {
    std::optional<std::string> remote_ref;
    static constexpr std::string_view json_name = "UpsertWgRequest";
    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::optional("remote_ref", &UpsertWgRequest::remote_ref)},
                              fachdb::WgContent::fields());
    }
};

// The array form of UpsertWgRequest holds all five values.
struct UpsertWgArray {
    // Raw values rather than strings, so this record settles only that each position is there;
    // what type a value has, or whether it is null, is decided after it. `remote_ref` is required
    // here but optional in the object form, because a position in an array cannot be left out
    // without shifting the rest.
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
struct SetPatientResponsibilityRequest : fachdb::PatientKey {
    std::string primary_employee_email;
    std::optional<std::string> deputy_employee_email;
    static constexpr std::string_view json_name = "SetPatientResponsibilityRequest";
    // Array form: the key, then the primary, then the deputy. The replies further down put the
    // deputy first, so an array body must not be built from their order.
    static constexpr auto json_fields() {
        using B = SetPatientResponsibilityRequest;
        return std::tuple_cat(fachdb::PatientKey::fields(),
                              std::tuple{json::required("primary_employee_email", &B::primary_employee_email),
                                         json::optional("deputy_employee_email", &B::deputy_employee_email)});
    }
};

// POST /patients/erase
struct ErasePatientRequest : fachdb::PatientKey {
    static constexpr std::string_view json_name = "ErasePatientRequest";
    // Adds nothing to the key: whoever sends the key has named everything this body can say.
    static constexpr auto json_fields() { return fachdb::PatientKey::fields(); }
};

// POST /patients/{id}/zustimmung
struct ZustimmungRequest {
    fachdb::ZustimmungStatus status;
    static constexpr std::string_view json_name = "ZustimmungRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("status", &ZustimmungRequest::status).checked_by_route()}; }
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
    // Absent and null both leave a member empty, so `{}` is a valid body with neither criterion
    // set.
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
    // Both positions are required, so leaving a criterion out means sending null in its place:
    // `[null, "x"]` gives only the partner.
    static constexpr auto json_fields() {
        return std::tuple{json::required("wg_id", &DokumentePruefungArray::wg_id),
                          json::required("partner_id", &DokumentePruefungArray::partner_id)};
    }
};

// ------------------------------------------------------------------ replies

namespace detail {
// These are constants at namespace scope because `json::without` takes them as template arguments,
// which settles the filtered field lists at compile time. `inline` lets every source file that
// includes this header share one definition.
inline constexpr auto kPatientColumns = fachdb::PatientRow::columns();
inline constexpr auto kWgColumns = fachdb::WgRow::columns();
// Applied to patients and living groups alike, so a key added here is withheld from both replies.
inline constexpr std::array<std::string_view, 1> kDeletedNotShown{"deleted"};
}  // namespace detail

// A patient: every column but `deleted`.
struct PatientJson : fachdb::PatientRow {
    // The reply follows the column list: a column added to `PatientRow::columns()` appears on the
    // wire without a change here. One that must stay internal has to be named in
    // `kDeletedNotShown` or in a list of its own.
    static constexpr auto json_fields() { return json::without<detail::kPatientColumns, detail::kDeletedNotShown>(); }
};
PatientJson patient_to_json(fachdb::PatientRow row);

// An element of GET /patients-all: the patient's keys, then the figures.
struct PatientListJson : PatientJson, fachdb::PatientListFigures {
    // `tuple_cat` joins the two lists as they are and removes no duplicates, so the figures must
    // not use a key that a patient column already has.
    static constexpr auto json_fields() {
        return std::tuple_cat(PatientJson::json_fields(), fachdb::PatientListFigures::fields());
    }
};
PatientListJson patient_list_to_json(fachdb::PatientListRow row);

// A living group: every column but `deleted`.
struct WgJson : fachdb::WgRow {
    // Filtered in the same way as `PatientJson`: new columns of `WgRow` are shown unless they are
    // named as withheld.
    static constexpr auto json_fields() { return json::without<detail::kWgColumns, detail::kDeletedNotShown>(); }
};
WgJson wg_to_json(fachdb::WgRow row);

// GET /patients/responsibility of a key with an entry.
struct ResponsibilityJson {
    std::optional<std::string> deputy_employee_email;
    std::string primary_employee_email;
    // Sorted by key, so the optional deputy comes before the primary.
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
    // The order is that of the bytes, not of meaning: "last_name" precedes "last_request_at"
    // because n sorts before r, and the two counts stand apart from each other only by their first
    // letters, o and r.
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
    // `ok` starts as true, so a route sets only the count. An erasure that touched nothing still
    // reads `{"affected": 0, "ok": true}`; the count is what tells the two cases apart.
    static constexpr auto json_fields() {
        return std::tuple{json::field("affected", &EraseReply::affected), json::field("ok", &EraseReply::ok)};
    }
};

// {"anzahl": n, "ok": true}
struct DokumentePruefungReply {
    std::int64_t anzahl = 0;
    bool ok = true;
    // As with `EraseReply`, a count of zero is a success and not an error.
    static constexpr auto json_fields() {
        return std::tuple{json::field("anzahl", &DokumentePruefungReply::anzahl),
                          json::field("ok", &DokumentePruefungReply::ok)};
    }
};

}  // namespace veltrano::api
