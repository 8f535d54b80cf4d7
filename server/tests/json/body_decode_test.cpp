// Request bodies decoded from their field tables: every failure text with
// its position, and the values that a good body yields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/records/account_bodies.hpp"
#include "core/json/fields.hpp"
#include "json/test_records.hpp"

namespace veltrano::json {
namespace {

using api::LoginRequest;
using api::RecoverRequest;
using api::SetUserActiveRequest;
using testing::CreateAutomation;
using testing::KalenderTerminBearbeiten;
using testing::NeuerKalenderTermin;
using testing::ThreadFuerVorgang;

// "ok" for a body that decodes, else the failure text.
template <class R>
std::string outcome(std::string_view body) {
    auto r = decode_body<R>(body);
    return r ? std::string("ok") : r.error();
}

struct Case {
    const char* what;
    std::string (*decode)(std::string_view);
    std::string body;
    std::string expected;
};

void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.expected) << c.what << ": " << c.body;
}

constexpr auto login = &outcome<LoginRequest>;
constexpr auto recover = &outcome<RecoverRequest>;
constexpr auto active = &outcome<SetUserActiveRequest>;
constexpr auto bearbeiten = &outcome<KalenderTerminBearbeiten>;
constexpr auto termin = &outcome<NeuerKalenderTermin>;
constexpr auto automation = &outcome<CreateAutomation>;
constexpr auto thread = &outcome<ThreadFuerVorgang>;

