// The versions a save names in If-Match: one or a list, in double quotes
// (a strong entity tag) or without them, and "*" for any version; a weak
// tag is kept whole, so it never equals a stored version.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/shared/versions.hpp"

using veltrano::api::if_match_versions;
using Versions = std::optional<std::vector<std::string>>;

TEST(IfMatch, NamesEachVersionOfTheHeaderWithoutItsQuotes) {
    const struct {
        std::optional<std::string> header;
        Versions versions;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" , ", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"2026-12-17T09:30:00.123+00:00\"", Versions{{"2026-12-17T09:30:00.123+00:00"}}},
        {"2026-12-17T09:30:00.123Z", Versions{{"2026-12-17T09:30:00.123Z"}}},
        {" \"a\" ,\t\"b\",", Versions{{"a", "b"}}},
        {"*", Versions{{"*"}}},
        {"W/\"a\"", Versions{{"W/\"a\""}}},
    };
    for (const auto& c : cases) {
        veltrano::http::Request req;
        if (c.header) req.headers.push_back({"if-match", *c.header});
        EXPECT_EQ(if_match_versions(req), c.versions) << c.header.value_or("(none)");
    }
}
