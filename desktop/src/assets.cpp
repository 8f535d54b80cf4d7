/*
 * Finds the page's embedded files by URL path, unpacks their Brotli data on demand and derives a
 * content type from the path's extension. The functions share no state and keep nothing unpacked,
 * so asking for a file twice decompresses it twice.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace veltrano::desktop {

std::optional<EmbeddedAsset> find_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& a : embedded_assets())
        if (a.path == path) return a;
    return std::nullopt;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return fail("Brotli-Decoder konnte nicht angelegt werden");
    std::string out;
    std::array<std::uint8_t, 16384> buf{};
    std::size_t avail_in = asset.compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.compressed.data());
    // Starts as NEEDS_MORE_OUTPUT so that the loop runs at least once. The whole input is given up
    // front and the decoder advances next_in and avail_in itself, so data that ends early comes
    // back as NEEDS_MORE_INPUT, which leaves the loop and fails below.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t avail_out = buf.size();
        std::uint8_t* next_out = buf.data();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("eingebettete Datei ist beschädigt");
    return out;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    }};
    // The comparison is case-sensitive; an unlisted extension falls through to the generic binary
    // type.
    for (const auto& [ext, type] : types)
        if (path.ends_with(ext)) return type;
    return "application/octet-stream";
}

}  // namespace veltrano::desktop
