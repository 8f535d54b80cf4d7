#pragma once
// Small text helpers of the key store: Unicode white space as users type it
// (line breaks, no-break spaces) around codes, e-mails and addresses.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano::keystore {

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Length of the UTF-8 sequence at byte `i` and its code point in `cp`; a
// malformed sequence counts as one byte with the code point U+FFFD.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp);

// `s` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view s);

// ASCII letters in lower case, every other byte unchanged: the case folding
// of the key store's e-mail comparison.
std::string ascii_lower(std::string_view s);

}  // namespace veltrano::keystore
