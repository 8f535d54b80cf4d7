/*
 * Turns a request body or a query string into one FieldValue per field of a RecordSpec, and writes
 * decoded query values back in a uniform form. A body is walked once by a Reader: its opening
 * bracket selects the object or the array form, and both pass single values to read_field, which
 * goes by the field's kind. A query is cut into pairs that are matched against the same kind of
 * table. Both decoders size values first, so entry i belongs to field i. After a false return
 * values may be partly filled and must not be used.
 */
#include "core/json/record.hpp"

#include <limits>

#include "core/json/reader.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::json {

namespace {

// Text, integer and flag take their default from the table, the text as a copy because
// default_text is only a view; the other kinds yield a default-built value.
FieldValue default_of(const FieldSpec& f) {
    switch (f.kind) {
        case FieldKind::text: return std::string(f.default_text);
        case FieldKind::integer: return f.default_integer;
        case FieldKind::flag: return f.default_flag;
        case FieldKind::value: return Value();
        case FieldKind::text_list: return std::vector<std::string>{};
        case FieldKind::text_in_body: return TextInBody{};
    }
    return {};
}

bool read_text_list(Reader& r, std::vector<std::string>& out) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    // The depth check concerns the bracket still unread, so it precedes advance. The level is
    // given back only on success, since a failed reader refuses all further calls anyway.
    if (!r.enter_nested()) return false;
    r.advance();
    bool first = true;
    for (;;) {
        bool has = false;
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        if (!r.skip_whitespace()) return r.fail_at_peek(fault::eof_value);
        if (r.peek() != '"') return r.fail_invalid_type("a string");
        r.advance();
        if (!r.read_string(out.emplace_back())) return false;
    }
    r.leave_nested();
    return r.end_array();
}

// Null means absent for an optional field alone. Elsewhere it meets the check of the field's kind:
// a defaulted text refuses it, a value field takes it as JSON null. Null and flags are stored
// before their last bytes are checked, so out counts only when this returns true.
bool read_field(Reader& r, const FieldSpec& f, FieldValue& out) {
    if (f.presence == Presence::optional && r.skip_whitespace() && r.peek() == 'n') {
        r.advance();
        out = std::monostate{};
        return r.read_ident("ull");
    }
    if (!r.skip_whitespace()) return r.fail_at_peek(fault::eof_value);
    const unsigned char c = r.peek();
    switch (f.kind) {
        case FieldKind::text: {
            if (c != '"') return r.fail_invalid_type("a string");
            r.advance();
            return r.read_string(out.emplace<std::string>());
        }
        case FieldKind::integer: {
            Number n;
            if (c == '-') {
                r.advance();
                if (!r.read_number(false, n)) return false;
            } else if (c >= '0' && c <= '9') {
                if (!r.read_number(true, n)) return false;
            } else {
                return r.fail_invalid_type("i64");
            }
            switch (n.kind) {
                case Number::Kind::unsigned_integer:
                    // Non-negative numbers arrive unsigned, so the range is tested before the
                    // cast: 9223372036854775807 passes, 9223372036854775808 is refused.
                    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return r.fail_here("invalid value: " + found_number(n) + ", expected i64");
                    out = static_cast<std::int64_t>(n.u);
                    return true;
                case Number::Kind::signed_integer: out = n.i; return true;
                // Whole numbers written as floats, such as 5.0, are refused rather than converted.
                case Number::Kind::floating: return r.fail_here("invalid type: " + found_number(n) + ", expected i64");
            }
            return true;
        }
        case FieldKind::flag: {
            if (c == 't') {
                r.advance();
                out = true;
                return r.read_ident("rue");
            }
            if (c == 'f') {
                r.advance();
                out = false;
                return r.read_ident("alse");
            }
            return r.fail_invalid_type("a boolean");
        }
        case FieldKind::value: return r.read_value(out.emplace<Value>());
        case FieldKind::text_list: return read_text_list(r, out.emplace<std::vector<std::string>>());
        case FieldKind::text_in_body: {
            if (c != '"') return r.fail_invalid_type("a string");
            r.advance();
            std::string_view text;
            std::string scratch;
            bool copied = false;
            if (!r.read_string_in_place(text, scratch, copied)) return false;
            // With escapes, text views scratch, which ends with this block, so the string itself
            // is handed over. Without them the field views the body, which must outlive it.
            out = copied ? TextInBody::owning(std::move(scratch)) : TextInBody::viewing(text);
            return true;
        }
    }
    return true;
}

