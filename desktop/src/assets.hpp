#pragma once
// The page's files, compiled into the program brotli-compressed and looked up
// by their URL path ("/index.html"). The table is generated at build time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano::desktop {

struct EmbeddedAsset {
    std::string_view path;
    std::string_view compressed;
};

const std::vector<EmbeddedAsset>& embedded_assets();

// The compressed entry for a URL path; "/" stands for "/index.html".
std::optional<EmbeddedAsset> find_asset(std::string_view path);

// The file's bytes, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type from the path's extension.
std::string_view content_type_for(std::string_view path);

}  // namespace veltrano::desktop
