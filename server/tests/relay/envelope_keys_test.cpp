// The tag and key matchers of relay envelopes, checked against the key
// lists written out here rather than against the kinds' own declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/envelope.hpp"

namespace {

using namespace veltrano::relay;

// Compares the relay's tag and key matchers with lists typed out by hand, so a key that is moved,
// renamed or dropped in the declarations shows up here. A tag is first turned into its position
// among the kinds, and that position then picks the matcher for the kind's keys. Unknown tags must
// come back as an error with a fixed text, while unknown keys give the number of keys the kind
// has. One shared table supplies tag, matcher and keys to the test that goes through the kinds, so
// its order must be that of the tags.
TEST(RelayEnvelopeKeys, TagsGiveTheirPositions) {
    // The index in this array is the expected position: request_new is 0, AnnahmezeitenBroadcast
    // is 12 and kalender_termin_storniert is 23. A tag inserted in the middle moves the later ones
    // and has to be inserted at the same place in the lists below.
    const std::string_view tags[] = {
        "request_new",           "status_change",           "wg_upsert",
        "patient_upsert",        "patient_approval_status", "versicherung_status_change",
        "request_deleted",       "request_attachment_upsert", "received_confirmation",
        "medication_plan_upsert", "patient_document_upsert", "deadline_broadcast",
        "AnnahmezeitenBroadcast", "medication_upsert",       "request_limit_broadcast",
        "hausbesuch_new",        "hausbesuch_status_change", "hausbesuch_storniert",
        "hausbesuch_dokument_upsert", "kommunikation_nachricht", "kalender_termin_new",
        "kalender_termin_status_change", "kalender_termin_aktualisiert", "kalender_termin_storniert",
    };
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        const auto position = match_relay_envelope_kind(tags[i]);
        // The assertion ends the test on a missing position, because the next line dereferences
        // the result.
        ASSERT_TRUE(position.has_value()) << tags[i];
        EXPECT_EQ(*position, i) << tags[i];
    }
}

TEST(RelayEnvelopeKeys, OtherTagsAreUnknown) {
    // The error text names the tags in declaration order, each in backticks. It is compared as a
    // whole, so a new kind changes this string too.
    const std::string list =
        "one of `request_new`, `status_change`, `wg_upsert`, `patient_upsert`, `patient_approval_status`, "
        "`versicherung_status_change`, `request_deleted`, `request_attachment_upsert`, `received_confirmation`, "
        "`medication_plan_upsert`, `patient_document_upsert`, `deadline_broadcast`, `AnnahmezeitenBroadcast`, "
        "`medication_upsert`, `request_limit_broadcast`, `hausbesuch_new`, `hausbesuch_status_change`, "
        "`hausbesuch_storniert`, `hausbesuch_dokument_upsert`, `kommunikation_nachricht`, `kalender_termin_new`, "
        "`kalender_termin_status_change`, `kalender_termin_aktualisiert`, `kalender_termin_storniert`";
    // Near misses show that matching is exact: another letter case, a space before or after, the
    // empty tag, a position given as a digit, and a tag one character short or long. The first
    // entry is the snake case spelling of the one tag that is written AnnahmezeitenBroadcast.
    for (const std::string_view tag : {"annahmezeiten_broadcast", "Request_New", " request_new", "request_new ", "",
                                       "0", "kalender_termin_stornier", "kalender_termin_storniertx"}) {
        const auto position = match_relay_envelope_kind(tag);
        ASSERT_FALSE(position.has_value()) << tag;
        // The rejected tag is quoted unchanged, spaces included, so " request_new" can be told
        // from the valid tag in the message.
        EXPECT_EQ(position.error(), "unknown variant `" + std::string(tag) + "`, expected " + list);
    }
}

using Matcher = std::size_t (*)(std::string_view);

