#include <gtest/gtest.h>

#include "core/util/text.hpp"

using namespace veltrano;

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Pflege@Example.DE [Z]"), "pflege@example.de [z]");
    // Non-ASCII letters keep their case: "Ä" (C3 84) is not "ä" (C3 A4).
    EXPECT_EQ(ascii_lower("\xC3\x84"), "\xC3\x84");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Production", "production", true}, {"PRODUCTION", "production", true}, {"production ", "production", false},
        {"productio", "production", false}, {"\xC3\x84", "\xC3\xA4", false},  {"", "", true},
        {"@", "`", false},  // the bytes just before "A" and "a"
        {"[", "{", false},  // and just after "Z" and "z"
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(BlanksAndTabs, TrimmedAtTheEndsOnly) {
    EXPECT_EQ(trim_blanks_and_tabs(" \t gzip \t"), "gzip");
    EXPECT_EQ(trim_blanks_and_tabs("a \t b"), "a \t b");
    EXPECT_EQ(trim_blanks_and_tabs(" \t "), "");
    // Other white space is part of the item.
    EXPECT_EQ(trim_blanks_and_tabs("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(trim_blanks_and_tabs("\xC2\xA0x"), "\xC2\xA0x");
}
