/*
 * Turns bytes into hex text and back, high nibble first in both directions; decoding is all or
 * nothing, and empty text gives an empty vector rather than none.
 */
#include "core/util/hex.hpp"

namespace veltrano {

namespace {
std::string encode(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}
}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789abcdef"); }
std::string hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, "0123456789ABCDEF"); }

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit_value(text[2 * i]);
        const int lo = hex_digit_value(text[2 * i + 1]);
        // A -1 has to be caught before the nibbles are joined, as the cast would make a byte of
        // it. For "a7", hi is 10 and lo is 7, so the byte is 10 * 16 + 7 = 167.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return out;
}

}  // namespace veltrano
