// Every body record that also takes the array form, against its declared
// field order written out here: an array giving each field a value of its
// own puts every value into the field of that key, and the array of only the
// required fields (null in the optional places) decodes like the object of
// the required keys, unless the record refuses it (a defaulted field, which
// refuses null, before a required one; a record whose array must hold every
// field).
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/organisation/insurance_card_rule.hpp"
#include "api/patients/whole_array_body.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/organisation_bodies.hpp"
#include "api/records/partners_bodies.hpp"
#include "api/records/patients_register.hpp"
#include "core/json/fields.hpp"
#include "core/json/writer.hpp"

namespace veltrano::api {
namespace {

using Decoded = std::expected<json::Value, std::string>;

// Decodes the text into the record and turns the result back into a JSON value, so the tests can
// look fields up by key without knowing the record's type. A decoding error is passed on as text.
template <class R>
Decoded decoded(std::string_view body) {
    auto r = json::decode_body<R>(body);
    if (!r) return std::unexpected(r.error());
    return json::to_json_value(*r);
}

// The same round trip for records that bring a separate type for their array form, Full, and take
// an array only when it holds every field.
template <class R, class Full>
Decoded decoded_whole(std::string_view body) {
    auto r = decode_whole_array_body<R, Full>(body);
    if (!r) return std::unexpected(r.error());
    return json::to_json_value(*r);
}

// `keys` in declared order: "key" required, "key?" optional, "key=" defaulted.
struct Declared {
    std::string_view name;
    // Points at the record's own description, from which the tests take the kind and presence of
    // each field. The order is deliberately taken from keys instead.
    const json::RecordSpec* spec;
    // Views of string literals in the table below, so they stay valid as long as the program runs.
    // Keys built at run time would need an owner.
    std::vector<std::string_view> keys;
    // A plain function pointer hides the record type, which lets records of different types share
    // one vector and one loop.
    Decoded (*decode)(std::string_view);
    // Set for records that refuse a shortened array; the second test then expects a failure where
    // others decode.
    bool whole_array = false;
};

// Bundles a record's name, description and decoder, so an entry below consists of the type and its
// keys and the three can't be mixed up.
template <class R>
Declared body(std::vector<std::string_view> keys) {
    return {R::json_name, &json::record_spec<R>(), std::move(keys), &decoded<R>};
}

template <class R, class Full>
Declared whole_array_body(std::vector<std::string_view> keys) {
    return {R::json_name, &json::record_spec<R>(), std::move(keys), &decoded_whole<R, Full>, true};
}

// Written by hand and not derived from the records, since a list taken from them would follow any
// change of order and the tests could no longer notice it. Clients that send arrays depend on
// these positions, so a failure after a field was moved means the accepted format has changed.
// Records missing from the list are not tested.
std::vector<Declared> declared_bodies() {
    return {
        body<SetupRequest>({"org_name", "org_type", "admin_email", "admin_name", "admin_password"}),
        body<LoginRequest>({"email", "password", "totp_code?"}),
        body<RecoverRequest>({"recovery_code"}),
        body<AddUserRequest>({"email", "display_name", "role", "password"}),
        body<SetUserActiveRequest>({"active"}),
        body<MfaEnableRequest>({"code"}),
        body<MfaDisableRequest>({"password"}),
        body<RestoreBackupRequest>({"snapshot_dir"}),
        body<AddPartnerRequest>({"name", "org_type", "x25519_hex", "ed25519_hex"}),
        body<LookupPartnerRequest>({"fingerprint"}),
        body<PartnerAssignmentRequest>({"employee_email"}),
        body<SetPartnerContactRequest>({"contact_name?", "contact_info?"}),
        body<SetPartnerRequestLimitRequest>({"max_open_requests?"}),
        body<SetRelayConfigRequest>({"url?"}),
        body<SetArchiveSettingsRequest>({"archive_delay_hours"}),
        body<SetDeadlineSettingsRequest>(
            {"annahmeschluss_tage_vorher", "vorwarnung_tage_vorher", "notfall_ausnahme_erlaubt"}),
        body<SetAnnahmezeitenRegelRequest>({"hinweise"}),
        body<SetVersichertenkartenRegelRequest>({"zeitfenster", "quartalsregel", "partner_ids="}),
        body<CreateRequestBody>({"partner_id",
                                 "direction",
                                 "patient_first_name",
                                 "patient_last_name",
                                 "patient_dob",
                                 "request_type",
                                 "urgency=",
                                 "description?",
                                 "quantity?",
                                 "frequency?",
                                 "duration_from?",
                                 "duration_to?",
                                 "wound_type?",
                                 "wound_location?",
                                 "wound_size?",
                                 "decubitus_grade?",
                                 "verordnungsart?",
                                 "heilmittel_leistungen?",
                                 "batch_id?",
                                 "patient_remote_ref?",
                                 "catalog_item_id?",
                                 "gewaehlte_variante?",
                                 "grund?",
                                 "transport_ziel?",
                                 "transport_einrichtung?",
                                 "transport_adresse?",
                                 "transport_termin?",
                                 "transport_regelmaessig?",
                                 "transport_rueckfahrt?",
                                 "transport_art?",
                                 "transport_begleitperson?"}),
        body<UpdateStatusBody>({"status", "comment?"}),
        body<SetBatchNoteBody>({"batch_id", "general_note"}),
        body<UploadAttachmentRequest>({"file_name", "file_hex"}),
        body<UploadRezeptDokumentRequest>({"file_name", "file_hex", "request_ids"}),
        body<UpsertDraftRequest>({"id?", "partner_id", "content_json"}),
        body<AddCatalogItemRequest>(
            {"kategorie", "unterkategorie?", "name", "wirkstoff?", "darreichungsform?", "varianten"}),
        body<FavoriteRequest>({"catalog_item_id"}),
        body<CreateAutomationRequest>({"patient_first_name", "patient_last_name", "patient_dob",
                                       "patient_remote_ref?", "partner_id", "name", "items_json", "intervall_tage",
                                       "sicherheitsmodus"}),
        body<SetAutomationStatusRequest>({"status"}),
        body<AutomationItem>(
            {"art", "beschreibung", "menge?", "catalogItemId?", "gewaehlteVariante?", "grund?", "notiz?"}),
        whole_array_body<UpsertWgRequest, UpsertWgArray>({"remote_ref?", "name", "strasse?", "plz?", "ort?"}),
        body<UpsertPatientRequest>(
            {"remote_ref?", "wg_id?", "first_name", "last_name", "dob", "assigned_partner_id?", "aufnahme_notiz?"}),
        body<ErasePatientRequest>({"first_name", "last_name", "dob"}),
        body<SetPatientResponsibilityRequest>(
            {"first_name", "last_name", "dob", "primary_employee_email", "deputy_employee_email?"}),
        whole_array_body<DokumentePruefungRequest, DokumentePruefungArray>({"wg_id?", "partner_id?"}),
        body<SetFavoriteRequest>({"favorite"}),
        body<ZustimmungRequest>({"status"}),
        body<VersicherungOverrideRequest>({"grund"}),
        body<UploadPatientDocumentRequest>({"kategorie", "file_name", "file_hex", "notiz?"}),
        body<UploadMedicationPlanRequest>({"file_name", "file_hex"}),
        body<UpsertPatientMedicationRequest>(
            {"remote_ref?", "name", "wirkstoff?", "staerke?", "darreichungsform?", "dosierung?", "hinweis?", "pzn?"}),
        body<SetPatientMedicationStatusRequest>({"status"}),
        body<NeuerHausbesuchRequest>({"partner_id", "patient_first_name", "patient_last_name", "patient_dob",
                                      "patient_remote_ref?", "grund", "grund_freitext?", "prioritaet", "zeitraum_typ",
                                      "zeitraum_von?", "zeitraum_bis?", "wunschzeit?", "hinweise?"}),
        body<HausbesuchAblehnenRequest>({"grund?"}),
        body<HausbesuchRueckfrageRequest>({"frage"}),
        body<HausbesuchKommentarRequest>({"kommentar?"}),
        body<TerminVorschlagRequest>({"termin", "kommentar?"}),
        body<HausbesuchDokumentUploadRequest>({"file_name", "file_hex", "notiz?"}),
        body<NeuerKalenderTerminRequest>({"partner_id?", "titel", "beschreibung?", "kategorie", "farbe",
                                          "ganztaegig=", "start", "ende", "ort?", "patient_first_name?",
                                          "patient_last_name?", "patient_dob?", "teilnehmer?", "wiederholung_typ=",
                                          "wiederholung_bis?"}),
        body<KalenderTerminBearbeitenRequest>(
            {"titel", "beschreibung?", "kategorie", "farbe", "ganztaegig=", "ort?", "teilnehmer?"}),
        body<KalenderTerminVorschlagenRequest>({"start", "ende"}),
        body<KalenderTerminAblehnenRequest>({"grund?"}),
        body<NeuerAllgemeinerThreadRequest>({"partner_id", "titel", "text"}),
        body<ThreadFuerVorgangRequest>({"partner_id", "vorgang_typ", "vorgang_id?", "vorgang_remote_ref?",
                                        "patient_first_name?", "patient_last_name?", "patient_dob?", "titel"}),
        body<NeueNachrichtRequest>({"text"}),
        body<ZeitfensterTag>({"von", "bis"}),
    };
}

struct Key {
    std::string_view key;
    json::Presence presence;
};

// Splits the mark from the key: "totp_code?" becomes totp_code and optional, "urgency=" becomes
// urgency and defaulted, and "email" stays as it is and is required. The result is a view into the
// same text.
Key parse_key(std::string_view marked) {
    if (marked.ends_with('?')) return {marked.substr(0, marked.size() - 1), json::Presence::optional};
    if (marked.ends_with('=')) return {marked.substr(0, marked.size() - 1), json::Presence::defaulted};
    return {marked, json::Presence::required};
}

// match_field answers with the number of fields when it finds no match. That is turned into a null
// pointer here, so callers must test it before use.
const json::FieldSpec* field_of(const json::RecordSpec& spec, std::string_view key) {
    const std::size_t i = json::match_field(spec, key);
    return i == spec.count ? nullptr : &spec.fields[i];
}

// A value of the field's kind that no other position gets. Flags have only
// two values, so the caller decodes several times: in run `run` the flag at
// `position` is bit `run` of position + 1, which sets every flag apart from
// every other over five runs.
json::Value distinct_value(json::FieldKind kind, std::size_t position, int run) {
    // The zero-based position is part of the value, so a misplaced one names its origin: "wert-3"
    // or 1003 comes from the fourth place.
    const std::string text = "wert-" + std::to_string(position);
    switch (kind) {
        case json::FieldKind::text:
        case json::FieldKind::text_in_body: return json::Value(text);
        case json::FieldKind::integer: return json::Value(std::int64_t{1000} + static_cast<std::int64_t>(position));
        // Example: position 5 gives 6, binary 00110, so the flag is false, true, true, false,
        // false over runs 0 to 4. Adding 1 keeps position 0 from being false in every run, which
        // would look like a flag that was never set. Five runs tell positions 0 to 30 apart, just
        // enough for the 31 fields of CreateRequestBody; a flag further back would need a sixth
        // run.
        case json::FieldKind::flag: return json::Value((((position + 1) >> run) & 1) != 0);
        case json::FieldKind::value: return json::Value(json::Value::Object{{"an", json::Value(text)}});
        case json::FieldKind::text_list: return json::Value(json::Value::Array{json::Value(text)});
    }
    // Reached only for a kind the switch does not list. A new kind needs its own case above.
    return {};
}

// Serves both to build the bodies sent to the decoder and to compare values, so a failed
// comparison prints readable JSON.
std::string text_of(const json::Value& v) {
    std::string out;
    json::write_value(out, v);
    return out;
}

TEST(BodyArrayForm, EachValueLandsInTheFieldOfItsDeclaredPlace) {
    for (const Declared& d : declared_bodies()) {
        SCOPED_TRACE(std::string(d.name));
        // Compared first, so that a field added to a record without an entry in the table is
        // reported as such and not as a confusing decoding error. Like every ASSERT here it ends
        // the test, and the records after this one go unchecked.
        ASSERT_EQ(d.keys.size(), d.spec->count) << "declared fields and the record's fields differ in number";
        std::vector<const json::FieldSpec*> fields;
        for (std::string_view marked : d.keys) {
            const Key k = parse_key(marked);
            // Looked up by name, so fields follows the order written in the table. Whether the
            // record agrees with that order shows only when the array is decoded.
            const json::FieldSpec* f = field_of(*d.spec, k.key);
            ASSERT_NE(f, nullptr) << "the record has no field `" << k.key << "`";
            // A wrong mark is only noted, as the full array below can still be decoded; the second
            // test, however, relies on the marks.
            EXPECT_EQ(f->presence, k.presence) << "presence of `" << k.key << "`";
            fields.push_back(f);
        }
        // One run would do for texts and numbers; the repetition is for flags, whose value changes
        // with the run.
        for (int run = 0; run < 5; ++run) {
            json::Value::Array array;
            // Every place is filled, optional and defaulted ones included, so this array suits the
            // records that insist on all fields too.
            for (std::size_t i = 0; i < fields.size(); ++i) array.push_back(distinct_value(fields[i]->kind, i, run));
            const std::string text = text_of(json::Value(array));
            const Decoded got = d.decode(text);
            ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
            const auto& object = got->as_object();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const auto it = object.find(fields[i]->key);
                ASSERT_NE(it, object.end());
                // For three text fields the body is ["wert-0","wert-1","wert-2"], and the second
                // key has to hold "wert-1". Had the record swapped its last two fields, it would
                // hold "wert-2" and the message would name the key and its place, counted from 1.
                EXPECT_EQ(text_of(it->second), text_of(array[i]))
                    << "`" << fields[i]->key << "` (place " << i + 1 << ") from " << text;
            }
        }
    }
}

TEST(BodyArrayForm, OnlyTheRequiredFieldsDecodeWhereTheRecordAllowsIt) {
    for (const Declared& d : declared_bodies()) {
        SCOPED_TRACE(std::string(d.name));
        std::size_t required_end = 0;  // one past the last required field
        // Finds how short the array may be. LoginRequest has email and password before the
        // optional totp_code, so the result is 2 and two values are sent. A record with optional
        // fields only, such as SetPartnerContactRequest, gives 0: the empty array is then measured
        // against the empty object.
        for (std::size_t i = 0; i < d.keys.size(); ++i)
            if (parse_key(d.keys[i]).presence == json::Presence::required) required_end = i + 1;
        json::Value::Array array;
        json::Value::Object object;
        // Becomes true when a defaulted field lies before the last required one, because the array
        // must put a null there and such a field does not take it.
        bool null_refused = false;
        for (std::size_t i = 0; i < required_end; ++i) {
            const Key k = parse_key(d.keys[i]);
            if (k.presence != json::Presence::required) {
                // Defaulted fields behind the last required one are not reached and do no harm.
                // urgency in CreateRequestBody follows the sixth and last required field, so the
                // short array decodes; ganztaegig in NeuerKalenderTerminRequest stands before
                // start and ende, so that array is refused.
                null_refused = null_refused || k.presence == json::Presence::defaulted;
                // Adds a null to hold the optional field's place. Without it, all later values
                // would move one place forward. The object gets no entry for this key.
                array.emplace_back();
                continue;
            }
            const json::FieldSpec* f = field_of(*d.spec, k.key);
            ASSERT_NE(f, nullptr) << k.key;
            // Run 0 is enough here, as the array and the object receive the same value and only
            // have to agree with each other.
            array.push_back(distinct_value(f->kind, i, 0));
            object.insert_or_assign(std::string(k.key), array.back());
        }
        const std::string text = text_of(json::Value(array));
        const Decoded got = d.decode(text);
        // The second condition covers records that want every place. UpsertWgRequest has its last
        // required field in place 2 of 5, so [null,"wert-1"] must fail; had the required part
        // filled the whole array, it would be complete and allowed.
        if (null_refused || (d.whole_array && required_end < d.keys.size())) {
            // The refusal is the expected outcome, so there is nothing to compare and the loop
            // goes on to the next record.
            EXPECT_FALSE(got.has_value()) << text << " decoded";
            continue;
        }
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
        // The object leaves the optional keys out altogether. Equal results therefore show that a
        // null in the middle of an array and a place cut off at its end both mean the same as a
        // missing key, for defaulted fields at the end as well.
        const Decoded by_key = d.decode(text_of(json::Value(object)));
        ASSERT_TRUE(by_key.has_value()) << by_key.error();
        EXPECT_EQ(text_of(*got), text_of(*by_key)) << text;
    }
}

}  // namespace
}  // namespace veltrano::api
