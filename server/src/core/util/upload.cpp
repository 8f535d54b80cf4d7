/*
 * Decides from a file's own bytes whether it is accepted: the hex text is measured, decoded and
 * matched against the signature table, and the first step that fails determines the refusal.
 */
#include "core/util/upload.hpp"

#include <algorithm>
#include <string>

#include "core/util/hex.hpp"

namespace veltrano {

std::optional<std::string> sniff_upload_mime(std::span<const std::uint8_t> b) {
    for (const auto& kind : kUploadKinds)
        if (b.size() >= kind.signature.size() && std::equal(kind.signature.begin(), kind.signature.end(), b.begin()))
            return std::string(kind.mime);
    return std::nullopt;
}

std::string_view file_refusal_text(FileRefusal refusal) {
    // Static because the function returns a view: the text built on the first call has to outlive
    // it.
    static const std::string too_large = "Datei ist größer als " + std::to_string(kMaxUploadMegabytes) + " MB";
    switch (refusal) {
        case FileRefusal::too_large: return too_large;
        case FileRefusal::not_hex: return "ungültige Datei-Hex";
        case FileRefusal::unknown_type: break;
    }
    return "nur PDF, JPG oder PNG sind erlaubt";
}

std::expected<CheckedFile, FileRefusal> check_file_hex(std::string_view hex) {
    // Two hex digits make one byte, so 15728640 bytes allow 31457280 characters.
    if (hex.size() > 2 * kMaxUploadBytes) return std::unexpected(FileRefusal::too_large);
    auto bytes = decode_hex(hex);
    if (!bytes) return std::unexpected(FileRefusal::not_hex);
    auto mime = sniff_upload_mime(*bytes);
    if (!mime) return std::unexpected(FileRefusal::unknown_type);
    return CheckedFile{std::move(*bytes), std::move(*mime)};
}

}  // namespace veltrano