bool decode_object_form(Reader& r, const RecordSpec& layout, std::vector<FieldValue>& values) {
    // Presence is tracked apart from values because an optional field given as null still holds
    // monostate; otherwise {"a":null,"a":1} would not be noticed as a duplicate.
    std::vector<char> seen(layout.count, 0);
    std::string key;
    bool first = true;
    for (;;) {
        bool has = false;
        if (!r.next_member(first, has)) return false;
        if (!has) break;
        r.advance();
        if (!r.read_string(key)) return false;
        const std::size_t i = match_field(layout, key);
        if (i == layout.count) {
            if (!r.member_colon() || !r.skip_value()) return false;
            continue;
        }
        if (seen[i]) return r.fail_after_close(backquoted("duplicate field ", layout.fields[i].key), true);
        seen[i] = 1;
        if (!r.member_colon() || !read_field(r, layout.fields[i], values[i])) return false;
    }
    // Goes in table order, so of two missing required fields the one declared first is named. An
    // optional field not given keeps its initial monostate.
    for (std::size_t i = 0; i < layout.count; ++i) {
        if (seen[i]) continue;
        const FieldSpec& f = layout.fields[i];
        if (f.presence == Presence::required) return r.fail_after_close(backquoted("missing field ", f.key), true);
        if (f.presence == Presence::defaulted) values[i] = default_of(f);
    }
    r.leave_nested();
    return r.end_object();
}

// Element i belongs to field i. When the array ends early, the loop still visits the remaining
// fields, to fill defaults or to find a required one. Elements beyond the last field are left for
// end_array to meet.
bool decode_array_form(Reader& r, const RecordSpec& layout, std::vector<FieldValue>& values) {
    bool first = true;
    std::size_t given = 0;
    for (std::size_t i = 0; i < layout.count; ++i) {
        const FieldSpec& f = layout.fields[i];
        bool has = false;
        if (!r.next_element(first, has)) return false;
        if (!has) {
            if (f.presence == Presence::required) {
                // For three required integer fields, [1,2] gets here with given at 2: "invalid
                // length 2, expected struct", the name, "with 3 elements".
                std::string message = "invalid length " + std::to_string(given) + ", expected struct ";
                message += layout.name;
                message += " with " + std::to_string(layout.count) + (layout.count == 1 ? " element" : " elements");
                return r.fail_after_close(std::move(message), false);
            }
            if (f.presence == Presence::defaulted) values[i] = default_of(f);
            continue;
        }
        if (!read_field(r, f, values[i])) return false;
        ++given;
    }
    r.leave_nested();
    return r.end_array();
}

}  // namespace

std::size_t match_field(const RecordSpec& layout, std::string_view key) {
    for (std::size_t i = 0; i < layout.count; ++i)
        if (layout.fields[i].key == key) return i;
    return layout.count;
}

bool decode_body_fields(std::string_view body, const RecordSpec& layout, std::vector<FieldValue>& values,
                        std::string& error) {
    values.assign(layout.count, FieldValue{});
    Reader r(body);
    bool ok = false;
    if (!r.skip_whitespace()) {
        r.fail_at_peek(fault::eof_value);
    } else if (r.peek() == '{' || r.peek() == '[') {
        const bool object = r.peek() == '{';
        if (r.enter_nested()) {
            r.advance();
            ok = object ? decode_object_form(r, layout, values) : decode_array_form(r, layout, values);
        }
    } else {
        std::string expected = "struct ";
        expected += layout.name;
        r.fail_invalid_type(expected);
    }
    // A complete record followed by anything but blanks still fails, so false can be returned with
    // values fully filled.
    if (ok) ok = r.expect_end();
    if (!ok) error = r.error();
    return ok;
}

