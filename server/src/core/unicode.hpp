#pragma once
// Full Unicode lower-case mapping (ICU), where ASCII rules would miss letters.
// It is the one folding of every text search and of the login's e-mail key;
// the SQL function `like_any_case(text, pattern)` that each database
// connection carries (core/util/sqlite) lowers both sides with it.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano {

// Independent of the locale. Ill-formed UTF-8 comes back with U+FFFD in
// place of each ill-formed part.
std::string to_lower_unicode(std::string_view text);

// The same mapping for a text of code points up to U+00FF only (all German
// letters), without ICU: writes text.size() bytes to `out` and answers true.
// Any other text answers false, and `out` holds nothing of use.
bool lower_latin1(std::string_view text, char* out) noexcept;

}  // namespace veltrano
