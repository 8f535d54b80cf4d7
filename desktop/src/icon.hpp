#pragma once
// The window's 32 × 32 logo as raw RGBA pixels (row by row, 4,096 bytes),
// drawn at compile time: a blue rounded square with a white "V".
#include <array>
#include <cstddef>
#include <cstdint>

namespace veltrano::desktop {

inline constexpr int kIconSize = 32;

namespace detail {

constexpr bool inside_rounded_square(int x, int y) {
    constexpr int r = 6;
    const int cx = x < r ? r : (x > kIconSize - 1 - r ? kIconSize - 1 - r : x);
    const int cy = y < r ? r : (y > kIconSize - 1 - r ? kIconSize - 1 - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Two strokes from the top corners meeting at the bottom middle.
constexpr bool on_v(int x, int y) {
    if (y < 7 || y > 25) return false;
    const int t = y - 7;  // 0..18
    const int left = 7 + t * 9 / 18;
    const int right = 24 - t * 9 / 18;
    return (x >= left && x <= left + 3) || (x >= right - 3 && x <= right);
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
    std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            const std::size_t i = static_cast<std::size_t>((y * kIconSize + x) * 4);
            if (!inside_rounded_square(x, y)) continue;  // transparent corner
            const bool white = on_v(x, y);
            px[i] = white ? 255 : 29;
            px[i + 1] = white ? 255 : 78;
            px[i + 2] = white ? 255 : 216;
            px[i + 3] = 255;
        }
    }
    return px;
}

}  // namespace detail

inline constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> kWindowIcon = detail::draw_icon();
static_assert(kWindowIcon.size() == 4096);

}  // namespace veltrano::desktop
