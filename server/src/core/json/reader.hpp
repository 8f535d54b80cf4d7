#pragma once
// The one strict JSON reader of the server. It reads bytes, never allocates
// a document tree unless asked (`read_value`), and reports the first fault it
// meets as one text in the wording that clients of this API already know
// ("EOF while parsing a value at line 1 column 0", "invalid type: string
// \"x\", expected a boolean", ...). Positions: line counts from 1; the column
// is the number of bytes on that line up to the reader's place, counting the
// byte it was about to read for faults found by looking ahead.
//
// A Reader is a cursor over a caller-owned buffer; it never reads outside it.
// After the first failure every further call returns false and the first
// message stays. This header deliberately avoids std::expected and other
// library parts that older compilers lack, so that the fuzz build (clang)
// compiles the same source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrano::json {

class Value;

// Texts of syntax faults.
// "prefix `key`", the form of the missing- and duplicate-field texts.
std::string backquoted(std::string_view prefix, std::string_view key);

namespace fault {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view eof_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace fault

// A JSON number as read: non-negative whole numbers that fit 64 bits
// unsigned, negative whole numbers that fit 64 bits signed, anything else
// (fraction, exponent, beyond both ranges) as a float.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// How a value found in the wrong place is named in "invalid type" texts; a
// string by a short beginning of it (`quoted_start`).
std::string found_number(const Number& n);          // "integer `5`", "floating point `7.0`"
std::string found_string(std::string_view text);    // "string \"abc\""
std::string found_value(const Value& v);            // any value, "map" and "sequence" included

// Nesting levels of arrays and objects allowed in one document; opening one
// more fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

class Reader {
public:
    explicit Reader(std::string_view input) noexcept;

    bool failed() const { return failed_; }
    // The first fault: its text with " at line L column C" when positioned.
    std::string error() const;
    // The fault text alone, without position.
    const std::string& error_message() const { return message_; }

    // --- cursor
    // Skips blanks (space, tab, line feed, carriage return); false at the end.
    bool skip_whitespace() noexcept;
    bool at_end() const noexcept { return pos_ == end_; }
    unsigned char peek() const noexcept { return *pos_; }  // only when !at_end()
    void advance() noexcept { ++pos_; }
    std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

    // --- faults (all return false so that callers can `return fail...`)
    // Positioned at the byte about to be read (looked-ahead faults).
    bool fail_at_peek(std::string_view message);
    // Positioned at the reader's place (faults found in what was consumed).
    bool fail_here(std::string_view message);
    // A fault of the record layer (missing, duplicate, length): positioned
    // after the enclosing object or array has been closed, as far as that
    // can be done; `in_object` tells which closing bracket to look for.
    bool fail_after_close(std::string message, bool in_object);

    // --- scalars
    // The rest of a literal after its first byte ("ull" of null).
    bool read_ident(std::string_view rest);
    // A string whose opening quote was consumed; escapes resolved, UTF-8
    // checked, lone surrogates refused.
    bool read_string(std::string& out);
    // The same string where it stands: `out` views the input when the text
    // has no escapes; otherwise the text is resolved into `scratch`, which
    // `out` views, and `copied` is set.
    bool read_string_in_place(std::string_view& out, std::string& scratch, bool& copied);
    // A number whose "-" (when negative) was consumed.
    bool read_number(bool positive, Number& out);

    // --- structure, in the order a caller walks it
    // Depth check for an array or object about to be opened at peek().
    bool enter_nested();
    void leave_nested() noexcept { ++remaining_depth_; }
    // Is there another element? Handles "," and trailing-comma faults.
    bool next_element(bool& first, bool& has);
    // The closing "]" of an array whose elements were all taken.
    bool end_array();
    // Is there another member? On true the reader stands on the key's quote.
    bool next_member(bool& first, bool& has);
    bool member_colon();
    bool end_object();

    // Reads and drops any value; strings are not decoded, numbers not
    // converted, but the syntax and the nesting limit are checked.
    bool skip_value();
    // Reads any value into a tree.
    bool read_value(Value& out);
    // The value at peek() is of the wrong kind: consume it as far as needed
    // to name it and fail with "invalid type: {found}, expected {expected}".
    bool fail_invalid_type(std::string_view expected);

    // Only blanks may follow the document.
    bool expect_end();

private:
    bool fail_at(std::size_t index, std::string_view message);
    bool read_escape(std::string& out);
    bool read_hex4(std::uint16_t& out);
    bool skip_string();
    bool skip_number();
    bool finish_float(const unsigned char* start, Number& out);

    const unsigned char* begin_;
    const unsigned char* pos_;
    const unsigned char* end_;
    int remaining_depth_ = kMaxDepth + 1;
    bool failed_ = false;
    bool positioned_ = false;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
    std::string message_;
};

}  // namespace veltrano::json
