#pragma once
// Unicode-aware text helpers (ICU): white space by the Unicode property and
// full lower-case mapping, where ASCII rules would miss letters or blanks.
#include <string>
#include <string_view>

namespace veltrano {

// Removes Unicode white space at both ends.
std::string trim_unicode_whitespace(std::string_view text);

// Full Unicode lower-case mapping, independent of the locale.
std::string to_lower_unicode(std::string_view text);

}  // namespace veltrano
