#include "core/util/upload.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/util/hex.hpp"

namespace veltrano {

std::optional<std::string> sniff_upload_mime(std::span<const std::uint8_t> b) {
    if (b.size() >= 4 && b[0] == '%' && b[1] == 'P' && b[2] == 'D' && b[3] == 'F') return "application/pdf";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::equal(std::begin(png), std::end(png), b.begin())) return "image/png";
    return std::nullopt;
}

std::string_view file_refusal_text(FileRefusal refusal) {
    static const std::string too_large = "Datei ist größer als " + std::to_string(kMaxUploadMegabytes) + " MB";
    switch (refusal) {
        case FileRefusal::too_large: return too_large;
        case FileRefusal::not_hex: return "ungültige Datei-Hex";
        case FileRefusal::unknown_type: break;
    }
    return "nur PDF, JPG oder PNG sind erlaubt";
}

std::expected<CheckedFile, FileRefusal> check_file_hex(std::string_view hex) {
    if (hex.size() > 2 * kMaxUploadBytes) return std::unexpected(FileRefusal::too_large);
    auto bytes = decode_hex(hex);
    if (!bytes) return std::unexpected(FileRefusal::not_hex);
    auto mime = sniff_upload_mime(*bytes);
    if (!mime) return std::unexpected(FileRefusal::unknown_type);
    return CheckedFile{std::move(*bytes), std::move(*mime)};
}

}  // namespace veltrano
