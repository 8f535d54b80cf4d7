#pragma once
// ASCII letter case, as e-mails, header names, content codings and the mode
// variable are compared: only "A" to "Z" fold, every other byte (UTF-8
// included) stays as it is, whatever the locale.
#include <string>
#include <string_view>

namespace veltrano {

std::string ascii_lower(std::string_view text);

bool ascii_iequal(std::string_view a, std::string_view b) noexcept;

// `text` without blanks and tabs at either end: the optional white space
// around items of a header value or a comma-separated setting.
std::string_view trim_blanks_and_tabs(std::string_view text) noexcept;

}  // namespace veltrano
