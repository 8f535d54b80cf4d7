// Writing relay envelopes and reading the written text back: the exact text
// of one envelope per family, and the round trip of every kind in both the
// object and the array form.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "relay/envelope.hpp"
#include "relay/sample_envelopes.hpp"

namespace {

using namespace veltrano::relay;
using veltrano::json::Value;

// One row of the exact-text test: the trace label, the envelope, and the JSON text it must turn
// into and be read back from. The text is a view, which is fine because the rows point it at
// string literals that live as long as the program.
struct ExactCase {
    const char* name;
    RelayEnvelope envelope;
    std::string_view text;
};

// Each row is checked in both directions. An exact comparison pins down what a round trip can't
// see, such as member order, the absence of blanks and the choice of escapes, since the reader
// would accept other spellings of the same data.
TEST(RelayEnvelopeEncoding, WritesTheExactTextOfEachFamily) {
    // Both sample lists are ordered by the variant's alternatives, so a subscript picks a kind:
    // `full[14]` and `bare[14]` are both `request_limit_broadcast`, one with a limit of 0 and one
    // without a limit.
    const auto full = test::envelopes_with_every_field();
    const auto bare = test::envelopes_with_required_fields_only();
    // In the raw strings a backslash stands for itself, so `\n` here is the two characters the
    // writer must emit, not a line break. Fields with no value appear as `null` instead of being
    // dropped, and a limit of 0 stays distinct from no limit. Fields that carry JSON as text, such
    // as `hinweise_json`, are written as ordinary strings, so their inner quotes are escaped.
    const ExactCase cases[] = {
        {"request_new, every field", full[0],
         R"json({"kind":"request_new","message_id":"6f1c2a4e-8b3d-4c5e-9f70-1a2b3c4d5e6f","remote_ref":"0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a","created_by_email":"pflege@dienst.example","patient_first_name":"Jürgen","patient_last_name":"O\"Neill","patient_dob":"1941-03-07","request_type":"transport","urgency":"urgent","description":"Zeile 1\nZeile 2\tmit Tab","quantity":-3,"frequency":"2x täglich","duration_from":"2026-01-01","duration_to":"2026-03-31","wound_type":"Ulcus","wound_location":"Ferse links","wound_size":"3x4 cm","decubitus_grade":"II","batch_id":"b1b2b3b4-0000-4000-8000-000000000001","verordnungsart":"folge","heilmittel_leistungen":"[\"wundversorgung\",\"blutzuckermessung\"]","grund":"Längere Versorgung","batch_general_note":"Bitte bis Freitag \\ danke","transport_ziel":"dialyse","transport_einrichtung":"Dialysezentrum Nord","transport_adresse":"Hafenstraße 1, 20095 Hamburg","transport_termin":"2026-02-03T07:30","transport_regelmaessig":"mehrmals_woechentlich","transport_rueckfahrt":true,"transport_art":"rollstuhl","transport_begleitperson":false})json"},
        {"request_new, required fields only", bare[0],
         R"json({"kind":"request_new","message_id":"m-0","remote_ref":"","created_by_email":"a@b.example","patient_first_name":"Erika","patient_last_name":"Muster","patient_dob":"1950-12-24","request_type":"prescription","urgency":"normal","description":null,"quantity":null,"frequency":null,"duration_from":null,"duration_to":null,"wound_type":null,"wound_location":null,"wound_size":null,"decubitus_grade":null,"batch_id":null,"verordnungsart":null,"heilmittel_leistungen":null,"grund":null,"batch_general_note":null,"transport_ziel":null,"transport_einrichtung":null,"transport_adresse":null,"transport_termin":null,"transport_regelmaessig":null,"transport_rueckfahrt":null,"transport_art":null,"transport_begleitperson":null})json"},
        {"status_change without comment", bare[1],
         R"json({"kind":"status_change","message_id":"m-1","remote_ref":"r-1","changed_by_email":"a@b.example","new_status":"received","comment":null})json"},
        {"request_deleted", full[6], R"json({"kind":"request_deleted","message_id":"m-6","remote_ref":"r-1"})json"},
        {"wg_upsert without address", bare[2],
         R"json({"kind":"wg_upsert","message_id":"m-2","remote_ref":"r-2","name":"WG","strasse":null,"plz":null,"ort":null,"deleted":false})json"},
        {"patient_upsert", full[3],
         R"json({"kind":"patient_upsert","message_id":"m-3","remote_ref":"r-3","wg_remote_ref":"r-2","first_name":"Erika","last_name":"Muster","dob":"1950-12-24","deleted":false,"aufnahme_notiz":"Aufnahme am Montag"})json"},
        {"medication_plan_upsert", full[9],
         R"json({"kind":"medication_plan_upsert","message_id":"m-9","remote_ref":"r-9","patient_remote_ref":"r-3","version_number":9223372036854775807,"file_name":"plan.png","mime_type":"image/png","file_hex":"89504e47","uploaded_by_email":"arzt@praxis.example"})json"},
        {"patient_document_upsert without note", bare[10],
         R"json({"kind":"patient_document_upsert","message_id":"m-10","remote_ref":"r-10","patient_remote_ref":"r-3","kategorie":"sonstiges","file_name":"d.pdf","mime_type":"application/pdf","file_hex":"","notiz":null,"uploaded_by_email":"a@b"})json"},
        {"deadline_broadcast", full[11],
         R"json({"kind":"deadline_broadcast","message_id":"m-11","annahmeschluss_tage_vorher":-5,"vorwarnung_tage_vorher":0,"notfall_ausnahme_erlaubt":true})json"},
        {"AnnahmezeitenBroadcast", full[12],
         R"json({"kind":"AnnahmezeitenBroadcast","message_id":"m-12","hinweise_json":"{\"aids\":\"nur vormittags\",\"prescription\":\"bis 12 Uhr\"}"})json"},
        {"request_limit_broadcast with a limit of zero", full[14],
         R"json({"kind":"request_limit_broadcast","message_id":"m-14","max_open_requests":0})json"},
        {"request_limit_broadcast without limit", bare[14],
         R"json({"kind":"request_limit_broadcast","message_id":"m-14","max_open_requests":null})json"},
        {"hausbesuch_status_change without optional fields", bare[16],
         R"json({"kind":"hausbesuch_status_change","message_id":"m-16","remote_ref":"r-15","status":"abgeschlossen","geaendert_von_email":"a@b.example","vorgeschlagen_von":null,"vorgeschlagener_termin":null,"bestaetigter_termin":null,"ablehnungsgrund":null,"durchfuehrung_notiz":null,"verlauf_detail":null})json"},
        {"hausbesuch_dokument_upsert", full[18],
         R"json({"kind":"hausbesuch_dokument_upsert","message_id":"m-18","remote_ref":"r-18","hausbesuch_remote_ref":"r-15","file_name":"foto.jpg","mime_type":"image/jpeg","file_hex":"ffd8ffe0","uploaded_by_email":"pflege@dienst.example","notiz":"Foto der Wunde"})json"},
        {"kommunikation_nachricht of a general thread", bare[19],
         R"json({"kind":"kommunikation_nachricht","message_id":"m-19","thread_remote_ref":"t-19","nachricht_remote_ref":"n-19","vorgang_typ":"allgemein","vorgang_remote_ref":null,"patient_first_name":null,"patient_last_name":null,"patient_dob":null,"titel":"Titel","text":"","gesendet_von_email":"a@b.example"})json"},
        {"kalender_termin_new, required fields only", bare[20],
         R"json({"kind":"kalender_termin_new","message_id":"m-20","remote_ref":"r-20","ersteller_email":"a@b.example","titel":"Termin","beschreibung":null,"kategorie":"allgemein","farbe":"#000000","ganztaegig":false,"start":"s","ende":"e","ort":null,"patient_first_name":null,"patient_last_name":null,"patient_dob":null,"teilnehmer":null,"wiederholung_typ":"keine","wiederholung_bis":null,"ersteller_rolle":"pflegedienst"})json"},
        {"kalender_termin_aktualisiert", full[22],
         R"json({"kind":"kalender_termin_aktualisiert","message_id":"m-22","remote_ref":"r-20","titel":"Besprechung","beschreibung":"Quartalsplanung","kategorie":"besprechung","farbe":"#112233","ganztaegig":false,"ort":"Raum 2","teilnehmer":"alle","geaendert_von_email":"arzt@praxis.example"})json"},
    };
    for (const auto& c : cases) {
        // Names the row in failure output, which matters because all rows share the same
        // assertions. The trace ends with each pass of the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize_relay_envelope(c.envelope), c.text);
        const auto back = deserialize_relay_envelope(c.text);
        // An assertion that stops the test, because the next line dereferences the result and
        // there is no envelope to read after a failed decode. The rows after a failing one are
        // then not run.
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.envelope);
    }
}

TEST(RelayEnvelopeEncoding, EscapesOnlyWhatJsonDemands) {
    // A hex escape in C++ takes in as many hex digits as follow it. `\x1f` ends here only because
    // `/` is not one, and `\x7f` because a backslash comes next; putting a letter from a to f in
    // either place would change the character.
    const RelayEnvelope e = RequestDeleted{"\x01\b\f\r\x1f/\x7f\"\\", "ä€😀"};
    EXPECT_EQ(serialize_relay_envelope(e),
              "{\"kind\":\"request_deleted\",\"message_id\":\"\\u0001\\b\\f\\r\\u001f/\x7f\\\"\\\\\","
              "\"remote_ref\":\"ä€😀\"}");
    const auto back = deserialize_relay_envelope(serialize_relay_envelope(e));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, e);
}

