#include "core/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace veltrano {

namespace {

std::string through_icu(std::string_view text, bool fold) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (fold)
        u.foldCase(U_FOLD_CASE_DEFAULT);
    else
        u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) { return through_icu(text, false); }

bool fold_case_latin1(std::string_view text, char* out) noexcept {
    // Up to U+00FF: A-Z and U+00C0-U+00DE (without the multiplication sign
    // U+00D7) move up by 0x20, ß becomes "ss" and the micro sign the Greek
    // mu, each in as many bytes as before; every other code point stays.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : static_cast<char>(c);
            continue;
        }
        if ((c != 0xC2 && c != 0xC3) || i + 1 == text.size()) return false;
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next < 0x80 || next > 0xBF) return false;
        if (c == 0xC3 && next == 0x9F) {  // ß
            out[i] = 's';
            out[i + 1] = 's';
        } else if (c == 0xC2 && next == 0xB5) {  // µ
            out[i] = static_cast<char>(0xCE);
            out[i + 1] = static_cast<char>(0xBC);
        } else {
            out[i] = static_cast<char>(c);
            out[i + 1] = c == 0xC3 && next <= 0x9E && next != 0x97 ? static_cast<char>(next + 0x20)
                                                                   : static_cast<char>(next);
        }
        ++i;
    }
    return true;
}

std::string fold_case_unicode(std::string_view text) {
    // Searches fold every text a table scan meets; nearly all of them are
    // German, which folds the same without the road through UTF-16.
    std::string out(text.size(), '\0');
    if (fold_case_latin1(text, out.data())) return out;
    return through_icu(text, true);
}

}  // namespace veltrano