// Ties a tag to the function that must serve it and to its keys in the order of their positions.
struct KindKeys {
    const char* tag;
    Matcher matcher;
    std::vector<std::string_view> keys;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// and the string views in it stay valid. Entries stand in tag order, since the caller uses the
// index as the kind's position. The request_deleted, hausbesuch_storniert and
// kalender_termin_storniert entries share one matcher because their keys are the same two.
const std::vector<KindKeys>& all_kind_keys() {
    static const std::vector<KindKeys> all = {
        {"request_new", match_request_new_field,
         {"message_id", "remote_ref", "created_by_email", "patient_first_name", "patient_last_name", "patient_dob",
          "request_type", "urgency", "description", "quantity", "frequency", "duration_from", "duration_to",
          "wound_type", "wound_location", "wound_size", "decubitus_grade", "batch_id", "verordnungsart",
          "heilmittel_leistungen", "grund", "batch_general_note", "transport_ziel", "transport_einrichtung",
          "transport_adresse", "transport_termin", "transport_regelmaessig", "transport_rueckfahrt", "transport_art",
          "transport_begleitperson"}},
        {"status_change", match_status_change_field,
         {"message_id", "remote_ref", "changed_by_email", "new_status", "comment"}},
        {"wg_upsert", match_wg_upsert_field, {"message_id", "remote_ref", "name", "strasse", "plz", "ort", "deleted"}},
        {"patient_upsert", match_patient_upsert_field,
         {"message_id", "remote_ref", "wg_remote_ref", "first_name", "last_name", "dob", "deleted", "aufnahme_notiz"}},
        {"patient_approval_status", match_patient_approval_status_field, {"message_id", "remote_ref", "status"}},
        {"versicherung_status_change", match_versicherung_status_change_field,
         {"message_id", "remote_ref", "status", "override_grund"}},
        {"request_deleted", match_remote_ref_only_field, {"message_id", "remote_ref"}},
        {"request_attachment_upsert", match_request_attachment_upsert_field,
         {"message_id", "remote_ref", "file_name", "mime_type", "file_hex", "uploaded_by_email"}},
        {"received_confirmation", match_received_confirmation_field, {"message_id", "remote_ref", "confirmed_by_email"}},
        {"medication_plan_upsert", match_medication_plan_upsert_field,
         {"message_id", "remote_ref", "patient_remote_ref", "version_number", "file_name", "mime_type", "file_hex",
          "uploaded_by_email"}},
        {"patient_document_upsert", match_patient_document_upsert_field,
         {"message_id", "remote_ref", "patient_remote_ref", "kategorie", "file_name", "mime_type", "file_hex", "notiz",
          "uploaded_by_email"}},
        {"deadline_broadcast", match_deadline_broadcast_field,
         {"message_id", "annahmeschluss_tage_vorher", "vorwarnung_tage_vorher", "notfall_ausnahme_erlaubt"}},
        {"AnnahmezeitenBroadcast", match_annahmezeiten_broadcast_field, {"message_id", "hinweise_json"}},
        {"medication_upsert", match_medication_upsert_field,
         {"message_id", "remote_ref", "patient_remote_ref", "name", "wirkstoff", "staerke", "darreichungsform",
          "dosierung", "hinweis", "pzn", "status"}},
        {"request_limit_broadcast", match_request_limit_broadcast_field, {"message_id", "max_open_requests"}},
        {"hausbesuch_new", match_hausbesuch_new_field,
         {"message_id", "remote_ref", "created_by_email", "patient_first_name", "patient_last_name", "patient_dob",
          "patient_remote_ref", "grund", "grund_freitext", "prioritaet", "zeitraum_typ", "zeitraum_von",
          "zeitraum_bis", "wunschzeit", "hinweise"}},
        {"hausbesuch_status_change", match_hausbesuch_status_change_field,
         {"message_id", "remote_ref", "status", "geaendert_von_email", "vorgeschlagen_von", "vorgeschlagener_termin",
          "bestaetigter_termin", "ablehnungsgrund", "durchfuehrung_notiz", "verlauf_detail"}},
        {"hausbesuch_storniert", match_remote_ref_only_field, {"message_id", "remote_ref"}},
        {"hausbesuch_dokument_upsert", match_hausbesuch_dokument_upsert_field,
         {"message_id", "remote_ref", "hausbesuch_remote_ref", "file_name", "mime_type", "file_hex",
          "uploaded_by_email", "notiz"}},
        {"kommunikation_nachricht", match_kommunikation_nachricht_field,
         {"message_id", "thread_remote_ref", "nachricht_remote_ref", "vorgang_typ", "vorgang_remote_ref",
          "patient_first_name", "patient_last_name", "patient_dob", "titel", "text", "gesendet_von_email"}},
        {"kalender_termin_new", match_kalender_termin_new_field,
         {"message_id", "remote_ref", "ersteller_email", "titel", "beschreibung", "kategorie", "farbe", "ganztaegig",
          "start", "ende", "ort", "patient_first_name", "patient_last_name", "patient_dob", "teilnehmer",
          "wiederholung_typ", "wiederholung_bis", "ersteller_rolle"}},
        {"kalender_termin_status_change", match_kalender_termin_status_change_field,
         {"message_id", "remote_ref", "status", "geaendert_von_email", "vorgeschlagen_von", "vorgeschlagener_start",
          "vorgeschlagener_ende", "start", "ende", "ablehnungsgrund"}},
        {"kalender_termin_aktualisiert", match_kalender_termin_aktualisiert_field,
         {"message_id", "remote_ref", "titel", "beschreibung", "kategorie", "farbe", "ganztaegig", "ort", "teilnehmer",
          "geaendert_von_email"}},
        {"kalender_termin_storniert", match_remote_ref_only_field, {"message_id", "remote_ref"}},
    };
    return all;
}

// Needs a non-empty key that starts with a lowercase ASCII letter, which holds for the keys in the
// table. For "message_id" the first character becomes 'M', giving "Message_id".
std::string upper_first(std::string_view key) {
    std::string out(key);
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

TEST(RelayEnvelopeKeys, EveryKindMatchesExactlyItsKeys) {
    const auto& all = all_kind_keys();
    // Without this check a kind added to the declarations but not to the table would go untested.
    ASSERT_EQ(all.size(), kRelayEnvelopeKinds);
    for (std::size_t position = 0; position < all.size(); ++position) {
        const KindKeys& kind = all[position];
        SCOPED_TRACE(kind.tag);
        ASSERT_EQ(*match_relay_envelope_kind(kind.tag), position);
        // The decoder uses this kind's named matcher.
        EXPECT_EQ(field_matcher_of_kind(position), kind.matcher);
        // A matcher answers an unknown key with the count of its keys, one past the last valid
        // position. For request_deleted the keys give 0 and 1, and anything else gives 2.
        const std::size_t skip = kind.keys.size();
        for (std::size_t i = 0; i < kind.keys.size(); ++i) {
            const std::string_view key = kind.keys[i];
            EXPECT_EQ(kind.matcher(key), i) << key;
            EXPECT_EQ(kind.matcher(upper_first(key)), skip) << key;
            EXPECT_EQ(kind.matcher(std::string(key) + " "), skip) << key;
            EXPECT_EQ(kind.matcher(" " + std::string(key)), skip) << key;
            // "message_id" is tried as "message_i", which catches a matcher that accepts a prefix.
            // The check relies on no key of a kind being another of its keys without the last
            // character.
            EXPECT_EQ(kind.matcher(key.substr(0, key.size() - 1)), skip) << key;
        }
        // "kind" is no key of any message, and the empty key must not match by accident. Two
        // others are real keys with one character added.
        for (const std::string_view other : {"kind", "", "file_hex_", "remote_ref2", "thread_id"}) {
            EXPECT_EQ(kind.matcher(other), skip) << other;
        }
        // Keys of the other kinds are skipped unless this kind declares them too.
        for (const KindKeys& other : all) {
            for (const std::string_view key : other.keys) {
                // The search is needed because kinds overlap: "name" belongs to both wg_upsert and
                // medication_upsert, so it may be skipped only by kinds that lack it. The kind
                // also meets its own entry here, where each key is found and nothing is checked.
                if (std::find(kind.keys.begin(), kind.keys.end(), key) == kind.keys.end()) {
                    EXPECT_EQ(kind.matcher(key), skip) << key;
                }
            }
        }
    }
}

// The byte variant must agree with the text variant for known and unknown keys alike, so the
// expected value comes from the text matcher itself.
TEST(RelayEnvelopeKeys, RequestNewKeysAsBytes) {
    const auto bytes = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    for (const std::string_view key : {"message_id", "quantity", "transport_begleitperson", "Quantity", "x"}) {
        const auto b = bytes(key);
        EXPECT_EQ(match_request_new_field_bytes(b), match_request_new_field(key)) << key;
    }
    // The byte 0xFF cannot occur in UTF-8. Such a key has to be skipped like an unknown one
    // instead of causing a failure.
    const std::vector<std::uint8_t> not_utf8 = {'u', 'r', 'g', 0xFF, 'n', 'c', 'y'};
    // request_new has 30 keys at positions 0 to 29, so 30 is its answer for a key it does not
    // know.
    EXPECT_EQ(match_request_new_field_bytes(not_utf8), 30u);
}

}  // namespace