// ------------------------------------------------------------------ queries

std::string form_decode(std::string_view raw) {
    // Bytes are collected first and checked as UTF-8 as a whole, because one character may span
    // several escapes: %C3%A4 must become one letter, not two replacement characters.
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Each raw byte is looked at once, so %2B yields a plus that is not turned into a blank. A
        // cut-off escape such as "%4" at the end fails the bound below and stays as text.
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0 &&
                   hex_digit_value(raw[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    std::string out;
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

namespace {

void form_encode(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // char may be signed; without the cast a byte such as 0xC3 could be negative and the shift
        // below would index outside kHex.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
}

}  // namespace

std::string encode_query_fields(const RecordSpec& layout, const std::vector<FieldValue>& values) {
    std::string out;
    for (std::size_t i = 0; i < layout.count && i < values.size(); ++i) {
        const FieldValue& value = values[i];
        // An absent field writes nothing, which keeps it distinct from an empty text, written as
        // its key and an equals sign.
        if (std::holds_alternative<std::monostate>(value)) continue;
        if (!out.empty()) out.push_back('&');
        form_encode(out, layout.fields[i].key);
        out.push_back('=');
        if (const auto* text = std::get_if<std::string>(&value)) {
            form_encode(out, *text);
        } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
            out += std::to_string(*number);
        }
    }
    return out;
}

bool parse_query_integer(std::string_view text, std::int64_t& out, std::string& error) {
    if (text.empty()) {
        error = "cannot parse integer from empty string";
        return false;
    }
    bool negative = false;
    // A sign alone counts as a bad digit, not as an empty string. In a query a raw plus is already
    // a blank here, so "+5" fails while "%2B5" gives 5.
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) {
            error = "invalid digit found in string";
            return false;
        }
    }
    // Digits are taken left to right and the first problem met is the one
    // reported, so "99999999999999999999x" is too large, "1x9" has a bad digit.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            error = "invalid digit found in string";
            return false;
        }
        const int d = c - '0';
        // Negative numbers are built downwards, because the magnitude of the smallest one,
        // 9223372036854775808, does not fit as a positive value. For "-42" value goes 0, -4, -42.
        if (__builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, d, &value) : __builtin_add_overflow(value, d, &value))) {
            error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
            return false;
        }
    }
    out = value;
    return true;
}

bool decode_query_fields(std::string_view query, const RecordSpec& layout, std::vector<FieldValue>& values,
                         std::string& error) {
    values.assign(layout.count, FieldValue{});
    std::vector<char> seen(layout.count, 0);
    // The raw text is cut before anything is decoded, so %26 and %3D inside a value stay data.
    // Empty pieces, as in "a=1&&b=2", are passed over.
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            // Without an equals sign eq is npos and substr takes the whole piece, so "a" reads
            // like "a=". Decoding precedes matching, so "%61=1" names the field a.
            const std::string key = form_decode(piece.substr(0, eq));
            const std::size_t i = match_field(layout, key);
            if (i != layout.count) {
                const FieldSpec& f = layout.fields[i];
                if (seen[i]) {
                    error = backquoted("duplicate field ", f.key);
                    return false;
                }
                seen[i] = 1;
                std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
                if (f.kind == FieldKind::integer) {
                    std::int64_t n = 0;
                    // An empty value fails here even for an optional integer: in a query only a
                    // key that does not occur counts as absent.
                    if (!parse_query_integer(value, n, error)) return false;
                    values[i] = n;
                } else {
                    values[i] = std::move(value);
                }
            }
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    for (std::size_t i = 0; i < layout.count; ++i) {
        if (seen[i]) continue;
        const FieldSpec& f = layout.fields[i];
        if (f.presence == Presence::required) {
            error = backquoted("missing field ", f.key);
            return false;
        }
        if (f.presence == Presence::defaulted) values[i] = default_of(f);
    }
    return true;
}

}  // namespace veltrano::json
