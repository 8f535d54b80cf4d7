#pragma once
// UTF-8 as outside input brings it: whether a text is well formed, one
// sequence at a time, lossy repair, and Unicode white space at the ends of a
// text. Well formed is what Unicode allows: no overlong forms, no surrogates,
// nothing above U+10FFFF.
//
// The JSON reader uses this module, and its fuzz build compiles it with
// clang 14 on its own: keep it to plain C++20 (no std::expected, nothing from
// the rest of the server).
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

bool is_valid_utf8(std::string_view text) noexcept;

// The sequence that starts at byte `pos` of `text` (pos < text.size()). An
// ill-formed one takes its maximal subpart: the lead byte and the
// continuation bytes that still fit it, at least one byte. That is the part
// one U+FFFD replaces, and `code_point` is U+FFFD then.
struct Utf8Sequence {
    std::size_t length = 1;
    char32_t code_point = kReplacementCharacter;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos) noexcept;

// Appends `bytes` with every ill-formed part replaced by U+FFFD, one
// replacement per maximal subpart (as browsers and the URL standard do).
void append_lossy_utf8(std::string& out, std::string_view bytes);

// The Unicode White_Space property: TAB..CR, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(char32_t code_point) noexcept;

// `text` without Unicode white space at either end. Ill-formed bytes count
// as U+FFFD, so they are never trimmed.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

// What an error text may quote of a value that came from outside: its first
// `kQuotedCharacters` characters, and "…" when more followed. A refusal
// names the value without repeating it at length, so that its reply stays
// small whatever was sent. A sequence is never cut in two; ill-formed bytes
// count one character each maximal subpart and stay as they are.
inline constexpr std::size_t kQuotedCharacters = 32;
std::string quoted_start(std::string_view text);

}  // namespace veltrano
