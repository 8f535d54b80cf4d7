#include "core/util/upload.hpp"

#include <algorithm>
#include <iterator>

namespace veltrano {

std::optional<std::string> sniff_upload_mime(std::span<const std::uint8_t> b) {
    if (b.size() >= 4 && b[0] == '%' && b[1] == 'P' && b[2] == 'D' && b[3] == 'F') return "application/pdf";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::equal(std::begin(png), std::end(png), b.begin())) return "image/png";
    return std::nullopt;
}

}  // namespace veltrano
