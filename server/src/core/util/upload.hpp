#pragma once
// What a file may be, decided from its bytes: a file a person uploads and a
// file a partner sends pass the same check, in the same order, with the
// same German texts. The check never trusts a client's or partner's
// declared type.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano {

// The largest file a person may upload or a partner send; its refusal names
// it in megabytes.
inline constexpr std::size_t kMaxUploadMegabytes = 15;
inline constexpr std::size_t kMaxUploadBytes = kMaxUploadMegabytes * 1024 * 1024;

// A kind of file that may be sent, told by the bytes it starts with. The
// page checks a file by the same table (written into its API types) before
// it sends it.
struct UploadKind {
    std::string_view mime;
    std::span<const std::uint8_t> signature;
};
inline constexpr std::uint8_t kPdfSignature[] = {'%', 'P', 'D', 'F'};
inline constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
inline constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// In the order they are tried.
inline constexpr UploadKind kUploadKinds[] = {
    {"application/pdf", kPdfSignature},
    {"image/jpeg", kJpegSignature},
    {"image/png", kPngSignature},
};

// The mime type of the first kind whose signature the bytes start with;
// none for anything else.
std::optional<std::string> sniff_upload_mime(std::span<const std::uint8_t> bytes);

struct CheckedFile {
    std::vector<std::uint8_t> bytes;
    std::string mime;  // detected from the content
};

// Why a file is refused.
enum class FileRefusal { too_large, not_hex, unknown_type };

// "Datei ist größer als 15 MB" (the limit above), "ungültige Datei-Hex",
// "nur PDF, JPG oder PNG sind erlaubt".
std::string_view file_refusal_text(FileRefusal refusal);

// A file sent as hexadecimal text: at most kMaxUploadBytes, hexadecimal
// (even length, digits and a-f in either case) and a PDF, JPEG or PNG by
// its first bytes. The size is read from the text's length first, so a text
// too long for any allowed file is neither scanned nor decoded.
std::expected<CheckedFile, FileRefusal> check_file_hex(std::string_view hex);

}  // namespace veltrano
