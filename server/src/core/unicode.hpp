#pragma once
// Full Unicode case mappings (ICU), where ASCII rules would miss letters.
#include <string>
#include <string_view>

namespace veltrano {

// Lower case of every letter, independent of the locale: the login's e-mail
// key. Ill-formed UTF-8 comes back with U+FFFD in place of each ill-formed
// part.
std::string to_lower_unicode(std::string_view text);

// Full case folding (ICU's default folding, independent of the locale): the
// one folding of every text search, so "MÜLLER", "Müller" and "müller" fold
// alike, "Straße" folds to "strasse", and final and other sigma are one
// letter. Not a transliteration: "ü" stays apart from "ue". The SQL function
// `like_any_case(text, pattern)` that each database connection carries
// (core/util/sqlite) folds both sides with it. Ill-formed UTF-8 comes back
// with U+FFFD in place of each ill-formed part.
std::string fold_case_unicode(std::string_view text);

// The same folding for a text of code points up to U+00FF only (all German
// letters), without ICU. There each folding keeps the length in bytes (ß to
// "ss", µ to μ), so it writes text.size() bytes to `out` and answers true.
// Any other text answers false, and `out` holds nothing of use.
bool fold_case_latin1(std::string_view text, char* out) noexcept;

}  // namespace veltrano
