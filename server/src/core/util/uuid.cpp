/*
 * Makes random version 4 UUIDs and recognises texts in exactly the form it writes, so upper-case
 * digits are refused.
 */
#include "core/util/uuid.hpp"

#include <array>
#include <cstdint>

#include "core/util/random.hpp"

namespace veltrano {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_fill(b);
    // The high half of byte 6 becomes the version, the top two bits of byte 8 the variant: 0xAB
    // turns into 0x4B in byte 6 and stays 0xAB in byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0F]);
    }
    return out;
}

bool is_uuid_v4(const std::string& t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Position 14 shows the high half of byte 6, position 19 that of byte 8, whose fixed bits 10
    // leave only 8, 9, a or b.
    return t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

}  // namespace veltrano
