/*
 * Decodes UTF-8 one sequence at a time and builds validation, repair, trimming and quoting on that
 * single decoder. The walks move on by the length it returns, which is at least one byte even for
 * an ill-formed part, so they always come to an end. Validation alone adds a shortcut over runs of
 * ASCII and stops at the first ill-formed sequence.
 */
#include "core/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace veltrano {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Eight bytes with no high bit set are plain ASCII: checked as one word, so
// long ASCII runs cost a load and a test per eight bytes.
inline bool eight_ascii_bytes(const unsigned char* p) {
    std::uint64_t word;
    // Copied instead of read through a cast pointer, since `p` may be unaligned. Byte order does
    // not matter because the mask is the same for every byte.
    std::memcpy(&word, p, sizeof word);
    return (word & kHighBits) == 0;
}

inline Utf8Sequence sequence_at(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return {1, lead, true};
    std::size_t more = 0;
    char32_t cp = 0;
    // The range of the first continuation byte shuts out overlong forms
    // (after E0, F0), surrogates (after ED) and code points above U+10FFFF
    // (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes (80 to BF), C0, C1 and F5 upwards cannot start a sequence; the
        // default result marks one invalid byte.
        return {};
    }
    for (std::size_t k = 1; k <= more; ++k) {
        // `k` counts the bytes that fitted so far. For E2 82 41 the result is length 2, and 41 is
        // not swallowed but read next as a character of its own.
        if (k >= available) return {k, kReplacementCharacter, false};
        const unsigned char b = p[k];
        const bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!fits) return {k, kReplacementCharacter, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {more + 1, cp, true};
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        // The length test keeps the eight-byte load inside the text; a shorter tail is checked
        // byte by byte.
        if (end - p >= 8 && eight_ascii_bytes(p)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const Utf8Sequence s = sequence_at(p, static_cast<std::size_t>(end - p));
        if (!s.valid) return false;
        p += s.length;
    }
    return true;
}

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos) noexcept {
    return sequence_at(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence s = utf8_sequence_at(bytes, i);
        if (s.valid)
            out.append(bytes.substr(i, s.length));
        else
            out += "\xEF\xBF\xBD";
        i += s.length;
    }
}

bool is_unicode_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Sequence s = utf8_sequence_at(text, begin);
        if (!is_unicode_white_space(s.code_point)) break;
        begin += s.length;
    }
    // Walked forwards: a backward walk would have to guess where an
    // ill-formed part begins.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const Utf8Sequence s = utf8_sequence_at(text, i);
        i += s.length;
        // Only a character that is not white space moves `end`, so blanks inside the text stay. If
        // everything was white space, `end` still equals `begin` and the result is empty.
        if (!is_unicode_white_space(s.code_point)) end = i;
    }
    return text.substr(begin, end - begin);
}

std::string quoted_start(std::string_view text) {
    std::size_t end = 0;
    // Counts sequences, not bytes, so the cut falls between characters: 32 characters of three
    // bytes each end at byte 96.
    for (std::size_t n = 0; n < kQuotedCharacters && end < text.size(); ++n) end += utf8_sequence_at(text, end).length;
    std::string out(text.substr(0, end));
    if (end < text.size()) out += "…";
    return out;
}

}  // namespace veltrano
