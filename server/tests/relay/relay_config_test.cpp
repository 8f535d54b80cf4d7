// Where the relay address comes from: the order of the three sources.
#include <gtest/gtest.h>

#include "keystore/keystore.hpp"
#include "keystore/accounts.hpp"
#include "keystore/organisation.hpp"
#include "relay/relay_discovery.hpp"
#include "support/temp_dir.hpp"

namespace veltrano {
namespace {

// Walks through the sources from weakest to strongest on one keystore, counting downloads to show
// that the later two do without one.
TEST(ResolveRelayUrl, ExplicitBeforeOverrideBeforeDownload) {
    testing::TempDir dir;
    auto ks = keystore::open_keystore(dir / "keystore.db");
    ASSERT_TRUE(ks) << ks.error().text();
    auto setup = keystore::setup_organisation(*ks, dir / "data.db", "Praxis", "praxis", "a@b.c", "A", "pw-lang-genug");
    ASSERT_TRUE(setup);

    int downloads = 0;
    const RelayDownload download = [&] {
        ++downloads;
        return std::optional<std::string>("https://geladen.test");
    };
    EXPECT_EQ(resolve_relay_url(std::nullopt, *ks, download), "https://geladen.test");
    EXPECT_EQ(downloads, 1);

    // Blanks and trailing slashes around a stored address are gone once it is resolved.
    ASSERT_TRUE(keystore::set_relay_url_override(*ks, std::string("  https://gespeichert.test// ")));
    EXPECT_EQ(resolve_relay_url(std::nullopt, *ks, download), "https://gespeichert.test");
    // An address passed in explicitly beats the stored one and comes back exactly as given, blank
    // and slash included.
    EXPECT_EQ(resolve_relay_url(std::string(" https://ausdruecklich.test/"), *ks, download),
              " https://ausdruecklich.test/");
    EXPECT_EQ(downloads, 1);

    // Nothing is left of this value after trimming, so it counts as no override; with an empty
    // download there is no address.
    ASSERT_TRUE(keystore::set_relay_url_override(*ks, std::string(" / ")));
    EXPECT_EQ(resolve_relay_url(std::nullopt, *ks, [] { return std::optional<std::string>(); }), std::nullopt);
}

}  // namespace
}  // namespace veltrano
