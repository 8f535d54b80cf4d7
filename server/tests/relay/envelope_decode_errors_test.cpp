// The texts with which the relay envelope decoder refuses input: faults
// found while the text is read carry the reader's position, faults of a
// kind's fields do not.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "relay/envelope.hpp"

namespace {

using veltrano::relay::deserialize_relay_envelope;

// The 24 tags the decoder accepts, in the order and with the backticks its refusal of an unknown
// tag prints them. Cases compare the whole text, so a kind added to, renamed in or moved within
// the decoder's list must change here in the same way. AnnahmezeitenBroadcast is the one tag not
// in snake case; the Frame cases hold that its snake case and lower case spellings are refused.
constexpr std::string_view kAllTags =
    "one of `request_new`, `status_change`, `wg_upsert`, `patient_upsert`, `patient_approval_status`, "
    "`versicherung_status_change`, `request_deleted`, `request_attachment_upsert`, `received_confirmation`, "
    "`medication_plan_upsert`, `patient_document_upsert`, `deadline_broadcast`, `AnnahmezeitenBroadcast`, "
    "`medication_upsert`, `request_limit_broadcast`, `hausbesuch_new`, `hausbesuch_status_change`, "
    "`hausbesuch_storniert`, `hausbesuch_dokument_upsert`, `kommunikation_nachricht`, `kalender_termin_new`, "
    "`kalender_termin_status_change`, `kalender_termin_aktualisiert`, `kalender_termin_storniert`";

// Builds the full refusal for a tag the decoder does not know. The column is that of the tag's
// closing quote, which the caller counts: in {"kind":"Request_New"} nine bytes come before the tag
// and eleven belong to it, so the quote is at 21. An empty tag gives 10, and in the array form
// ["nope" gives 7.
std::string unknown(std::string_view tag, int column) {
    // The line is fixed at 1, so this helper fits only inputs with no line break before the end of
    // the tag. The tag goes in as it was sent, a leading blank included.
    return "unknown variant `" + std::string(tag) + "`, expected " + std::string(kAllTags) + " at line 1 column " +
           std::to_string(column);
}

// Reduces a decoding to one string, so that success and refusal can both be compared with the
// expected text.
std::string error_of(std::string_view input) {
    const auto e = deserialize_relay_envelope(input);
    // No case expects "(decoded)", so input that is wrongly accepted shows up as an ordinary
    // mismatch, and error() is asked for only when there is no value.
    return e.has_value() ? std::string("(decoded)") : e.error();
}

// One row of a table: an input and the complete text it must be refused with. Position, backticks
// and quotes are all part of the comparison.
struct Case {
    // Shown in the trace of a failure; it has no part in the check.
    const char* name;
    // Handed to the decoder byte for byte. Some rows hold control characters or bytes that are not
    // UTF-8 on purpose.
    std::string input;
    // Ends in "at line L column C" for faults met while reading, and has no such ending for faults
    // of a kind's fields. A row that gains or loses that ending says that the fault is now found
    // at another stage.
    std::string expected;
};

// Runs a table of refusals through error_of. Only for inputs that must fail; an input that must
// decode needs an assertion of its own, as the nesting test has.
void expect_errors(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        // The rows share one EXPECT_EQ line, so without the trace a failure would not name its
        // row.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so that one wrong text does not hide the rows after it.
        EXPECT_EQ(error_of(c.input), c.expected) << c.input;
    }
}

// A sound request_deleted object up to its closing brace, 59 bytes.
const std::string kDeletedOpen = R"({"kind":"request_deleted","message_id":"a","remote_ref":"b")";

