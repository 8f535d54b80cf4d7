#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);

// Even length, digits and a-f in either case; anything else gives none.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace veltrano
