// Reply output byte for byte: records in declared order, assembled values
// in byte order of their keys, escaping and number forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/records/account_replies.hpp"
#include "core/json/fields.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace veltrano::json {
namespace {

using namespace veltrano::api;

TEST(Writer, RecordsOfTheAccountRoutes) {
    struct Row {
        std::string written;
        std::string expected;
    };
    // Leaves the optional texts and the snapshot list unset: the expected reply keeps their keys,
    // with null and [].
    BackupStatus none;
    none.interval_hours = 24;
    none.max_age_days = 30;
    BackupStatus some;
    some.last_success_at = "2026-12-14T08:23:24+00:00";
    // The quotes inside the text must come out escaped, or the reply would end the string early.
    some.last_error = "Sicherung fehlgeschlagen: \"voll\"";
    some.last_error_at = "2026-12-13T08:23:24.5+00:00";
    some.interval_hours = 6;
    // A negative number shows that the field is written as signed.
    some.max_age_days = -1;
    some.snapshots = {{"/b/snapshot-20261214T082324Z", std::nullopt}, {"/b/snapshot-20261213T082324Z", std::nullopt}};
    // The relay status and the sync-now reply: their first keys as they
    // always were, then what waits in the exchange.
    RelayStatusResponse quiet;
    // received is deliberately absent from the assignments below, and the expected reply shows it
    // as 0.
    RelaySyncResult synced;
    synced.published = true;
    // The largest unsigned 64-bit value; passing it through a signed 64-bit integer or a double
    // would change the digits.
    synced.sent = 18446744073709551615ull;
    synced.waiting = 3;
    synced.oldest_waiting_since = "2026-12-14T09:42:00+00:00";
    synced.given_up = 1;
    synced.held_back = 2;
    synced.oldest_held_back_since = "2026-12-14T09:40:00.5+00:00";
    // The umlauts and the dash are expected unescaped, as the same UTF-8 bytes.
    synced.held_back_reason = "Patient für noch unbekannte WG w-1 — versuche es beim nächsten Takt erneut";
    synced.held_back_waits_for = "wg";
    synced.reached_at = "2026-12-14T09:41:58+00:00";
    synced.unreachable_since = "2026-12-14T09:42:00.25+00:00";

    // Each row is converted while the table is built. An empty optional gives null and its key
    // stays, so clients see the same set of keys either way. The error_body row spells its umlauts
    // as bytes on the expected side, which ties the plain literal to UTF-8 source text.
    const std::vector<Row> rows = {
        {to_json_text(StatusResponse{true, false, std::nullopt}),
         R"({"setup_required":true,"unlocked":false,"org_name":null})"},
        {to_json_text(StatusResponse{false, true, "Pflegedienst Sonnenschein"}),
         R"({"setup_required":false,"unlocked":true,"org_name":"Pflegedienst Sonnenschein"})"},
        {to_json_text(NetworkInfoResponse{std::nullopt}), R"({"lan_url":null})"},
        {to_json_text(NetworkInfoResponse{"https://192.168.1.20:8091/api"}), R"({"lan_url":"https://192.168.1.20:8091/api"})"},
        {to_json_text(SetupResponse{"tok", "ABCD-EFGH"}), R"({"token":"tok","recovery_code":"ABCD-EFGH"})"},
        {to_json_text(TokenResponse{"t"}), R"({"token":"t"})"},
        {to_json_text(ErrorBody{"nicht angemeldet"}), R"({"error":"nicht angemeldet"})"},
        {to_json_text(MeResponse{"a@b.de", "admin"}), R"({"email":"a@b.de","role":"admin"})"},
        {to_json_text(MfaSetupResponse{"JBSWY3DP", "otpauth://totp/X:a?secret=JBSWY3DP&issuer=X"}),
         R"({"secret_base32":"JBSWY3DP","otpauth_uri":"otpauth://totp/X:a?secret=JBSWY3DP&issuer=X"})"},
        {to_json_text(MfaStatusResponse{true}), R"({"enabled":true})"},
        {to_json_text(none),
         R"({"last_success_at":null,"last_error":null,"last_error_at":null,"interval_hours":24,"max_age_days":30,"snapshots":[]})"},
        {to_json_text(some),
         R"({"last_success_at":"2026-12-14T08:23:24+00:00","last_error":"Sicherung fehlgeschlagen: \"voll\"",)"
         R"("last_error_at":"2026-12-13T08:23:24.5+00:00","interval_hours":6,"max_age_days":-1,"snapshots":[)"
         R"({"dir":"/b/snapshot-20261214T082324Z","created_at":null},{"dir":"/b/snapshot-20261213T082324Z","created_at":null}]})"},
        {to_json_text(RestoreResult{"/b/snapshot-x", true}), R"({"restored_from":"/b/snapshot-x","restart_required":true})"},
        {to_json_text(quiet),
         R"({"configured":false,"waiting":0,"oldest_waiting_since":null,"given_up":0,"held_back":0,)"
         R"("oldest_held_back_since":null,"held_back_reason":null,"held_back_waits_for":null,"reached_at":null,)"
         R"("unreachable_since":null})"},
        {to_json_text(RelaySettingsResponse{std::nullopt, false}), R"({"url":null,"is_override":false})"},
        {to_json_text(synced),
         R"({"published":true,"sent":18446744073709551615,"received":0,"waiting":3,)"
         R"("oldest_waiting_since":"2026-12-14T09:42:00+00:00","given_up":1,"held_back":2,)"
         R"("oldest_held_back_since":"2026-12-14T09:40:00.5+00:00","held_back_reason":"Patient für noch unbekannte )"
         R"(WG w-1 — versuche es beim nächsten Takt erneut","held_back_waits_for":"wg",)"
         R"("reached_at":"2026-12-14T09:41:58+00:00","unreachable_since":"2026-12-14T09:42:00.25+00:00"})"},
        {to_json_text(IdentityResponse{"ABCD-0123", "00ff", "a1b2"}),
         R"({"fingerprint":"ABCD-0123","x25519_hex":"00ff","ed25519_hex":"a1b2"})"},
        {error_body("nur Administratoren dürfen diese Aktion ausführen"),
         "{\"error\":\"nur Administratoren d\xc3\xbcrfen diese Aktion ausf\xc3\xbchren\"}"},
        {ok_body(), R"({"ok":true})"},
    };
    // Compares texts, not parsed values, so a changed key order or an added blank fails too.
    for (const auto& r : rows) EXPECT_EQ(r.written, r.expected);
}

