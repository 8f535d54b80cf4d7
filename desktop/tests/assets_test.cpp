#include <gtest/gtest.h>

#include <cstdlib>

#include "assets.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::desktop {
namespace {

TEST(EmbeddedAssets, PageShellDecompressesToTheSourceFile) {
    const auto asset = find_asset("/index.html");
    ASSERT_TRUE(asset);
    const auto page = decompress_asset(*asset);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(*page, testing::read_file(std::string(HEGEWARTE_TEST_UI_DIR) + "/index.html"));
    // Stored compressed, not as the plain file.
    EXPECT_LT(asset->compressed.size(), page->size());
    EXPECT_NE(asset->compressed.find("<html"), 0u);
    EXPECT_NE(page->find("lang=\"en\""), std::string::npos);
    EXPECT_NE(page->find("<title>Veltrano Pflegedienst</title>"), std::string::npos);
    EXPECT_NE(page->find("id=\"root\""), std::string::npos);
}

TEST(EmbeddedAssets, LookupByPath) {
    ASSERT_TRUE(find_asset("/"));
    EXPECT_EQ(find_asset("/")->path, "/index.html");
    EXPECT_FALSE(find_asset("/missing.js"));
    EXPECT_FALSE(find_asset("index.html"));
    EXPECT_FALSE(find_asset("/../index.html"));
}

TEST(EmbeddedAssets, DamagedBytesAreAnError) {
    const EmbeddedAsset broken{"/x.html", std::string_view("\xff\xff\xff\xff garbage", 12)};
    EXPECT_FALSE(decompress_asset(broken));
}

TEST(EmbeddedAssets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app-1a2b.js", "text/javascript; charset=utf-8"},
        {"/assets/app-1a2b.css", "text/css; charset=utf-8"},
        {"/icons/32x32.png", "image/png"},
        {"/blob", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace veltrano::desktop
