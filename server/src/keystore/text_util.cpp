/*
 * Decodes UTF-8 one code point at a time and uses that to cut white space from both ends of a
 * text. `trim_white_space` steps through the text by the lengths `utf8_at` answers and asks
 * `is_unicode_white_space` about each code point. Malformed bytes advance by one, so the walks end
 * on any input. `ascii_lower` works on bytes and needs no decoding.
 */
#include "keystore/text_util.hpp"

namespace veltrano::keystore {

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end of the text counts byte by byte: a final E2 80 gives U+FFFD
    // twice.
    if (i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        // Each continuation byte adds six bits: E2 80 A8 goes 0x02, 0x80, 0x2028, the line
        // separator.
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

std::string_view trim_white_space(std::string_view s) {
    // Leading: walk forward over white-space code points.
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_at(s, begin, cp);
        if (!is_unicode_white_space(cp)) break;
        begin += len;
    }
    // Trailing: find the end of the last code point that is not white space.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_at(s, i, cp);
        i += len;
        if (!is_unicode_white_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace veltrano::keystore