TEST(BodyDecode, SyntaxFaultsCarryTheirPosition) {
    run({
        {"empty body", login, "", "EOF while parsing a value at line 1 column 0"},
        {"blanks only", login, " \n ", "EOF while parsing a value at line 2 column 1"},
        {"open object", login, "{", "EOF while parsing an object at line 1 column 1"},
        {"key then end", login, R"({"email")", "EOF while parsing an object at line 1 column 8"},
        {"colon then end", login, R"({"email":)", "EOF while parsing a value at line 1 column 9"},
        {"no value", login, R"({"email":})", "expected value at line 1 column 10"},
        {"no colon", login, R"({"email" "a"})", "expected `:` at line 1 column 10"},
        {"no comma", login, R"({"email":"a" "password":"b"})", "expected `,` or `}` at line 1 column 14"},
        {"trailing comma", login, R"({"email":"a",})", "trailing comma at line 1 column 14"},
        {"comma then end", login, R"({"email":"a",)", "EOF while parsing a value at line 1 column 13"},
        {"bare key", login, R"({email:"a"})", "key must be a string at line 1 column 2"},
        {"number key", login, R"({"email":"a",1:2})", "key must be a string at line 1 column 14"},
        {"open string", login, R"({"email":"a)", "EOF while parsing a string at line 1 column 11"},
        {"bad escape", login, R"({"email":"a\q"})", "invalid escape at line 1 column 13"},
        {"bad hex", login, R"({"email":"\u12G4"})", "invalid escape at line 1 column 16"},
        {"short hex", login, R"({"email":"\u12)", "EOF while parsing a string at line 1 column 14"},
        {"raw tab", login, "{\"email\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"trailing surrogate first", login, R"({"email":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
        {"surrogate then text", login, R"({"email":"\ud800x"})", "unexpected end of hex escape at line 1 column 17"},
        {"surrogate then other escape", login, R"({"email":"\ud800\n"})", "unexpected end of hex escape at line 1 column 18"},
        {"surrogate pair broken", login, R"({"email":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
        {"raw invalid utf-8", login, "{\"email\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
        {"overlong utf-8", login, "{\"email\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 13"},
        {"misspelt null", login, R"({"email":nul})", "expected ident at line 1 column 13"},
        {"misspelt null, optional", login, R"({"totp_code":nulx})", "expected ident at line 1 column 17"},
        {"null cut off", login, R"({"totp_code":nu)", "EOF while parsing a value at line 1 column 15"},
        {"misspelt true", active, R"({"active":tru})", "expected ident at line 1 column 14"},
        {"minus alone", login, R"({"email":-})", "invalid number at line 1 column 11"},
        {"leading zero", login, R"({"email":01})", "invalid number at line 1 column 11"},
        {"no fraction digits", login, R"({"email":1.})", "invalid number at line 1 column 12"},
        {"no exponent digits", login, R"({"email":1e})", "invalid number at line 1 column 12"},
        {"fraction at end", login, R"({"email":1.)", "EOF while parsing a value at line 1 column 11"},
        {"exponent at end", login, R"({"email":1e+)", "EOF while parsing a value at line 1 column 12"},
        {"float overflow", login, R"({"email":1e999})", "number out of range at line 1 column 14"},
        {"stray byte", login, R"({"email":@})", "expected value at line 1 column 10"},
        {"after the object", login, R"({"email":"a","password":"b"} x)", "trailing characters at line 1 column 30"},
        {"second object", login, R"({"email":"a","password":"b"}{})", "trailing characters at line 1 column 29"},
        {"second line", login, "{\n  \"email\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 12"},
    });
}

TEST(BodyDecode, IgnoredValuesAreCheckedForSyntax) {
    run({
        {"nested unknown", login, R"({"x":{"a":[1,2.5e3,{"b":null}],"c":"\u00e4"},"email":"a","password":"b"})", "ok"},
        {"unknown twice", login, R"({"x":1,"x":2,"email":"a","password":"b"})", "ok"},
        {"lone surrogate in unknown is kept out", login, R"({"x":"\udc00","email":"a","password":"b"})", "ok"},
        {"bad number in unknown", login, R"({"x":1.e3})", "invalid number at line 1 column 8"},
        {"trailing comma in unknown list", login, R"({"x":[1,]})", "expected value at line 1 column 9"},
        {"trailing comma in unknown object", login, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
        {"missing comma in unknown list", login, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
        {"unclosed unknown list", login, R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
        {"unclosed unknown object", login, R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
        {"bad escape in unknown", login, R"({"x":"\x"})", "invalid escape at line 1 column 8"},
    });
}

TEST(BodyDecode, NestingIsLimitedAlsoUnderIgnoredKeys) {
    // The body's own object is the first level; 127 levels are read.
    const std::string deep_ok = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + R"(,"email":"a","password":"b"})";
    EXPECT_EQ(login(deep_ok), "ok");
    const std::string too_deep = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(login(too_deep), "recursion limit exceeded at line 1 column 132");
    const std::string objects = "{\"x\":" + [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "{\"a\":";
        return s;
    }();
    EXPECT_EQ(login(objects), "recursion limit exceeded at line 1 column 636");
    // Very deep input fails at the limit, long before the stack could suffer.
    EXPECT_EQ(login("{\"x\":" + std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 132");
}

TEST(BodyDecode, WrongKindsAreNamed) {
    run({
        {"string for integer", automation, R"({"intervall_tage":"7"})", "invalid type: string \"7\", expected i64 at line 1 column 21"},
        {"float for integer", automation, R"({"intervall_tage":7.0})", "invalid type: floating point `7.0`, expected i64 at line 1 column 21"},
        {"exponent for integer", automation, R"({"intervall_tage":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 21"},
        {"above i64", automation, R"({"intervall_tage":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {"above u64", automation, R"({"intervall_tage":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 38"},
        {"below i64", automation, R"({"intervall_tage":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 38"},
        {"bool for integer", automation, R"({"intervall_tage":true})", "invalid type: boolean `true`, expected i64 at line 1 column 22"},
        {"null for required text", bearbeiten, R"({"titel":null})", "invalid type: null, expected a string at line 1 column 13"},
        {"null for defaulted flag", termin, R"({"ganztaegig":null})", "invalid type: null, expected a boolean at line 1 column 18"},
        {"null for defaulted text", termin, R"({"wiederholung_typ":null})", "invalid type: null, expected a string at line 1 column 24"},
        {"string for flag", active, R"({"active":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 16"},
        {"integer for flag", active, R"({"active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
        {"negative for text", login, R"({"email":-12})", "invalid type: integer `-12`, expected a string at line 1 column 12"},
        {"list for text", login, R"({"email":["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {"object for text", login, R"({"email":{}})", "invalid type: map, expected a string at line 1 column 9"},
        {"first fault wins", login, R"({"email":5,"password":"a\"b"})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"escaped text for flag", active, R"({"active":"a\"b\\c\n"})", "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean at line 1 column 21"},
        {"string as body", login, R"("abc")", "invalid type: string \"abc\", expected struct LoginRequest at line 1 column 5"},
        // A long text is named by its beginning only, whatever its length.
        {"long string for flag", active, R"({"active":")" + std::string(100'000, 'w') + R"("})",
         "invalid type: string \"" + std::string(32, 'w') + "…\", expected a boolean at line 1 column 100012"},
        {"number as body", login, " 42 ", "invalid type: integer `42`, expected struct LoginRequest at line 1 column 3"},
        {"null as body", login, "null", "invalid type: null, expected struct LoginRequest at line 1 column 4"},
        {"false as body", login, "false", "invalid type: boolean `false`, expected struct LoginRequest at line 1 column 5"},
        {"garbage as body", login, "x", "expected value at line 1 column 1"},
    });
}

TEST(BodyDecode, MissingAndDuplicateFields) {
    run({
        {"empty object", login, "{}", "missing field `email` at line 1 column 2"},
        {"first missing named", login, R"({"password":"b"})", "missing field `email` at line 1 column 16"},
        {"after blanks", login, "{\"email\":\"a\" }", "missing field `password` at line 1 column 14"},
        {"other case is unknown", bearbeiten, R"({"Titel":"a","kategorie":"k","farbe":"f"})", "missing field `titel` at line 1 column 41"},
        {"repeated key", bearbeiten, R"({"titel":"a","titel":"b"})", "duplicate field `titel` at line 1 column 20"},
        {"repeated key, second value not read", bearbeiten, R"({"titel":"a","titel" : ]]])", "duplicate field `titel` at line 1 column 21"},
        {"repeated after null", login, R"({"totp_code":null,"totp_code":"1"})", "duplicate field `totp_code` at line 1 column 29"},
    });
}

TEST(BodyDecode, ArrayForm) {
    run({
        {"empty array", login, "[]", "invalid length 0, expected struct LoginRequest with 3 elements at line 1 column 2"},
        {"optional left off", login, R"(["a","b"])", "ok"},
        {"optional given as null", login, R"(["a","b",null])", "ok"},
        {"one element", recover, "[ ]", "invalid length 0, expected struct RecoverRequest with 1 element at line 1 column 3"},
        {"required behind optionals", thread, R"(["p","v"])", "invalid length 2, expected struct ThreadFuerVorgangRequest with 8 elements at line 1 column 9"},
        {"nulls in the middle", thread, R"(["p","v",null,null,null,null,null,"t"])", "ok"},
        {"too many", recover, R"(["a","b"])", "trailing characters at line 1 column 6"},
        {"trailing comma", recover, R"(["a",])", "trailing comma at line 1 column 6"},
        {"unclosed", recover, R"(["a")", "EOF while parsing a list at line 1 column 4"},
        {"missing comma", login, R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
        {"wrong kind", active, R"(["yes"])", "invalid type: string \"yes\", expected a boolean at line 1 column 6"},
        {"defaults behind", termin, R"([null,"t",null,"k","f"])", "invalid length 5, expected struct NeuerKalenderTerminRequest with 15 elements at line 1 column 23"},
    });
}

TEST(BodyDecode, GoodBodiesGiveTheirValues) {
    auto login_body = decode_body<LoginRequest>(R"( {"password":"p\u00e4ss","x":[1,{"y":null}],"email":"A@b.de"} )");
    ASSERT_TRUE(login_body) << login_body.error();
    EXPECT_EQ(login_body->email, "A@b.de");
    EXPECT_EQ(login_body->password, "p\xc3\xa4ss");
    EXPECT_FALSE(login_body->totp_code);

    auto with_code = decode_body<LoginRequest>(R"(["e","p","123456"])");
    ASSERT_TRUE(with_code);
    EXPECT_EQ(with_code->totp_code, "123456");

    auto null_code = decode_body<LoginRequest>(R"({"email":"","password":"","totp_code":null})");
    ASSERT_TRUE(null_code);
    EXPECT_EQ(null_code->email, "");
    EXPECT_FALSE(null_code->totp_code);

    auto t = decode_body<NeuerKalenderTermin>(
        R"({"partner_id":null,"titel":"T","kategorie":"k","farbe":"f","start":"s","ende":"e"})");
    ASSERT_TRUE(t) << t.error();
    EXPECT_FALSE(t->partner_id);
    EXPECT_FALSE(t->ganztaegig);
    EXPECT_EQ(t->wiederholung_typ, "keine");

    auto a = decode_body<CreateAutomation>(
        R"({"patient_first_name":"a","patient_last_name":"b","patient_dob":"c","partner_id":"p","name":"n",)"
        R"("items_json":"[]","intervall_tage":-7,"sicherheitsmodus":"s"})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->intervall_tage, -7);
    EXPECT_EQ(a->items_json, "[]");

    for (const auto& [text, n] : std::vector<std::pair<std::string, std::int64_t>>{
             {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"0", 0}, {"-0", 0}}) {
        auto r = decode_body<CreateAutomation>(R"(["a","b","c",null,"p","n","[]",)" + text + R"(,"s"])");
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(r->intervall_tage, n);
    }

    auto escaped = decode_body<RecoverRequest>(R"({"recovery_code":"\"\\\/\b\f\n\r\t\u0000\ud83d\ude00"})");
    ASSERT_TRUE(escaped) << escaped.error();
    EXPECT_EQ(escaped->recovery_code, std::string("\"\\/\b\f\n\r\t") + std::string(1, '\0') + "\xf0\x9f\x98\x80");

    auto flag = decode_body<SetUserActiveRequest>(R"({"active":false})");
    ASSERT_TRUE(flag);
    EXPECT_FALSE(flag->active);
}

}  // namespace
}  // namespace veltrano::json