// The text written for an envelope, read back as an object value.
Value object_of(const RelayEnvelope& e) {
    // Kept in a local declared before the reader, so the text exists for as long as the reader
    // works on it.
    const std::string text = serialize_relay_envelope(e);
    veltrano::json::Reader r(text);
    Value v;
    // `expect_end` runs only if a value was read, and it makes text left over after that value a
    // failure. This has to be an `EXPECT`, since GoogleTest's fatal assertions can't be used in a
    // function that returns a value; after a failure the caller still gets whatever `v` holds.
    EXPECT_TRUE(r.read_value(v) && r.expect_end()) << r.error();
    return v;
}

// The keys of a kind in declared order, from its own field declaration.
template <class K>
std::vector<std::string> declared_keys(const K&) {
    // The unnamed parameter only serves to deduce `K`; the keys come from the static `fields()`,
    // not from the envelope's contents. The fold over the comma operator runs from left to right,
    // which is what keeps the keys in declared order.
    std::vector<std::string> keys;
    std::apply([&](const auto&... f) { (keys.emplace_back(f.key), ...); }, K::fields());
    return keys;
}

// The visitor is compiled for each alternative of the variant, so a kind without a static
// `fields()` would not build. The result depends on which kind is held, not on which of its fields
// are set.
std::vector<std::string> keys_of(const RelayEnvelope& e) {
    return std::visit([](const auto& k) { return declared_keys(k); }, e);
}

