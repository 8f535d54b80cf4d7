#pragma once
// HTTP/2 frames as bytes, for what writes or reads them by hand: a test's
// client that sends what a hostile one would, and the fuzz target that
// checks what the server wrote. Header-only and without dependencies, so
// that the fuzz build takes it as it stands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::testing {

// What a client sends before its first frame.
inline constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::size_t kH2FrameHeadSize = 9;

struct H2FrameHead {
    std::uint32_t length = 0;  // of the payload
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;  // without the reserved bit
};

// The head of the frame that `bytes` begin with; none while fewer than its
// nine bytes are there.
inline std::optional<H2FrameHead> h2_frame_head(std::string_view bytes) {
    if (bytes.size() < kH2FrameHeadSize) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])); };
    return H2FrameHead{byte(0) << 16 | byte(1) << 8 | byte(2), static_cast<std::uint8_t>(byte(3)),
                       static_cast<std::uint8_t>(byte(4)),
                       (byte(5) & 0x7F) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)};
}

// A whole frame: its head, then `payload`.
inline std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string f;
    f.reserve(kH2FrameHeadSize + payload.size());
    f.push_back(static_cast<char>(n >> 16));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
    f.push_back(static_cast<char>(type));
    f.push_back(static_cast<char>(flags));
    f.push_back(static_cast<char>((stream >> 24) & 0x7F));
    f.push_back(static_cast<char>(stream >> 16));
    f.push_back(static_cast<char>(stream >> 8));
    f.push_back(static_cast<char>(stream));
    return f.append(payload);
}

}  // namespace veltrano::testing