TEST(Writer, TextEscapes) {
    std::string out;
    // The length 14 covers the first literal exactly. The zero byte is added as its own string,
    // because a string built from a plain literal would stop at it.
    write_string(out, std::string("a\"b\\c/d\x7f\n\x1f\b\f\r\t", 14) + std::string(1, '\0') + "\xc3\xa4\xe2\x82\xac");
    EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f\\n\\u001f\\b\\f\\r\\t\\u0000\xc3\xa4\xe2\x82\xac\"");
}

// Another implementation's view of the same rules: nlohmann-json escapes
// every single-byte text exactly as we do.
TEST(Writer, TextEscapesAgreeWithNlohmann) {
    // Stops below 0x80 because a higher byte standing alone is not valid UTF-8, and dump() throws
    // on that by default.
    for (int c = 0; c < 0x80; ++c) {
        // The letters on both sides show that the text before and after the escaped byte survives.
        const std::string text = "x" + std::string(1, static_cast<char>(c)) + "y";
        std::string ours;
        write_string(ours, text);
        EXPECT_EQ(ours, nlohmann::json(text).dump()) << "byte " << c;
    }
    std::string ours;
    // The literal is split after \x9f because a hex escape takes all hex digits that follow, and
    // the "e" would become part of it.
    write_string(ours, "Stra\xc3\x9f" "e \xf0\x9f\x98\x80");
    EXPECT_EQ(ours, nlohmann::json("Stra\xc3\x9f" "e \xf0\x9f\x98\x80").dump());
}

