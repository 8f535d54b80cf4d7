#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// The value of one hex digit of either case; -1 for any other byte. Inline:
// the JSON reader's escapes and every percent-decoder call it per byte.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_upper(std::span<const std::uint8_t> bytes);

// Even length, digits and a-f in either case; anything else gives none.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace veltrano
