#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace veltrano::json {

namespace {

constexpr std::size_t kLargeText = 64 * 1024;

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void write_escape(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, 6);
        }
    }
}

// How many bytes at the start of `text` JSON takes as they are. Texts are
// mostly long runs of plain bytes (names, ids, times), so eight bytes are
// tested at once: `found` has a high bit set exactly when the word holds a
// byte below 0x20, a quotation mark or a backslash (bytes of 0x80 and above
// never set one), and only such a word is looked at byte by byte.
std::size_t plain_prefix(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const char* const data = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t found =
            ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
        if ((found & highs) != 0) break;
    }
    while (i < n && !needs_escape(static_cast<unsigned char>(data[i]))) ++i;
    return i;
}

// Writes "text" and then `after`. A text with nothing to escape, nearly
// every one, goes into the output in one step.
void write_quoted(std::string& out, std::string_view text, std::string_view after) {
    // A file's text (30 MiB) is copied once, not again each time the output
    // grows; the headroom holds the fields after it.
    if (text.size() > kLargeText) out.reserve(out.size() + text.size() + kLargeText);
    std::size_t plain = plain_prefix(text);
    if (plain == text.size()) {
        const std::size_t at = out.size();
        const std::size_t size = at + text.size() + 2 + after.size();
        // The size is our own: the library of GCC 12 passes the grown
        // capacity where the standard passes the size asked for.
        out.resize_and_overwrite(size, [&](char* b, std::size_t) {
            // An empty view may hold no pointer at all, which memcpy must
            // not be given even for no bytes.
            b[at] = '"';
            if (!text.empty()) std::memcpy(b + at + 1, text.data(), text.size());
            b[at + 1 + text.size()] = '"';
            if (!after.empty()) std::memcpy(b + at + 2 + text.size(), after.data(), after.size());
            return size;
        });
        return;
    }
    out.push_back('"');
    while (true) {
        out.append(text.data(), plain);
        if (plain == text.size()) break;
        write_escape(out, static_cast<unsigned char>(text[plain]));
        text.remove_prefix(plain + 1);
        plain = plain_prefix(text);
    }
    out.push_back('"');
    out.append(after);
}

}  // namespace

void write_string(std::string& out, std::string_view text) { write_quoted(out, text, {}); }

void write_key(std::string& out, std::string_view key) { write_quoted(out, key, ":"); }

void write_i64(std::string& out, std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_u64(std::string& out, std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits from the library, laid out by hand: plain
    // decimal with ".0" for whole numbers up to 16 digits, "0.000ddd" down to
    // 1e-5, otherwise d.ddde±x with no "+" and no padding of the exponent.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p != r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[length++] = *p;
    int exp10 = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
    const int kk = exp10 + 1;  // position of the decimal point after the first digit
    const int k = kk - length;  // exponent of the last digit
    if (0 <= k && kk <= 16) {
        out.append(digits, length);
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out.append(digits, kk);
        out.push_back('.');
        out.append(digits + kk, length - kk);
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits, length);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, length - 1);
        }
        out.push_back('e');
        write_i64(out, kk - 1);
    }
}

void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null: out += "null"; return;
        case Value::Kind::boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::signed_integer: write_i64(out, v.as_i64()); return;
        case Value::Kind::unsigned_integer: write_u64(out, v.as_u64()); return;
        case Value::Kind::floating: write_f64(out, v.as_f64()); return;
        case Value::Kind::string: write_string(out, v.as_string()); return;
        case Value::Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, e);
            }
            out.push_back(']');
            return;
        }
        case Value::Kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, e] : v.as_object()) {
                if (!first) out.push_back(',');
                first = false;
                write_key(out, key);
                write_value(out, e);
            }
            out.push_back('}');
            return;
        }
    }
}

std::string to_text(const Value& v) {
    std::string out;
    out.reserve(128);
    write_value(out, v);
    return out;
}

std::string error_body(std::string_view message) {
    std::string out;
    out.reserve(128);
    out += "{\"error\":";
    write_string(out, message);
    out.push_back('}');
    return out;
}

std::string ok_body() { return "{\"ok\":true}"; }

}  // namespace veltrano::json