// Texts are scanned eight bytes at a time: every byte at every place of a
// text of two words and a rest that begins with a non-ASCII letter, alone
// and with a second one nine places on, is escaped as nlohmann-json does,
// and so is a key.
TEST(Writer, EscapesAtEveryPlaceOfALongText) {
    const std::string letter = "\xc3\xa4";
    // Two bytes of letter and sixteen more make two words of eight and a rest of two.
    const std::string around = letter + "bcdefghijklmnopq";  // 18 bytes
    for (int c = 0; c < 0x80; ++c) {
        // Starts behind the letter: overwriting one of its two bytes would leave invalid UTF-8,
        // which dump() rejects. Places 2 to 17 are covered, so the byte visits both words and the
        // rest.
        for (std::size_t at = letter.size(); at < around.size(); ++at) {
            std::string text = around;
            text[at] = static_cast<char>(c);
            std::string ours;
            write_string(ours, text);
            // ASSERT ends the test at the first difference; the loops run through 2048
            // combinations, and one broken rule could fail a great many of them.
            ASSERT_EQ(ours, nlohmann::json(text).dump()) << "byte " << c << " at " << at;
            // Nine places on is the next word at a different position: 2 goes with 11. Past the
            // end it wraps, so 17 goes with 8. From 9 and 10 it would wrap into the letter, and
            // max moves it to 2 instead.
            text[std::max(letter.size(), (at + 9) % around.size())] = static_cast<char>(c);
            // Empties the string so that the result of write_string does not precede the key.
            ours.clear();
            write_key(ours, text);
            // A key is the same escaped string with a colon directly behind it.
            ASSERT_EQ(ours, nlohmann::json(text).dump() + ":") << "byte " << c << " twice from " << at;
        }
    }
}

