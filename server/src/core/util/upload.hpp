#pragma once
// What an uploaded file may be, decided from its bytes: routes and inbound
// partner files share the size limit and the types, and never trust a
// client's or partner's declared type.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace veltrano {

inline constexpr std::size_t kMaxUploadBytes = 15 * 1024 * 1024;

// "application/pdf", "image/jpeg" or "image/png" when the bytes start like
// one of them; none for anything else.
std::optional<std::string> sniff_upload_mime(std::span<const std::uint8_t> bytes);

}  // namespace veltrano