// Takes one sample per kind and checks the written text, its decoding, a reordered object and the
// array form. The expected keys come from the kinds' own declarations, so a field added to a kind
// is covered without a change here. A fatal assertion leaves this function at once, and the kinds
// after it go unchecked.
void expect_round_trips(const std::vector<RelayEnvelope>& envelopes) {
    // The list must hold one sample for each position checked below. A new kind needs a sample in
    // both lists and a new count here to be covered.
    ASSERT_EQ(envelopes.size(), 24u);
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        const RelayEnvelope& e = envelopes[i];
        // Ties three orders together: the samples, the variant's alternatives and
        // `kRelayEnvelopeTags`. The tag is looked up by `i` next, so a sample out of place would
        // otherwise be compared with the wrong tag.
        ASSERT_EQ(e.index(), i);
        const std::string tag(kRelayEnvelopeTags[i]);
        SCOPED_TRACE(tag);
        const std::string text = serialize_relay_envelope(e);

        // "kind" first, then every declared key once, in declared order.
        ASSERT_TRUE(text.starts_with("{\"kind\":\"" + tag + "\",")) << text;
        // The search position only moves forward, so a key that is present but written too early
        // is not found and fails like a missing one.
        std::size_t at = 0;
        for (const auto& key : keys_of(e)) {
            // The pattern includes both quotes and the colon, so `ort` can't match inside a longer
            // key. Nor can it match JSON carried in a string value, where the closing quote has a
            // backslash before it.
            const std::size_t found = text.find("\"" + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key;
            // Skips the key, its two quotes and the colon: `remote_ref` has 10 characters, so the
            // search goes on 13 past the match.
            at = found + key.size() + 3;
        }
        const Value object = object_of(e);
        // The one extra member is `kind`. The ordered search above passes over keys it does not
        // know, so this count is what catches an undeclared member in the output.
        EXPECT_EQ(object.as_object().size(), keys_of(e).size() + 1);

        const auto back = deserialize_relay_envelope(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, e);
        // Writing the decoded envelope again must give the same text, so decoding can't alter
        // anything that shows in the output.
        EXPECT_EQ(serialize_relay_envelope(*back), text);

        // The same members in reverse order, "kind" last.
        std::string reordered = "{";
        // Held in a variable because `keys_of` builds a new vector on each call, and `rbegin` and
        // `rend` must come from the same one.
        const auto keys = keys_of(e);
        // With `kind` at the end, the decoder passes all other members before it learns which kind
        // they belong to. For the `request_deleted` sample the text is
        // `{"remote_ref":"r-1","message_id":"m-6","kind":"request_deleted"}`.
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            veltrano::json::write_string(reordered, *key);
            reordered.push_back(':');
            veltrano::json::write_value(reordered, object.as_object().at(*key));
            // The comma can follow each member without a check for the last one, because `kind` is
            // still to come.
            reordered.push_back(',');
        }
        reordered += "\"kind\":\"" + tag + "\"}";
        const auto from_reordered = deserialize_relay_envelope(reordered);
        ASSERT_TRUE(from_reordered.has_value()) << from_reordered.error();
        EXPECT_EQ(*from_reordered, e);

        // The array form: the tag, then every value in declared order.
        Value::Array items{Value(tag)};
        // Array values have no keys, so their position alone decides the field. Fields without a
        // value are present in the object as `null`, and copying them keeps the later values in
        // their places. The `request_deleted` sample becomes `["request_deleted","m-6","r-1"]`.
        for (const auto& key : keys_of(e)) items.push_back(object.as_object().at(key));
        const std::string array_text = veltrano::json::to_text(Value(std::move(items)));
        const auto from_array = deserialize_relay_envelope(array_text);
        // Prints the array text as well, since the trace only names the tag and this text is built
        // here rather than written out in the test.
        ASSERT_TRUE(from_array.has_value()) << array_text << ": " << from_array.error();
        EXPECT_EQ(*from_array, e);
    }
}