// Faults of the outermost value and of its tag, and what follows the envelope. The last row fixes
// an order: an object without its fields and with a stray x behind it is refused for message_id,
// so the fields are converted before the rest of the input is looked at.
TEST(RelayEnvelopeDecodeErrors, Frame) {
    // Columns below are counted from this length: with "} x" appended the brace is byte 60, the
    // blank 61 and the x 62. A changed prefix should stop here instead of failing row after row.
    // The Syntax test counts from the same 59 without checking it.
    ASSERT_EQ(kDeletedOpen.size(), 59u);
    expect_errors({
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"blanks only", " \n\t", "EOF while parsing a value at line 2 column 1"},
        {"string", R"("request_deleted")",
         "invalid type: string \"request_deleted\", expected internally tagged enum RelayEnvelope at line 1 column 17"},
        {"integer", "5", "invalid type: integer `5`, expected internally tagged enum RelayEnvelope at line 1 column 1"},
        {"negative float", " -1.5",
         "invalid type: floating point `-1.5`, expected internally tagged enum RelayEnvelope at line 1 column 5"},
        {"null", "null", "invalid type: null, expected internally tagged enum RelayEnvelope at line 1 column 4"},
        {"true", "true", "invalid type: boolean `true`, expected internally tagged enum RelayEnvelope at line 1 column 4"},
        {"stray byte", "x", "expected value at line 1 column 1"},
        {"empty object", "{}", "missing field `kind` at line 1 column 2"},
        {"empty array", "[]", "missing field `kind` at line 1 column 2"},
        {"empty object with blanks", "{ \n }", "missing field `kind` at line 2 column 2"},
        {"object without tag", R"({"message_id":"a"})", "missing field `kind` at line 1 column 18"},
        {"number as tag", R"({"kind":5,"message_id":"a"})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {"null as tag", R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {"object as tag", R"({"kind":{}})", "invalid type: map, expected variant identifier at line 1 column 8"},
        {"number as tag on line 2", "{\n\"kind\": 5}",
         "invalid type: integer `5`, expected variant identifier at line 2 column 9"},
        {"tag in snake case", R"({"kind":"annahmezeiten_broadcast"})", unknown("annahmezeiten_broadcast", 33)},
        {"tag in lower case", R"({"kind":"annahmezeitenbroadcast"})", unknown("annahmezeitenbroadcast", 32)},
        {"tag in other capitals", R"({"kind":"Request_New"})", unknown("Request_New", 21)},
        {"tag with a blank", R"({"kind":" request_new"})", unknown(" request_new", 22)},
        {"empty tag", R"({"kind":""})", unknown("", 10)},
        {"unknown tag after fields", R"({"message_id":"a","kind":"nope"})", unknown("nope", 31)},
        {"tag twice", R"({"kind":"request_deleted","kind":"request_deleted"})",
         "duplicate field `kind` at line 1 column 32"},
        {"tag twice, blanks after the key", R"({"kind":"request_deleted","kind"  :"x"})",
         "duplicate field `kind` at line 1 column 34"},
        {"array: number as tag", "[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {"array: unknown tag", R"(["nope","a","b"])", unknown("nope", 7)},
        {"trailing characters", kDeletedOpen + "} x", "trailing characters at line 1 column 62"},
        {"second envelope", kDeletedOpen + "}{}", "trailing characters at line 1 column 61"},
        {"trailing characters on line 2", kDeletedOpen + "}\n\n  ]", "trailing characters at line 3 column 3"},
        {"fields before trailing characters", R"({"kind":"request_deleted"} x)", "missing field `message_id`"},
    });
}

// Text that is not sound JSON, cut short or malformed. Such a fault wins over a wrong field even
// when the field comes first: the last row has message_id as 5 at column 40, yet the missing value
// at column 46 is what gets reported. Values of keys the kind does not know are checked as well,
// as the rows with x show.
TEST(RelayEnvelopeDecodeErrors, Syntax) {
    expect_errors({
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"open array", "[", "EOF while parsing a list at line 1 column 1"},
        {"cut after tag key", R"({"kind")", "EOF while parsing an object at line 1 column 7"},
        {"cut after colon", R"({"kind":)", "EOF while parsing a value at line 1 column 8"},
        {"cut in tag", R"({"kind":"requ)", "EOF while parsing a string at line 1 column 13"},
        {"cut before closing brace", kDeletedOpen, "EOF while parsing an object at line 1 column 59"},
        {"cut in array", R"(["request_deleted","a")", "EOF while parsing a list at line 1 column 22"},
        {"no colon", R"({"kind" "request_deleted"})", "expected `:` at line 1 column 9"},
        {"no comma", R"({"kind":"request_deleted" "message_id":"a"})", "expected `,` or `}` at line 1 column 27"},
        {"no comma in array", R"(["request_deleted" "a"])", "expected `,` or `]` at line 1 column 20"},
        {"trailing comma", kDeletedOpen + ",}", "trailing comma at line 1 column 61"},
        {"trailing comma in array", R"(["request_deleted","a",])", "trailing comma at line 1 column 24"},
        {"bare key", R"({kind:"request_deleted"})", "key must be a string at line 1 column 2"},
        {"bad escape in a skipped value", R"({"kind":"request_deleted","x":"\q"})", "invalid escape at line 1 column 33"},
        {"bad literal in a field", R"({"kind":"request_deleted","message_id":nul})", "expected ident at line 1 column 43"},
        {"raw control character", "{\"kind\":\"request_deleted\",\"message_id\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 42"},
        {"invalid UTF-8 in a skipped value", "{\"x\":\"\xff\",\"kind\":\"request_deleted\"}",
         "invalid unicode code point at line 1 column 8"},
        {"lone surrogate", R"({"kind":"request_deleted","message_id":"\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 46"},
        {"bad number", R"({"kind":"request_deleted","x":01})", "invalid number at line 1 column 32"},
        {"number out of range", R"({"kind":"request_deleted","x":1e999})", "number out of range at line 1 column 35"},
        {"syntax fault before a field fault", R"({"kind":"request_deleted","message_id":5,"x":})",
         "expected value at line 1 column 46"},
    });
}

// Holds the depth limit from both sides: 127 levels decode, and the bracket that opens level 128
// is refused at its own column. The nested value sits under a key that request_deleted does not
// use, so skipped values count towards the depth too.
TEST(RelayEnvelopeDecodeErrors, NestingIsLimitedTo127Levels) {
    const std::string prefix = kDeletedOpen + ",\"x\":";
    // Gives balanced empty arrays, nested(2) being "[[]]". The count must not be negative, since
    // it becomes an unsigned string length.
    const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The envelope's own object is the first level.
    const auto ok = deserialize_relay_envelope(prefix + nested(126) + "}");
    // 126 arrays inside the object make exactly 127 levels. gtest evaluates the streamed error()
    // only when the check fails, which is when there is an error to print.
    EXPECT_TRUE(ok.has_value()) << ok.error();
    // The prefix is 64 bytes, 59 and five for the key, so the 127th bracket, which opens level
    // 128, is at column 191.
    EXPECT_EQ(error_of(prefix + nested(127) + "}"),
              "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127));
    // Also in the array form, and before the tag of an object is known.
    const std::string array_prefix = R"(["request_deleted","a","b",)";
    // Here the envelope's own array is the first level, so again the 127th bracket inside is one
    // too many. Nothing is closed, and request_deleted takes only two elements, but the limit is
    // hit before the end of input or the element count can matter.
    EXPECT_EQ(error_of(array_prefix + std::string(200, '[')),
              "recursion limit exceeded at line 1 column " + std::to_string(array_prefix.size() + 127));
    // Five bytes and 127 brackets give column 132. The reader must stop there: following a million
    // brackets by recursion could use up the stack, and the tag that is missing must not be
    // reported first.
    EXPECT_EQ(error_of("{\"x\":" + std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 132");
}

// Faults in the fields of a kind, none with a position. Wrong types and repeated keys are reported
// in input order, so remote_ref as 5 wins over a later message_id of null. Missing fields come in
// declared order, so message_id is named before remote_ref when both are absent. Keys match
// exactly; New_status is skipped like an unknown key and new_status then counts as missing.
TEST(RelayEnvelopeDecodeErrors, FieldsOfTheObjectForm) {
    // Each of these four prefixes stops before its closing brace, so that a row can append one
    // field and close the object. This one has every required field and lacks only the optional
    // comment.
    const std::string sc = R"({"kind":"status_change","message_id":"a","remote_ref":"b","changed_by_email":"c","new_status":"d")";
    // Also complete: the fields that rows add to it, such as quantity, description and
    // transport_rueckfahrt, may be left out.
    const std::string rn =
        R"({"kind":"request_new","message_id":"m","remote_ref":"r","created_by_email":"c","patient_first_name":"f","patient_last_name":"l","patient_dob":"d","request_type":"t","urgency":"normal")";
    // Leaves out version_number, which is required, so that a row can supply a bad one or close
    // the object without it.
    const std::string mp =
        R"({"kind":"medication_plan_upsert","message_id":"m","remote_ref":"r","patient_remote_ref":"p","file_name":"f","mime_type":"image/png","file_hex":"00","uploaded_by_email":"u")";
    // Leaves out the required boolean ganztaegig, for the same use.
    const std::string kn =
        R"({"kind":"kalender_termin_new","message_id":"m","remote_ref":"r","ersteller_email":"e","titel":"t","kategorie":"k","farbe":"f","start":"s","ende":"e","wiederholung_typ":"keine","ersteller_rolle":"praxis")";
    // These four checks prove the prefixes sound once completed, so a refusal below comes from
    // what its row appends and not from the prefix.
    ASSERT_TRUE(deserialize_relay_envelope(sc + "}").has_value());
    ASSERT_TRUE(deserialize_relay_envelope(rn + "}").has_value());
    ASSERT_TRUE(deserialize_relay_envelope(mp + ",\"version_number\":1}").has_value());
    ASSERT_TRUE(deserialize_relay_envelope(kn + ",\"ganztaegig\":true}").has_value());
    // Integers show three outcomes by size. 9223372036854775808, one above the i64 maximum, is
    // still an integer and an invalid value. 18446744073709551616 no longer fits 64 unsigned bits
    // and -9223372036854775809 no longer fits signed ones, so both are read as floating point and
    // are an invalid type. 2.0 and 1e3 are refused too, although they are whole. A repeated key is
    // refused before its value is converted, and a first value of null still counts.
    expect_errors({
        {"only the tag", R"({"kind":"request_deleted"})", "missing field `message_id`"},
        {"only the tag, every kind's first field", R"({"kind":"AnnahmezeitenBroadcast"})", "missing field `message_id`"},
        {"null for a required text", R"({"kind":"request_deleted","message_id":null,"remote_ref":"b"})",
         "invalid type: null, expected a string"},
        {"a field twice with equal values", R"({"kind":"request_deleted","message_id":"a","message_id":"a","remote_ref":"b"})",
         "duplicate field `message_id`"},
        {"duplicate before its bad value", R"({"kind":"request_deleted","message_id":"a","message_id":5})",
         "duplicate field `message_id`"},
        {"optional field twice, first null", sc + R"(,"comment":null,"comment":"x"})", "duplicate field `comment`"},
        {"missing new_status", R"({"kind":"status_change","message_id":"a","remote_ref":"b","changed_by_email":"c"})",
         "missing field `new_status`"},
        {"first missing in declared order", R"({"kind":"status_change","changed_by_email":"c","new_status":"d"})",
         "missing field `message_id`"},
        {"key in other capitals is skipped",
         R"({"kind":"status_change","message_id":"a","remote_ref":"b","changed_by_email":"c","New_status":"d"})",
         "missing field `new_status`"},
        {"key with a blank is skipped",
         R"({"kind":"status_change","message_id":"a","remote_ref":"b","changed_by_email":"c","new_status ":"d"})",
         "missing field `new_status`"},
        {"number for comment", sc + R"(,"comment":1})", "invalid type: integer `1`, expected a string"},
        {"map for comment", sc + R"(,"comment":{"a":1}})", "invalid type: map, expected a string"},
        {"sequence for comment", sc + R"(,"comment":[]})", "invalid type: sequence, expected a string"},
        {"found string with escapes", rn + R"(,"quantity":"a\"b\n"})",
         "invalid type: string \"a\\\"b\\n\", expected i64"},
        {"request_new without remote_ref and urgency",
         R"({"kind":"request_new","message_id":"m","created_by_email":"c","patient_first_name":"f","patient_last_name":"l","patient_dob":"d","request_type":"t"})",
         "missing field `remote_ref`"},
        {"integer for an optional boolean", rn + R"(,"transport_rueckfahrt":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"boolean for an optional text", rn + R"(,"transport_regelmaessig":true})",
         "invalid type: boolean `true`, expected a string"},
        {"digits as string for an integer", rn + R"(,"quantity":"5"})", "invalid type: string \"5\", expected i64"},
        {"fraction for an integer", rn + R"(,"quantity":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {"optional field twice, first null, request_new", rn + R"(,"description":null,"description":"x"})",
         "duplicate field `description`"},
        {"above the signed range", mp + R"(,"version_number":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"largest unsigned", mp + R"(,"version_number":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        {"beyond the unsigned range", mp + R"(,"version_number":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"below the signed range", mp + R"(,"version_number":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"whole float", mp + R"(,"version_number":2.0})", "invalid type: floating point `2.0`, expected i64"},
        {"exponent", mp + R"(,"version_number":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {"null for an integer", mp + R"(,"version_number":null})", "invalid type: null, expected i64"},
        {"missing integer", mp + "}", "missing field `version_number`"},
        {"key in other capitals, integer", mp + R"(,"Version_number":1})", "missing field `version_number`"},
        {"null for a boolean", kn + R"(,"ganztaegig":null})", "invalid type: null, expected a boolean"},
        {"zero for a boolean", kn + R"(,"ganztaegig":0})", "invalid type: integer `0`, expected a boolean"},
        {"string for a boolean", kn + R"(,"ganztaegig":"false"})",
         "invalid type: string \"false\", expected a boolean"},
        {"missing boolean", kn + "}", "missing field `ganztaegig`"},
        {"missing deleted", R"({"kind":"wg_upsert","message_id":"m","remote_ref":"r","name":"n"})",
         "missing field `deleted`"},
        {"deleted in other capitals",
         R"({"kind":"patient_upsert","message_id":"m","remote_ref":"r","first_name":"f","last_name":"l","dob":"d","Deleted":true})",
         "missing field `deleted`"},
        {"number for plz", R"({"kind":"wg_upsert","message_id":"m","remote_ref":"r","name":"n","plz":1067,"deleted":false})",
         "invalid type: integer `1067`, expected a string"},
        {"string true for a required boolean",
         R"({"kind":"deadline_broadcast","message_id":"m","annahmeschluss_tage_vorher":1,"vorwarnung_tage_vorher":2,"notfall_ausnahme_erlaubt":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"duplicate max_open_requests, first null",
         R"({"kind":"request_limit_broadcast","message_id":"m","max_open_requests":null,"max_open_requests":1})",
         "duplicate field `max_open_requests`"},
        {"first conversion fault in input order",
         R"({"kind":"request_deleted","remote_ref":5,"message_id":null})", "invalid type: integer `5`, expected a string"},
    });
}

// The array form carries the tag first and then the fields by position. Too few elements name the
// variant and its size, too many say only "expected N elements in sequence". Elements are
// converted before the count is judged, so ["request_deleted",5] is refused for its type although
// it is also too short.
TEST(RelayEnvelopeDecodeErrors, LengthsOfTheArrayForm) {
    // Gives n text elements, each with its comma in front, so that they can follow the tag
    // directly: texts(2) is ,"v","v" and texts(0) is empty and leaves no stray comma.
    const auto texts = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += ",\"v\"";
        return out;
    };
    // The same with null, for positions that may be empty. In the row with 31 elements, eight
    // texts and 23 nulls reach the length fault without a type fault, so request_new takes null in
    // every place from the ninth to the thirtieth.
    const auto nulls = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += ",null";
        return out;
    };
    // n counts the elements after the tag, as the lengths in the messages do:
    // array("request_deleted", 1) is ["request_deleted","v"] and is refused as length 1. It suits
    // a kind only as far as its leading elements accept text; a number or boolean among them would
    // give a type fault first, which is why deadline_broadcast and kalender_termin_new are written
    // out.
    const auto array = [&](std::string_view tag, int n) { return "[\"" + std::string(tag) + "\"" + texts(n) + "]"; };
    // The length in the message is not always the number of elements sent, so it cannot be worked
    // out from n: patient_upsert with two must say 3, and kommunikation_nachricht must say 8 for
    // four as well as for five, but 10 for ten.
    expect_errors({
        {"tag only", R"(["request_deleted"])",
         "invalid length 0, expected struct variant RelayEnvelope::RequestDeleted with 2 elements"},
        {"request_deleted, one", array("request_deleted", 1),
         "invalid length 1, expected struct variant RelayEnvelope::RequestDeleted with 2 elements"},
        {"request_deleted, three", array("request_deleted", 3), "invalid length 3, expected 2 elements in sequence"},
        {"hausbesuch_storniert, three", array("hausbesuch_storniert", 3), "invalid length 3, expected 2 elements in sequence"},
        {"kalender_termin_storniert, one", array("kalender_termin_storniert", 1),
         "invalid length 1, expected struct variant RelayEnvelope::KalenderTerminStorniert with 2 elements"},
        {"status_change, four", array("status_change", 4),
         "invalid length 4, expected struct variant RelayEnvelope::StatusChange with 5 elements"},
        {"status_change, six", R"(["status_change","a","b","c","d",null,"x"])",
         "invalid length 6, expected 5 elements in sequence"},
        {"received_confirmation, two", array("received_confirmation", 2),
         "invalid length 2, expected struct variant RelayEnvelope::ReceivedConfirmation with 3 elements"},
        {"request_new, sixteen", R"(["request_new","m","r","c","f","l","d","t","u",null,null,null,null,null,null,null,null])",
         "invalid length 16, expected struct variant RelayEnvelope::RequestNew with 30 elements"},
        {"request_new, thirty-one", R"(["request_new","m","r","c","f","l","d","t","u")" + nulls(23) + "]",
         "invalid length 31, expected 30 elements in sequence"},
        {"wg_upsert, six", array("wg_upsert", 6),
         "invalid length 6, expected struct variant RelayEnvelope::WgUpsert with 7 elements"},
        {"wg_upsert, three", array("wg_upsert", 3),
         "invalid length 3, expected struct variant RelayEnvelope::WgUpsert with 7 elements"},
        {"patient_upsert, two", array("patient_upsert", 2),
         "invalid length 3, expected struct variant RelayEnvelope::PatientUpsert with 8 elements"},
        {"patient_approval_status, two", array("patient_approval_status", 2),
         "invalid length 2, expected struct variant RelayEnvelope::PatientApprovalStatus with 3 elements"},
        {"versicherung_status_change, five", array("versicherung_status_change", 5),
         "invalid length 5, expected 4 elements in sequence"},
        {"medication_upsert, nine", array("medication_upsert", 9),
         "invalid length 9, expected struct variant RelayEnvelope::MedicationUpsert with 11 elements"},
        {"patient_document_upsert, seven", array("patient_document_upsert", 7),
         "invalid length 7, expected struct variant RelayEnvelope::PatientDocumentUpsert with 9 elements"},
        {"medication_plan_upsert, three", array("medication_plan_upsert", 3),
         "invalid length 3, expected struct variant RelayEnvelope::MedicationPlanUpsert with 8 elements"},
        {"deadline_broadcast, three", R"(["deadline_broadcast","m",1,2])",
         "invalid length 3, expected struct variant RelayEnvelope::DeadlineBroadcast with 4 elements"},
        {"deadline_broadcast, five", R"(["deadline_broadcast","m",1,2,true,"x"])",
         "invalid length 5, expected 4 elements in sequence"},
        {"AnnahmezeitenBroadcast, one", array("AnnahmezeitenBroadcast", 1),
         "invalid length 1, expected struct variant RelayEnvelope::AnnahmezeitenBroadcast with 2 elements"},
        {"request_limit_broadcast, one", array("request_limit_broadcast", 1),
         "invalid length 1, expected struct variant RelayEnvelope::RequestLimitBroadcast with 2 elements"},
        {"hausbesuch_new, nine", array("hausbesuch_new", 9),
         "invalid length 9, expected struct variant RelayEnvelope::HausbesuchNew with 15 elements"},
        {"hausbesuch_status_change, three", array("hausbesuch_status_change", 3),
         "invalid length 3, expected struct variant RelayEnvelope::HausbesuchStatusChange with 10 elements"},
        {"hausbesuch_dokument_upsert, six", array("hausbesuch_dokument_upsert", 6),
         "invalid length 6, expected struct variant RelayEnvelope::HausbesuchDokumentUpsert with 8 elements"},
        {"kommunikation_nachricht, four", array("kommunikation_nachricht", 4),
         "invalid length 8, expected struct variant RelayEnvelope::KommunikationNachricht with 11 elements"},
        {"kommunikation_nachricht, five", array("kommunikation_nachricht", 5),
         "invalid length 8, expected struct variant RelayEnvelope::KommunikationNachricht with 11 elements"},
        {"kommunikation_nachricht, ten", array("kommunikation_nachricht", 10),
         "invalid length 10, expected struct variant RelayEnvelope::KommunikationNachricht with 11 elements"},
        {"kalender_termin_new, seventeen", R"(["kalender_termin_new","m","r","e","t",null,"k","f",false,"s","e",null,null,null,null,null,"keine",null])",
         "invalid length 17, expected struct variant RelayEnvelope::KalenderTerminNew with 18 elements"},
        {"kalender_termin_status_change, three", array("kalender_termin_status_change", 3),
         "invalid length 3, expected struct variant RelayEnvelope::KalenderTerminStatusChange with 10 elements"},
        {"kalender_termin_aktualisiert, nine", R"(["kalender_termin_aktualisiert","m","r","t",null,"k","f",true,null,null])",
         "invalid length 9, expected struct variant RelayEnvelope::KalenderTerminAktualisiert with 10 elements"},
        {"type fault before the length", R"(["request_deleted",5])", "invalid type: integer `5`, expected a string"},
        {"string for a boolean element", R"(["kalender_termin_aktualisiert","m","r","t",null,"k","f","true",null,null,"e"])",
         "invalid type: string \"true\", expected a boolean"},
        {"integer for an optional element", R"(["status_change","a","b","c","d",5])",
         "invalid type: integer `5`, expected a string"},
    });
}

}  // namespace
