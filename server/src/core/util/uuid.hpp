#pragma once
#include <string>

namespace veltrano {

// A random UUID version 4 in canonical lower-case 8-4-4-4-12 form.
std::string new_uuid_v4();

// True for a canonical lower-case version 4 text as `new_uuid_v4` writes it.
bool is_uuid_v4(const std::string& text);

}  // namespace veltrano