TEST(RelayEnvelopeEncoding, EveryKindWithEveryFieldSetRoundTrips) { expect_round_trips(test::envelopes_with_every_field()); }

// Unset fields are still written as `null`, so the key order and the member count are checked just
// as for the full samples.
TEST(RelayEnvelopeEncoding, EveryKindWithOptionalFieldsNoneRoundTrips) {
    expect_round_trips(test::envelopes_with_required_fields_only());
}

// The expected envelopes are the samples without optional values, so a field that is left out must
// decode to the same empty state as one given as `null`. `patient_upsert` and
// `request_limit_broadcast` appear in both spellings. The `kommunikation_nachricht` row also
// carries an undeclared `thread_id`, which must not disturb the result.
TEST(RelayEnvelopeEncoding, AbsentAndNullOptionalFieldsDecodeAlike) {
    const auto bare = test::envelopes_with_required_fields_only();
    // Only the required keys, "kind" last; every optional field is none.
    const std::pair<std::string_view, std::size_t> cases[] = {
        {R"({"message_id":"m-0","remote_ref":"","created_by_email":"a@b.example","patient_first_name":"Erika","patient_last_name":"Muster","patient_dob":"1950-12-24","request_type":"prescription","urgency":"normal","kind":"request_new"})",
         0},
        {R"({"message_id":"m-1","remote_ref":"r-1","changed_by_email":"a@b.example","new_status":"received","kind":"status_change"})",
         1},
        {R"({"message_id":"m-3","remote_ref":"r-3","first_name":"Erika","last_name":"Muster","dob":"1950-12-24","deleted":true,"kind":"patient_upsert"})",
         3},
        {R"({"message_id":"m-3","remote_ref":"r-3","wg_remote_ref":null,"first_name":"Erika","last_name":"Muster","dob":"1950-12-24","deleted":true,"aufnahme_notiz":null,"kind":"patient_upsert"})",
         3},
        {R"({"kind":"request_limit_broadcast","message_id":"m-14"})", 14},
        {R"({"kind":"request_limit_broadcast","message_id":"m-14","max_open_requests":null})", 14},
        {R"({"kind":"kommunikation_nachricht","message_id":"m-19","thread_remote_ref":"t-19","nachricht_remote_ref":"n-19","vorgang_typ":"allgemein","titel":"Titel","text":"","gesendet_von_email":"a@b.example","thread_id":7})",
         19},
        {R"({"kind":"kalender_termin_status_change","message_id":"m-21","remote_ref":"r-20","status":"bestaetigt","geaendert_von_email":"a@b.example","start":null})",
         21},
    };
    // `index` is the position in `bare`, which is also the position of the kind in the variant;
    // 14, for example, is `request_limit_broadcast`.
    for (const auto& [text, index] : cases) {
        SCOPED_TRACE(text);
        const auto e = deserialize_relay_envelope(text);
        ASSERT_TRUE(e.has_value()) << e.error();
        EXPECT_EQ(*e, bare[index]);
    }
}

