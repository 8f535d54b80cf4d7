#include "core/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace veltrano {

bool lower_latin1(std::string_view text, char* out) noexcept {
    // Up to U+00FF the lower case of a letter is one code point of the same
    // length: A-Z and U+00C0-U+00DE (without the multiplication sign U+00D7)
    // move up by 0x20; ß, µ and ÿ have no other lower case.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : static_cast<char>(c);
            continue;
        }
        if ((c != 0xC2 && c != 0xC3) || i + 1 == text.size()) return false;
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next < 0x80 || next > 0xBF) return false;
        out[i] = static_cast<char>(c);
        out[i + 1] = c == 0xC3 && next <= 0x9E && next != 0x97 ? static_cast<char>(next + 0x20) : static_cast<char>(next);
        ++i;
    }
    return true;
}

std::string to_lower_unicode(std::string_view text) {
    // Searches fold every text a table scan meets; nearly all of them are
    // German, which maps the same without the road through UTF-16.
    std::string out(text.size(), '\0');
    if (lower_latin1(text, out.data())) return out;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    out.clear();
    u.toUTF8String(out);
    return out;
}

}  // namespace veltrano
