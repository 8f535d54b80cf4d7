/*
 * Checks the embedded interface files against the built folder: lookup by path, decompression, the
 * page shell's script tags and the content type chosen for a path. `find_asset` hands out bytes
 * that are still compressed, so the tests pass them through `decompress_asset` before looking at
 * the text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "assets.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::desktop {
namespace {

// Every file of the built interface is embedded under its path, byte for
// byte, and nothing else is.
TEST(EmbeddedAssets, EveryBuiltFileDecompressesToItsBytes) {
    const std::filesystem::path dist = HEGEWARTE_TEST_UI_DIR;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string path = "/" + entry.path().lexically_relative(dist).string();
        SCOPED_TRACE(path);
        const auto asset = find_asset(path);
        ASSERT_TRUE(asset);
        const auto bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(*bytes, testing::read_file(entry.path()));
        // Stored compressed, not as the plain file.
        EXPECT_NE(asset->compressed, *bytes);
    }
    // The loop has found each built file, so an equal count rules out an embedded file with no
    // counterpart on disk.
    EXPECT_EQ(embedded_assets().size(), files);
}

TEST(EmbeddedAssets, PageShellLoadsOnlyScriptFilesOfItsOwn) {
    const auto page = decompress_asset(*find_asset("/index.html"));
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("lang=\"de\""), std::string::npos);
    EXPECT_NE(page->find("<title>Veltrano Pflegedienst</title>"), std::string::npos);
    EXPECT_NE(page->find("id=\"root\""), std::string::npos);
    // The content policy allows no inline script: each script names its file.
    std::size_t scripts = 0;
    for (auto pos = page->find("<script"); pos != std::string::npos; pos = page->find("<script", pos + 1)) {
        ++scripts;
        const auto end = page->find('>', pos);
        const std::string tag = page->substr(pos, end - pos);
        EXPECT_NE(tag.find(" src=\"/assets/"), std::string::npos) << tag;
        // The nine characters after the tag's `>` must be the closing tag, so inline code between
        // the two fails here even when the tag also has a `src`.
        EXPECT_EQ(page->compare(end + 1, 9, "</script>"), 0) << tag;
    }
    // With no script tag the loop would check nothing and the test would pass.
    EXPECT_GE(scripts, 1u);
}

TEST(EmbeddedAssets, LookupByPath) {
    ASSERT_TRUE(find_asset("/"));
    EXPECT_EQ(find_asset("/")->path, "/index.html");
    EXPECT_FALSE(find_asset("/missing.js"));
    // The leading slash is part of the key, and the path below with `..` is not resolved to
    // `/index.html`.
    EXPECT_FALSE(find_asset("index.html"));
    EXPECT_FALSE(find_asset("/../index.html"));
}

TEST(EmbeddedAssets, DamagedBytesAreAnError) {
    // The length covers the whole literal: four 0xff bytes, a blank and seven letters make 12.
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