// Only a run of fields at the end can be left off, because values are matched by position. A gap
// before a later value has to be filled with `null`, as in the `kalender_termin_aktualisiert` row,
// where the email at the end is required and the empty fields before it must keep their places.
TEST(RelayEnvelopeEncoding, ArrayFormsMayEndAtFieldsThatMayBeLeftOff) {
    struct Case {
        std::string_view text;
        RelayEnvelope expected;
    };
    // The first row stops after nine nulls, from `description` to `decubitus_grade`, so `batch_id`
    // and everything behind it is left off. Other rows stop before the first optional field, or
    // after `praxis`, the first of several optional fields. The rows for `request_deleted`,
    // `kalender_termin_storniert` and `request_limit_broadcast` give all their values.
    const Case cases[] = {
        {R"(["request_new","m","r","c","f","l","d","prescription","normal",null,null,null,null,null,null,null,null,null])",
         test::request_new_with("m", "r", "c", "f", "l", "d", "prescription", "normal")},
        {R"(["request_new","m","r","c","f","l","d","transport","normal",null,5,null,null,null,null,null,null,null,"b",null,null,null,null,"krankenhaus",null,null,"2026-01-01T00:00",null,false])",
         [] {
             // Built in a lambda that is called on the spot, so only the fields that differ from
             // the helper's result are named. In the array, `5` is the second value after the
             // urgency and so lands in `quantity`; `"b"` follows seven nulls and lands in
             // `batch_id`. The closing `false` is `transport_rueckfahrt`, and the two fields after
             // it are left off.
             RequestNew r = test::request_new_with("m", "r", "c", "f", "l", "d", "transport", "normal");
             r.quantity = 5;
             r.batch_id = "b";
             r.transport_ziel = "krankenhaus";
             r.transport_termin = "2026-01-01T00:00";
             r.transport_rueckfahrt = false;
             return r;
         }()},
        {R"(["status_change","m","r","c","issued",null])", StatusChange{"m", "r", "c", "issued", std::nullopt}},
        {R"(["patient_upsert","m","r","w","f","l","d",false])",
         PatientUpsert{"m", "r", "w", "f", "l", "d", false, std::nullopt}},
        {R"(["versicherung_status_change","m","r","abgelehnt"])",
         VersicherungStatusChange{"m", "r", "abgelehnt", std::nullopt}},
        {R"(["hausbesuch_status_change","m","r","bestaetigt","e"])",
         HausbesuchStatusChange{"m", "r", "bestaetigt", "e", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt}},
        {R"(["hausbesuch_status_change","m","r","termin_vorgeschlagen","e","praxis"])",
         HausbesuchStatusChange{"m", "r", "termin_vorgeschlagen", "e", veltrano::fachdb::OrgSide("praxis"),
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"(["hausbesuch_dokument_upsert","m","r","h","f","image/png","","u"])",
         HausbesuchDokumentUpsert{"m", "r", "h", "f", "image/png", "", "u", std::nullopt}},
        {R"(["kalender_termin_status_change","m","r","vorgeschlagen","e"])",
         KalenderTerminStatusChange{"m", "r", "vorgeschlagen", "e", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt}},
        {R"(["kalender_termin_status_change","m","r","vorgeschlagen","e","praxis"])",
         KalenderTerminStatusChange{"m", "r", "vorgeschlagen", "e", veltrano::fachdb::OrgSide("praxis"), std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {R"(["kalender_termin_aktualisiert","m","r","t",null,"k","#fff",true,null,null,"e"])",
         KalenderTerminAktualisiert{"m", "r", "t", std::nullopt, veltrano::fachdb::KalenderKategorie::as_read("k"),
                                    "#fff", true, std::nullopt, std::nullopt, "e"}},
        {R"(["request_limit_broadcast","m",null])", RequestLimitBroadcast{"m", std::nullopt}},
        {R"(["request_deleted","m","r"])", RequestDeleted{"m", "r"}},
        {R"(["kalender_termin_storniert","m","r"])", KalenderTerminStorniert{"m", "r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = deserialize_relay_envelope(c.text);
        ASSERT_TRUE(e.has_value()) << e.error();
        // Fields missing from the array are `std::nullopt` in the expected envelope, so this also
        // shows that they were not filled with some default.
        EXPECT_EQ(*e, c.expected);
    }
}

// Decoding checks the shape of an envelope, not the meaning of its values: unknown codes, empty
// ids and text that is not hex arrive unchanged. Code that uses a decoded envelope can't take a
// successful decode as proof that such a value is valid.
TEST(RelayEnvelopeEncoding, ValuesPassUnchecked) {
    struct Case {
        std::string_view text;
        RelayEnvelope expected;
    };
    const Case cases[] = {
        // Integers over the whole signed range, zero and negatives included.
        {R"({"kind":"deadline_broadcast","message_id":"m","annahmeschluss_tage_vorher":-9223372036854775808,"vorwarnung_tage_vorher":9223372036854775807,"notfall_ausnahme_erlaubt":false})",
         DeadlineBroadcast{"m", INT64_MIN, INT64_MAX, false}},
        {R"({"kind":"request_limit_broadcast","message_id":"m","max_open_requests":-0})",
         RequestLimitBroadcast{"m", 0}},
        // Codes outside their lists, non-JSON embedded JSON, non-hex file text.
        {R"({"kind":"status_change","message_id":"","remote_ref":"r","changed_by_email":"","new_status":"Erledigt"})",
         StatusChange{"", "r", "", veltrano::fachdb::RequestStatus::as_read("Erledigt"), std::nullopt}},
        {R"({"kind":"AnnahmezeitenBroadcast","message_id":"m","hinweise_json":"kein JSON {"})",
         AnnahmezeitenBroadcast{"m", "kein JSON {"}},
        {R"({"kind":"request_attachment_upsert","message_id":"m","remote_ref":"r","file_name":"x","mime_type":"text/plain","file_hex":"ABCDEFzz","uploaded_by_email":"u"})",
         RequestAttachmentUpsert{"m", "r", "x", "text/plain", "ABCDEFzz", "u"}},
        // Escapes in keys and tags are resolved before matching.
        {R"({"\u006bind":"request\u005fdeleted","message\u005fid":"\u00e4\ud83d\ude00","remote_ref":"r"})",
         RequestDeleted{"ä😀", "r"}},
        // Blanks and line breaks between all tokens.
        {" \r\n{ \"kind\" :\t\"hausbesuch_storniert\" ,\n \"message_id\" : \"m\" , \"remote_ref\":\"r\" } \n\t",
         HausbesuchStorniert{"m", "r"}},
        {" [ \"kalender_termin_storniert\" , \"m\" ,\n\"r\" ] ", KalenderTerminStorniert{"m", "r"}},
        // Undeclared keys, repeated and nested, are skipped; so is a key of
        // another kind.
        {R"({"x":{"y":[1,{"z":null}]},"x":2,"kind":"request_deleted","file_hex":true,"message_id":"m","remote_ref":"r","Remote_ref":5})",
         RequestDeleted{"m", "r"}},
        {R"({"kind":"deadline_broadcast","message_id":"m","remote_ref":1,"max_open_requests":3,"annahmeschluss_tage_vorher":1,"vorwarnung_tage_vorher":2,"notfall_ausnahme_erlaubt":true})",
         DeadlineBroadcast{"m", 1, 2, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = deserialize_relay_envelope(c.text);
        ASSERT_TRUE(e.has_value()) << e.error();
        // Compares whole envelopes, so a skipped member that leaked into a declared field would
        // show up here.
        EXPECT_EQ(*e, c.expected);
    }
}

// Covers the overload that takes bytes instead of text; the other tests pass strings.
TEST(RelayEnvelopeEncoding, DecodesFromBytes) {
    const std::string text = R"({"kind":"received_confirmation","message_id":"m","remote_ref":"r","confirmed_by_email":"c"})";
    // Copies the characters into a vector of the element type the span needs. The span below only
    // refers to this storage, so the vector has to outlive the call.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto e = deserialize_relay_envelope(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(e.has_value()) << e.error();
    // The expected value is wrapped in `RelayEnvelope` so that both sides of the comparison have
    // the same type, which makes it check the kind as well as the fields.
    EXPECT_EQ(*e, RelayEnvelope(ReceivedConfirmation{"m", "r", "c"}));
}

}  // namespace
