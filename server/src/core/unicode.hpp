#pragma once
// Full Unicode lower-case mapping (ICU), where ASCII rules would miss letters.
#include <string>
#include <string_view>

namespace veltrano {

// Independent of the locale.
std::string to_lower_unicode(std::string_view text);

}  // namespace veltrano
