// Reading whole values (stored JSON, later the relay envelopes): the same
// grammar and texts as bodies, with the stricter checks of decoded values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace veltrano::json {
namespace {

// Reads one whole text and writes it back in compact form, so that a row can expect either the
// normalized JSON or the error with its position.
std::string read(const std::string& text) {
    Reader r(text);
    Value v;
    // The order matters: expect_end() runs only after a value was read. For "true false" the value
    // succeeds and the end check then fails at column 6, the "f".
    if (!r.read_value(v) || !r.expect_end()) return "error: " + r.error();
    return to_text(v);
}

TEST(ValueReader, Cases) {
    struct Row {
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"5", "5"},
        {"-0", "0"},
        {"[1,2,]", "error: trailing comma at line 1 column 6"},
        {"{\"a\":1,}", "error: trailing comma at line 1 column 8"},
        {"[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "error: expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"[\"\\ud800\"]", "error: unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
        {"1e400", "error: number out of range at line 1 column 5"},
        {"-1e400", "error: number out of range at line 1 column 6"},
        {"1e-400", "0.0"},
        {"0.1e400", "error: number out of range at line 1 column 7"},
        {"100000e-400", "0.0"},
        {"true false", "error: trailing characters at line 1 column 6"},
        {"[", "error: EOF while parsing a list at line 1 column 1"},
        {"[1,", "error: EOF while parsing a value at line 1 column 3"},
        {"{\"a\"", "error: EOF while parsing an object at line 1 column 4"},
        {"\"a\nb\"", "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"  \n\n  x", "error: expected value at line 3 column 3"},
        {"[1]\n\n   x", "error: trailing characters at line 3 column 4"},
    };
    for (const auto& r : rows) EXPECT_EQ(read(r.text), r.expected) << r.text;
}

TEST(ValueReader, KindsOfNumbers) {
    // Returns the kind without checking the end of the text; the inputs below are single numbers.
    const auto kind_of = [](const std::string& text) {
        Reader r(text);
        Value v;
        EXPECT_TRUE(r.read_value(v)) << text;
        return v.kind();
    };
    // This is 2^64 - 1, the largest unsigned 64-bit integer. One more no longer fits and becomes
    // floating, as does one below the signed minimum. "5.0" is floating although its value is
    // whole.
    EXPECT_EQ(kind_of("18446744073709551615"), Value::Kind::unsigned_integer);
    EXPECT_EQ(kind_of("18446744073709551616"), Value::Kind::floating);
    EXPECT_EQ(kind_of("-9223372036854775808"), Value::Kind::signed_integer);
    EXPECT_EQ(kind_of("-9223372036854775809"), Value::Kind::floating);
    EXPECT_EQ(kind_of("5.0"), Value::Kind::floating);
}

TEST(ValueReader, NestingLimit) {
    // 127 open arrays are accepted and the 128th bracket is refused, at column 128.
    EXPECT_EQ(read(std::string(127, '[') + std::string(127, ']')), std::string(127, '[') + std::string(127, ']'));
    EXPECT_EQ(read(std::string(128, '[') + std::string(128, ']')), "error: recursion limit exceeded at line 1 column 128");
    // The second brace stands where a key must begin, so this fails at column 2, long before the
    // depth counts.
    EXPECT_EQ(read(std::string(500000, '{')), "error: key must be a string at line 1 column 2");
    std::string objects;
    // One level takes five characters, so 127 levels fill 635 and the 128th brace is column 636.
    // The rest of the long text does not affect the result.
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_EQ(read(objects), "error: recursion limit exceeded at line 1 column 636");
}

TEST(ValueReader, FoundTexts) {
    // These texts name the kind and, for scalars, the value. Signed and unsigned numbers both read
    // "integer", and arrays and objects show no content.
    EXPECT_EQ(found_value(Value()), "null");
    EXPECT_EQ(found_value(Value(false)), "boolean `false`");
    EXPECT_EQ(found_value(Value(-5)), "integer `-5`");
    EXPECT_EQ(found_value(Value(5u)), "integer `5`");
    EXPECT_EQ(found_value(Value(1.0)), "floating point `1.0`");
    EXPECT_EQ(found_value(Value("a\"\\\x01")), "string \"a\\\"\\\\\\u{1}\"");
    EXPECT_EQ(found_value(Value::array()), "sequence");
    EXPECT_EQ(found_value(Value::object()), "map");
}

}  // namespace
}  // namespace veltrano::json