TEST(Writer, Numbers) {
    struct Row {
        double d;
        const char* expected;
    };
    // Shortest digits that identify the double, and whole values keep ".0" so that they remain
    // floating. The rows mark where the notation changes: 1e15 is written out but 1e16 has an
    // exponent, and 1e-5 is written out but 1e-6 has one. Exponents have no plus sign and no
    // leading zero.
    const std::vector<Row> floats = {
        {7.0, "7.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {1e300, "1e300"},
        {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {0.000123, "0.000123"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-9.223372036854776e18, "-9.223372036854776e18"},
    };
    for (const auto& r : floats) {
        std::string out;
        write_f64(out, r.d);
        EXPECT_EQ(out, r.expected);
        // The text reads back as the same double.
        Reader reader(out);
        Value v;
        ASSERT_TRUE(reader.read_value(v)) << out;
        if (v.kind() == Value::Kind::floating) {
            // Equality treats -0.0 and 0.0 as the same, so the sign of zero is checked by the text
            // comparison above.
            EXPECT_EQ(v.as_f64(), r.d) << out;
        }
    }
    // One string takes all three numbers, which shows that the writers append and leave earlier
    // content alone.
    std::string out;
    write_i64(out, -42);
    out += ' ';
    // This minimum has no positive counterpart in 64 bits, so a writer that simply negates the
    // number would overflow here.
    write_i64(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    write_u64(out, 0);
    EXPECT_EQ(out, "-42 -9223372036854775808 0");
}

TEST(Writer, AssembledValuesHaveKeysInByteOrder) {
    // Entries are put in an order that differs from the expected one, so the output order cannot
    // come from insertion.
    Value::Object message;
    put_text_entry(message, "gesendet_von", "b@x.de");
    put_text_entry(message, "gesendet_am", "2026-01-01T00:00:00+00:00");
    // An empty optional is stored as null; the key is not left out.
    put_optional_text_entry(message, "gelesen_am", std::nullopt);
    put_optional_i64_entry(message, "zahl", -5);
    Value::Object visit;
    // These two keys part after "vorgeschlagen": "_" is 0x5f and "e" is 0x65, so vorgeschlagen_von
    // comes first although it is put second.
    put_optional_text_entry(visit, "vorgeschlagener_termin", "t");
    put_optional_text_entry(visit, "vorgeschlagen_von", "praxis");
    // "Z" is 0x5a and sorts before "a" at 0x61, while the letter below begins with 0xc3 and sorts
    // last.
    put_text_entry(visit, "Z", "upper before lower");
    put_text_entry(visit, "\xc3\xa4", "non-ASCII after ASCII");
    put_i64_entry(visit, "a", 1);
    put_i64_entry(visit, "a", 2);  // replaces
    Value::Object reply;
    put_json_entry(reply, "thread", Value(visit));
    put_json_entry(reply, "nachrichten", json_values_to_array({Value(message)}));
    // Sorting applies at both levels: thread was put first but follows nachrichten, and the inner
    // objects are ordered as well.
    EXPECT_EQ(to_text(Value(reply)),
              R"({"nachrichten":[{"gelesen_am":null,"gesendet_am":"2026-01-01T00:00:00+00:00","gesendet_von":"b@x.de","zahl":-5}],)"
              R"("thread":{"Z":"upper before lower","a":2,"vorgeschlagen_von":"praxis","vorgeschlagener_termin":"t",)"
              "\"\xc3\xa4\":\"non-ASCII after ASCII\"}}");

    Value::Object chain;
    // The tag goes under the key "status" and is sorted like the others, behind entries.
    put_status_tag(chain, "ok");
    put_i64_entry(chain, "entries", 12);
    EXPECT_EQ(to_text(Value(chain)), R"({"entries":12,"status":"ok"})");
    Value::Object ok;
    put_json_entry(ok, "ok", Value(true));
    put_text_entry(ok, "id", "0b4f");
    EXPECT_EQ(to_text(Value(ok)), R"({"id":"0b4f","ok":true})");
    // Arrays keep the given order; sorting concerns object keys alone.
    EXPECT_EQ(to_text(strings_to_json_array({"b", "a"})), R"(["b","a"])");
    EXPECT_EQ(to_text(Value::array()), "[]");
    EXPECT_EQ(to_text(Value::object()), "{}");
}

TEST(Writer, RecordAsValueTakesByteOrder) {
    const StatusResponse s{true, false, std::nullopt};
    // The same record written directly gives setup_required, unlocked, org_name. Going through a
    // Value loses that declared order, so the two ways are not interchangeable byte for byte.
    EXPECT_EQ(to_text(to_json_value(s)), R"({"org_name":null,"setup_required":true,"unlocked":false})");
    BackupStatus b;
    // A nested record is converted too: its dir comes first when written directly, but created_at
    // comes first here.
    b.snapshots = {{"d", std::nullopt}};
    EXPECT_EQ(to_text(to_json_value(b)),
              R"({"interval_hours":0,"last_error":null,"last_error_at":null,"last_success_at":null,"max_age_days":0,)"
              R"("snapshots":[{"created_at":null,"dir":"d"}]})");
}

TEST(Writer, StoredJsonIsReencodedCompactAndSorted) {
    Reader reader(" { \"b\" : [1, -2, 3.50, \"x\\u00e4\", null, true, 1E2],\n \"a\": {\"d\":1,\"c\":{}} } ");
    Value v;
    ASSERT_TRUE(reader.read_value(v)) << reader.error();
    // Blanks after the closing brace are accepted; other characters there would count as trailing.
    ASSERT_TRUE(reader.expect_end());
    EXPECT_EQ(to_text(v), "{\"a\":{\"c\":{},\"d\":1},\"b\":[1,-2,3.5,\"x\xc3\xa4\",null,true,100.0]}");
}

}  // namespace
}  // namespace veltrano::json
