/*
 * Parses JSON text in one forward pass, moving a cursor over bytes that the caller keeps alive,
 * since only pointers into the input are stored. Values are either built into a tree by read_value
 * or checked and dropped by skip_value; the smaller steps (next_element, next_member,
 * member_colon, end_array, end_object) let a caller walk a known record itself. Methods report
 * trouble by returning false after recording a message and a place, and the cursor may then stand
 * in the middle of a token, so reading must stop there. The found_ helpers word the offending
 * value for type mismatch messages.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::json {

// Prefix "missing field " with key "id" gives "missing field `id`". The key goes in as it is, with
// no escaping.
std::string backquoted(std::string_view prefix, std::string_view key) {
    std::string out(prefix);
    out.push_back('`');
    out.append(key);
    out.push_back('`');
    return out;
}

namespace {

// Multiplying a byte by kOnes copies it into all eight bytes of a word, so kOnes * 0x20 is
// 0x2020202020202020. kHighs keeps the top bit of each byte, which is where the tests below leave
// their answer.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The caller must have eight readable bytes at p. Copying with memcpy allows p to be unaligned;
// byte order does not matter, because the word is only asked whether some byte matches.
inline std::uint64_t load8(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Whether any of the eight bytes is a quotation mark, a backslash or a
// control character. Each test is exact for "any byte", so a hit means the
// byte loop below stops inside this word.
inline bool word_has_special(std::uint64_t x) {
    // XOR turns a matching byte into zero, and subtracting one from zero sets its top bit: 0x22 ^
    // 0x22 = 0, then 0 - 1 = 0xFF.
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t backslash = x ^ (kOnes * '\\');
    // The "& ~x" terms drop bytes that had their top bit set already, so UTF-8 bytes such as 0xC3
    // do not count as below 0x20. A borrow out of a real hit can also mark the byte above it, so
    // the result tells that a hit exists but not where; the byte loop has to find the place.
    const std::uint64_t hits =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((x - kOnes * 0x20) & ~x);
    return (hits & kHighs) != 0;
}

// First byte at or after p that ends the plain run of a string, or end.
inline const unsigned char* scan_string(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 8 && !word_has_special(load8(p))) p += 8;
    while (p != end && !ends_plain_run(*p)) ++p;
    return p;
}

// Picks the shortest encoding by range: U+20AC is below 0x10000 and becomes E2 82 AC. Surrogates
// and values above 0x10FFFF are not rejected here; read_escape sorts out surrogates first, and the
// largest pair it can combine is exactly 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decimal exponent of the first non-zero digit of a JSON number text
// (1234.5 -> 3, 0.001 -> -3), the exponent part included and saturated.
// Tells an overflowing number from an underflowing one.
long long magnitude_of(const unsigned char* p, const unsigned char* end) {
    if (p != end && *p == '-') ++p;
    long long magnitude = 0;
    bool found = false;
    long long int_digits = 0;
    for (; p != end && is_digit(*p); ++p, ++int_digits) {
        if (!found && *p != '0') {
            found = true;
            // Holds minus the digits seen before this one; adding the full digit count less one
            // after the loop gives the exponent. In 1234 the first digit is at index 0, so 0 + 4 -
            // 1 = 3.
            magnitude = -int_digits;
        }
    }
    if (found) magnitude += int_digits - 1;
    if (p != end && *p == '.') {
        ++p;
        for (long long k = 0; p != end && is_digit(*p); ++p, ++k) {
            if (!found && *p != '0') {
                found = true;
                // Reached only when the integer part was all zeros. In 0.001 the 1 is at k = 2,
                // which gives -3.
                magnitude = -(k + 1);
            }
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        // Digits past a billion are still consumed but no longer added, so e stays below ten
        // billion and a very long exponent cannot overflow it.
        long long e = 0;
        for (; p != end && is_digit(*p); ++p)
            if (e < 1'000'000'000) e = e * 10 + (*p - '0');
        magnitude += negative ? -e : e;
    }
    return magnitude;
}

}  // namespace

// ---------------------------------------------------------------- texts

std::string found_number(const Number& n) {
    // Built to follow "invalid type: ", for example "integer `5`" or "floating point `1.5`".
    std::string out;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            out = "integer `";
            write_u64(out, n.u);
            break;
        case Number::Kind::signed_integer:
            out = "integer `";
            write_i64(out, n.i);
            break;
        case Number::Kind::floating:
            out = "floating point `";
            write_f64(out, n.f);
            break;
    }
    out.push_back('`');
    return out;
}

// Quotes what quoted_start returns for the text and escapes it so that the message stays on one
// line. Bytes from 0x80 up pass through unchanged, which keeps multi-byte UTF-8 sequences whole.
std::string found_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (const char ch : quoted_start(text)) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Gives an already built Value the same wording that fail_invalid_type gives to raw input, by
// routing numbers and strings through the same helpers. Arrays and objects are named by shape
// only, without their contents.
std::string found_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::signed_integer: {
            Number n;
            n.kind = Number::Kind::signed_integer;
            n.i = v.as_i64();
            return found_number(n);
        }
        case Value::Kind::unsigned_integer: {
            Number n;
            // The kind is not assigned in this case, so the wording depends on the kind a new
            // Number starts with. Changing that default would change this message.
            n.u = v.as_u64();
            return found_number(n);
        }
        case Value::Kind::floating: {
            Number n;
            n.kind = Number::Kind::floating;
            n.f = v.as_f64();
            return found_number(n);
        }
        case Value::Kind::string: return found_string(v.as_string());
        case Value::Kind::array: return "sequence";
        case Value::Kind::object: return "map";
    }
    return "null";
}

// ---------------------------------------------------------------- reader

Reader::Reader(std::string_view input) noexcept
    : begin_(reinterpret_cast<const unsigned char*>(input.data())),
      pos_(begin_),
      end_(begin_ + input.size()) {}

// The place is appended only when fail_at has recorded one; otherwise the message stands alone.
std::string Reader::error() const {
    if (!positioned_) return message_;
    return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// The first fault wins: later calls leave message and place untouched, so outer callers can fail
// again without hiding the cause. The index counts the bytes up to and including the one to blame,
// which makes the column 1-based. Lines are counted only here, by rescanning the input from the
// start, so successful parsing pays nothing for them.
bool Reader::fail_at(std::size_t index, std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    message_.assign(message);
    positioned_ = true;
    const std::size_t size = static_cast<std::size_t>(end_ - begin_);
    // At the end of input fail_at_peek asks for one byte too many. For "[1" it passes 3, which is
    // cut to 2, and the fault is shown at column 2.
    if (index > size) index = size;
    std::size_t lines = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (begin_[i] == '\n') {
            ++lines;
            line_start = i + 1;
        }
    }
    line_ = 1 + lines;
    // If the last counted byte is a newline, line_start equals index and the column is 0 on the
    // new line.
    column_ = index - line_start;
    return false;
}

// Blames the byte the cursor stands on, not yet consumed. In "[1,]" the bracket is at offset 3, so
// the fault is shown at column 4.
bool Reader::fail_at_peek(std::string_view message) { return fail_at(offset() + 1, message); }

// Blames the byte consumed last, which is why many callers step over a bad byte before calling
// this.
bool Reader::fail_here(std::string_view message) { return fail_at(offset(), message); }

bool Reader::fail_after_close(std::string message, bool in_object) {
    if (failed_) return false;
    // The closing bracket is looked for as if the record had been read to
    // its end; whatever that finds, the record's own fault is the one shown.
    if (in_object)
        end_object();
    else
        end_array();
    // The search for the bracket may have recorded a fault of its own, and fail_at would then
    // ignore the record's message. Clearing the flag lets that message and the new cursor position
    // replace it.
    failed_ = false;
    return fail_here(message);
}

// Returns true when a byte other than whitespace is waiting, so a true result means peek may be
// used. False means the input has ended, not that nothing was skipped.
bool Reader::skip_whitespace() noexcept {
    while (pos_ != end_) {
        const unsigned char c = *pos_;
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
        ++pos_;
    }
    return false;
}

// The caller has consumed the first letter and passes the rest, such as "ull" for null. A wrong
// byte is consumed before failing: "nulx" is blamed at column 4, on the x. What follows the word
// is left for the next step to judge.
bool Reader::read_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (at_end()) return fail_here(fault::eof_value);
        const unsigned char c = *pos_++;
        if (c != static_cast<unsigned char>(expected)) return fail_here(fault::expected_ident);
    }
    return true;
}

bool Reader::read_hex4(std::uint16_t& out) {
    if (end_ - pos_ < 4) {
        // Moves to the end first, so that a cut-off escape is reported at the end of the input and
        // not at its first hex digit.
        pos_ = end_;
        return fail_here(fault::eof_string);
    }
    int v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit_value(static_cast<char>(pos_[i]));
        if (d < 0) ok = false;
        v = (v << 4) | (d & 0xF);
    }
    // All four bytes are consumed even when one is not a hex digit, so the fault is placed on the
    // last of the four. out is written only on success.
    pos_ += 4;
    if (!ok) return fail_here(fault::invalid_escape);
    out = static_cast<std::uint16_t>(v);
    return true;
}

bool Reader::read_escape(std::string& out) {
    if (at_end()) return fail_here(fault::eof_string);
    const unsigned char ch = *pos_++;
    switch (ch) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return fail_here(fault::invalid_escape);
    }
    std::uint16_t n = 0;
    if (!read_hex4(n)) return false;
    // A trailing surrogate cannot come first, since it has no character of its own.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(fault::lone_surrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, n);
        return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    if (at_end()) return fail_here(fault::eof_string);
    if (*pos_++ != '\\') return fail_here(fault::eof_hex_escape);
    if (at_end()) return fail_here(fault::eof_string);
    if (*pos_++ != 'u') return fail_here(fault::eof_hex_escape);
    std::uint16_t n2 = 0;
    if (!read_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(fault::lone_surrogate);
    append_utf8(out, 0x10000u + ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)));
    return true;
}

// Starts just after the opening quote and ends just after the closing one. Whatever out held is
// discarded. Plain bytes are copied in whole runs, with run marking the first byte not yet copied,
// so it must be reset after each escape.
bool Reader::read_string(std::string& out) {
    out.clear();
    const unsigned char* run = pos_;
    for (;;) {
        pos_ = scan_string(pos_, end_);
        if (at_end()) return fail_here(fault::eof_string);
        const unsigned char c = *pos_;
        if (c == '"') {
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(pos_ - run));
            ++pos_;
            // Escapes always give whole UTF-8 sequences, so checking the
            // result checks exactly the raw bytes between them.
            if (!is_valid_utf8(out)) return fail_here(fault::invalid_code_point);
            return true;
        }
        if (c == '\\') {
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(pos_ - run));
            ++pos_;
            if (!read_escape(out)) return false;
            run = pos_;
            continue;
        }
        // The scan stops only at the end, a quote, a backslash or a control character, and the
        // first three are handled above. Stepping over the byte makes the fault point at it.
        ++pos_;
        return fail_here(fault::control_character);
    }
}

// Avoids a copy when the string has no escapes: out then points into the input. Otherwise it
// points into scratch and holds only until scratch is changed or destroyed; copied tells the
// caller which of the two applies.
bool Reader::read_string_in_place(std::string_view& out, std::string& scratch, bool& copied) {
    const unsigned char* const start = pos_;
    pos_ = scan_string(pos_, end_);
    if (!at_end() && *pos_ == '"') {
        out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(pos_ - start));
        ++pos_;
        copied = false;
        if (!is_valid_utf8(out)) return fail_here(fault::invalid_code_point);
        return true;
    }
    // An escape, a control character or the end of input stopped the scan. Starting over with
    // read_string covers all three, so the faults are worded and placed in one spot.
    pos_ = start;
    if (!read_string(scratch)) return false;
    out = scratch;
    copied = true;
    return true;
}

// Checks the form of a string without storing it. Escapes must be well formed, but surrogate
// pairing and UTF-8 validity are not examined, as they are in read_string.
bool Reader::skip_string() {
    for (;;) {
        pos_ = scan_string(pos_, end_);
        if (at_end()) return fail_here(fault::eof_string);
        const unsigned char c = *pos_++;
        if (c == '"') return true;
        if (c != '\\') return fail_here(fault::control_character);
        if (at_end()) return fail_here(fault::eof_string);
        switch (*pos_++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                std::uint16_t ignored = 0;
                if (!read_hex4(ignored)) return false;
                break;
            }
            default: return fail_here(fault::invalid_escape);
        }
    }
}

// Converts the text from start, sign included, up to the cursor. read_number has already checked
// the grammar, so start must be the first byte of the number.
bool Reader::finish_float(const unsigned char* start, Number& out) {
    out.kind = Number::Kind::floating;
    double d = 0.0;
    const auto r = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(pos_), d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same code. The two lie far apart, so
        // the sign of the decimal exponent separates them: 1e400 is a fault, while 1e-400 becomes
        // 0.0 and -1e-400 becomes -0.0.
        if (magnitude_of(start, pos_) > 0) return fail_here(fault::number_out_of_range);
        d = *start == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc{}) {
        return fail_here(fault::invalid_number);
    }
    out.f = d;
    return true;
}

// With positive false the minus has already been consumed, so start steps back one byte to include
// it again. Integers that fit keep their exact value; fractions, exponents and integers that are
// too large go to finish_float.
bool Reader::read_number(bool positive, Number& out) {
    const unsigned char* const start = positive ? pos_ : pos_ - 1;
    if (at_end()) return fail_here(fault::eof_value);
    const unsigned char* const digits = pos_;
    const unsigned char first = *pos_++;
    if (first == '0') {
        // JSON forbids leading zeros: "01" fails on its second digit instead of being read as 0
        // followed by a stray 1.
        if (!at_end() && is_digit(peek())) return fail_at_peek(fault::invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (!at_end() && is_digit(peek())) ++pos_;
    } else {
        return fail_here(fault::invalid_number);
    }
    const unsigned char* const int_end = pos_;
    bool whole = true;
    if (!at_end() && peek() == '.') {
        ++pos_;
        const unsigned char* const frac = pos_;
        while (!at_end() && is_digit(peek())) ++pos_;
        // At least one digit must follow the point. Input that ends there counts as cut short,
        // while another byte, as in "1.x", is an invalid number.
        if (pos_ == frac) return at_end() ? fail_at_peek(fault::eof_value) : fail_at_peek(fault::invalid_number);
        whole = false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        if (at_end()) return fail_here(fault::eof_value);
        if (!is_digit(*pos_++)) return fail_here(fault::invalid_number);
        while (!at_end() && is_digit(peek())) ++pos_;
        whole = false;
    }
    if (whole) {
        std::uint64_t magnitude = 0;
        const auto r = std::from_chars(reinterpret_cast<const char*>(digits), reinterpret_cast<const char*>(int_end),
                                       magnitude);
        // Fails when the digits exceed 64 bits: 18446744073709551616 falls through and is read as
        // a double, which may lose precision.
        if (r.ec == std::errc{}) {
            if (positive) {
                out.kind = Number::Kind::unsigned_integer;
                out.u = magnitude;
                return true;
            }
            // The negative range reaches one further than the positive, so 2^63 itself is allowed.
            // Subtracting from zero in unsigned arithmetic wraps without overflow and gives the
            // smallest int64 for it; -9223372036854775809 goes on to become a double.
            if (magnitude <= (std::uint64_t{1} << 63)) {
                out.kind = Number::Kind::signed_integer;
                out.i = static_cast<std::int64_t>(0 - magnitude);
                return true;
            }
        }
    }
    return finish_float(start, out);
}

// Limits recursion on deeply nested input. Call it before consuming the bracket, so that the fault
// points at the bracket, and pair it with leave_nested once the contents are read. Failing paths
// skip leave_nested, as reading ends there anyway.
bool Reader::enter_nested() {
    if (--remaining_depth_ == 0) return fail_at_peek(fault::recursion_limit);
    return true;
}

// Moves to the next element, with first set to true by the caller before the loop. When has is
// false the closing bracket is still waiting, and end_array must consume it. In "[1,2]" the first
// call stops at 1, the second steps over the comma to 2, and the third finds the bracket.
bool Reader::next_element(bool& first, bool& has) {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_list);
    const unsigned char c = peek();
    if (c == ']') {
        has = false;
        return true;
    }
    if (first) {
        // The byte is not checked here, so "[,1]" passes this point and fails in the value reader
        // as an expected value.
        first = false;
        has = true;
        return true;
    }
    if (c != ',') return fail_at_peek(fault::expected_list_comma);
    advance();
    if (!skip_whitespace()) return fail_at_peek(fault::eof_value);
    if (peek() == ']') return fail_at_peek(fault::trailing_comma);
    has = true;
    return true;
}

// Also serves callers that stop before the list does. A comma is looked behind to tell "[1,]" from
// a list with more elements than were read, and the fault then falls on the byte after it.
bool Reader::end_array() {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_list);
    const unsigned char c = peek();
    if (c == ']') {
        advance();
        return true;
    }
    if (c == ',') {
        advance();
        if (skip_whitespace() && peek() == ']') return fail_at_peek(fault::trailing_comma);
        return fail_at_peek(fault::trailing_characters);
    }
    return fail_at_peek(fault::trailing_characters);
}

// Works like next_element, but also insists that a key follows. The cursor is left on the key's
// opening quote, which the caller must step over before calling read_string.
bool Reader::next_member(bool& first, bool& has) {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
    const unsigned char c = peek();
    if (c == '}') {
        has = false;
        return true;
    }
    if (first) {
        first = false;
        if (c != '"') return fail_at_peek(fault::key_must_be_string);
        has = true;
        return true;
    }
    if (c != ',') return fail_at_peek(fault::expected_object_comma);
    advance();
    if (!skip_whitespace()) return fail_at_peek(fault::eof_value);
    const unsigned char k = peek();
    if (k == '}') return fail_at_peek(fault::trailing_comma);
    if (k != '"') return fail_at_peek(fault::key_must_be_string);
    has = true;
    return true;
}

bool Reader::member_colon() {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
    if (peek() != ':') return fail_at_peek(fault::expected_colon);
    advance();
    return true;
}

// Unlike end_array, this does not look behind a comma: the comma itself is blamed, whether or not
// another member follows.
bool Reader::end_object() {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
    const unsigned char c = peek();
    if (c == '}') {
        advance();
        return true;
    }
    if (c == ',') return fail_at_peek(fault::trailing_comma);
    return fail_at_peek(fault::trailing_characters);
}

// Checks the grammar only and converts nothing, so 1e999 passes here although read_number rejects
// it. A minus must already have been consumed. At the end of input, zero stands in for the missing
// byte and fails the digit tests.
bool Reader::skip_number() {
    const unsigned char first = at_end() ? 0 : *pos_++;
    if (first == '0') {
        if (!at_end() && is_digit(peek())) return fail_at_peek(fault::invalid_number);
    } else if (first >= '1' && first <= '9') {
        while (!at_end() && is_digit(peek())) ++pos_;
    } else {
        return fail_here(fault::invalid_number);
    }
    if (!at_end() && peek() == '.') {
        ++pos_;
        const unsigned char* const frac = pos_;
        while (!at_end() && is_digit(peek())) ++pos_;
        if (pos_ == frac) return fail_at_peek(fault::invalid_number);
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        const unsigned char d = at_end() ? 0 : *pos_++;
        if (!is_digit(d)) return fail_here(fault::invalid_number);
        while (!at_end() && is_digit(peek())) ++pos_;
    }
    return true;
}

// Steps over one value of any kind without building it, recursing for contents under the same
// depth limit as read_value. It has its own comma loops, so "[1,]" fails here as an expected value
// and not as a trailing comma.
bool Reader::skip_value() {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_value);
    switch (peek()) {
        case 'n': advance(); return read_ident("ull");
        case 't': advance(); return read_ident("rue");
        case 'f': advance(); return read_ident("alse");
        case '-': advance(); return skip_number();
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return skip_number();
        case '"': advance(); return skip_string();
        case '[': {
            if (!enter_nested()) return false;
            advance();
            if (!skip_whitespace()) return fail_at_peek(fault::eof_list);
            if (peek() != ']') {
                for (;;) {
                    if (!skip_value()) return false;
                    if (!skip_whitespace()) return fail_at_peek(fault::eof_list);
                    const unsigned char c = peek();
                    if (c == ']') break;
                    if (c != ',') return fail_at_peek(fault::expected_list_comma);
                    advance();
                }
            }
            advance();
            leave_nested();
            return true;
        }
        case '{': {
            if (!enter_nested()) return false;
            advance();
            if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
            if (peek() != '}') {
                for (;;) {
                    if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
                    if (peek() != '"') return fail_at_peek(fault::key_must_be_string);
                    advance();
                    if (!skip_string()) return false;
                    if (!member_colon()) return false;
                    if (!skip_value()) return false;
                    if (!skip_whitespace()) return fail_at_peek(fault::eof_object);
                    const unsigned char c = peek();
                    if (c == '}') break;
                    if (c != ',') return fail_at_peek(fault::expected_object_comma);
                    advance();
                }
            }
            advance();
            leave_nested();
            return true;
        }
        default: return fail_at_peek(fault::expected_value);
    }
}

namespace {

// The Value keeps the kind read_number chose, so an integer is not turned into a double on the
// way.
Value number_value(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_integer: return Value(n.u);
        case Number::Kind::signed_integer: return Value(n.i);
        case Number::Kind::floating: return Value(n.f);
    }
    return Value();
}

}  // namespace

// Builds one value and leaves the cursor just after it, without looking at what follows;
// expect_end does that for a whole document. Use out only when true is returned, since null, true
// and false are stored before the rest of the word has been checked.
bool Reader::read_value(Value& out) {
    if (!skip_whitespace()) return fail_at_peek(fault::eof_value);
    switch (peek()) {
        case 'n':
            advance();
            out = Value();
            return read_ident("ull");
        case 't':
            advance();
            out = Value(true);
            return read_ident("rue");
        case 'f':
            advance();
            out = Value(false);
            return read_ident("alse");
        case '-': {
            advance();
            Number n;
            if (!read_number(false, n)) return false;
            out = number_value(n);
            return true;
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!read_number(true, n)) return false;
            out = number_value(n);
            return true;
        }
        case '"': {
            advance();
            std::string s;
            if (!read_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            if (!enter_nested()) return false;
            advance();
            Value::Array items;
            bool first = true;
            for (;;) {
                bool has = false;
                if (!next_element(first, has)) return false;
                if (!has) break;
                Value item;
                if (!read_value(item)) return false;
                items.push_back(std::move(item));
            }
            leave_nested();
            // next_element stopped because a closing bracket is waiting, so this call serves to
            // consume it.
            if (!end_array()) return false;
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            if (!enter_nested()) return false;
            advance();
            Value::Object members;
            bool first = true;
            std::string key;
            for (;;) {
                bool has = false;
                if (!next_member(first, has)) return false;
                if (!has) break;
                advance();
                if (!read_string(key)) return false;
                if (!member_colon()) return false;
                Value item;
                if (!read_value(item)) return false;
                // With duplicate keys the last one wins: {"a":1,"a":2} keeps 2. The key is passed
                // without a move because its buffer is reused for the next member.
                members.insert_or_assign(key, std::move(item));
            }
            leave_nested();
            if (!end_object()) return false;
            out = Value(std::move(members));
            return true;
        }
        default: return fail_at_peek(fault::expected_value);
    }
}

// Call it with the cursor on the first byte of the unwanted value, whitespace already skipped.
// Scalars are read in full so that the message can quote them; if such a value is itself
// malformed, that fault is reported instead of the type mismatch.
bool Reader::fail_invalid_type(std::string_view expected) {
    std::string found;
    const unsigned char c = at_end() ? 0 : peek();
    switch (c) {
        case 'n':
            advance();
            if (!read_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            advance();
            if (!read_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            advance();
            if (!read_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-': {
            advance();
            Number n;
            if (!read_number(false, n)) return false;
            found = found_number(n);
            break;
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number n;
            if (!read_number(true, n)) return false;
            found = found_number(n);
            break;
        }
        case '"': {
            advance();
            std::string s;
            if (!read_string(s)) return false;
            found = found_string(s);
            break;
        }
        // Brackets are not consumed, so the fault is placed just before them: a document that
        // starts with "[" is reported at column 0.
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: return fail_at_peek(fault::expected_value);
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return fail_here(message);
}

// Call it after the top-level value. Trailing whitespace is accepted, and the first other byte is
// blamed, such as the x in "1 x" at column 3.
bool Reader::expect_end() {
    if (skip_whitespace()) return fail_at_peek(fault::trailing_characters);
    return true;
}

}  // namespace veltrano::json
