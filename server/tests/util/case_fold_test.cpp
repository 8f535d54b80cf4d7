// The one folding of the searches: fold_case_unicode, its short road for
// German texts, and the SQL function like_any_case that every connection
// carries; beside it the lower-case mapping of the login's e-mail key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.hpp"
#include "core/util/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace veltrano {
namespace {

struct Mapping {
    const char* text;
    const char* folded;
    const char* lowered;
};

const std::vector<Mapping> kCases = {
    {"", "", ""},
    {"Müller", "müller", "müller"},
    {"MÜLLER", "müller", "müller"},
    {"ÄÖÜ äöü", "äöü äöü", "äöü äöü"},
    {"Straße", "strasse", "straße"},  // folding spells ß out, lower case keeps it
    {"STRASSE", "strasse", "strasse"},
    {"ẞ", "ss", "ß"},  // capital sharp s
    {"5 µg", "5 μg", "5 µg"},  // the micro sign folds to the Greek mu
    {"ÉLODIE Ça ÿ ×", "élodie ça ÿ ×", "élodie ça ÿ ×"},
    {"ŁÓDŹ", "łódź", "łódź"},
    {"ŞEKER Ğ", "şeker ğ", "şeker ğ"},
    {"ΣΟΦΟΣ σοφος", "σοφοσ σοφοσ", "σοφος σοφος"},  // one sigma when folded
    {"İstanbul", "i̇stanbul", "i̇stanbul"},  // one capital, two code points
    {"K", "k", "k"},  // the Kelvin sign
    {"ПЕТРОВ", "петров", "петров"},
    {"%_Ab-1", "%_ab-1", "%_ab-1"},
};

TEST(CaseFold, MapsEveryLetterAndLeavesTheRest) {
    for (const auto& c : kCases) {
        EXPECT_EQ(fold_case_unicode(c.text), c.folded) << c.text;
        EXPECT_EQ(to_lower_unicode(c.text), c.lowered) << c.text;
    }
}

// Texts of code points up to U+00FF take a shorter road; each of them must
// end where ICU's takes it (the Ā beside it sends a text to ICU).
TEST(CaseFold, TheShortRoadEndsWhereIcusDoes) {
    for (char32_t c = 0; c <= 0xFF; ++c) {
        std::string one;
        if (c < 0x80) {
            one.push_back(static_cast<char>(c));
        } else {
            one.push_back(static_cast<char>(0xC0 | (c >> 6)));
            one.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        std::string shortly(one.size(), '\0');
        ASSERT_TRUE(fold_case_latin1(one, shortly.data())) << static_cast<int>(c);
        EXPECT_EQ(shortly + "ā", fold_case_unicode(one + "Ā")) << static_cast<int>(c);
        EXPECT_EQ(fold_case_unicode(one), shortly) << static_cast<int>(c);
    }
    std::string out(4, '\0');
    EXPECT_FALSE(fold_case_latin1("\xC3", out.data()));      // cut off
    EXPECT_FALSE(fold_case_latin1("\xC0\xAF", out.data()));  // overlong
    EXPECT_FALSE(fold_case_latin1("Ā", out.data()));          // above U+00FF
    EXPECT_EQ(fold_case_unicode("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(to_lower_unicode("a\xC3"), "a\xEF\xBF\xBD");
}

// like_any_case(text, pattern) is LIKE with both sides folded as above.
TEST(CaseFold, TheSqlSearchFunctionIsLikeOnFoldedTexts) {
    testing::TempDir dir;
    auto conn = db::Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(conn) << conn.error().message;
    auto like = [&](const db::Param& text, const db::Param& pattern) {
        auto r = conn->query_one<std::optional<std::int64_t>>("SELECT like_any_case(?1, ?2)", {text, pattern},
                                                              [](const db::Row& row) { return row.opt_i64(0); });
        EXPECT_TRUE(r) << r.error().message;
        return r ? *r : std::optional<std::int64_t>(-1);
    };
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    for (const Case& c : std::vector<Case>{
             {"Müller", "%müller%", true},
             {"Müller", "%MÜLLER%", true},
             {"MÜLLER", "%mül%", true},
             {"Müller", "%mueller%", false},
             {"Öl-Tropfen", "%öl%", true},
             {"Straße", "%STRASSE%", true},
             {"STRASSE", "%straße%", true},
             {"Fußweg", "%ssw%", true},
             {"Łukasz Şahin", "%łUKASZ ŞAH%", true},
             {"ΣΟΦΟΣ", "%σοφος%", true},
             {"σοφος", "%ΣΟΦΟΣ%", true},
             {"Ärztemuster", "%ARZTE%", false},
             {"Müller", "m_ller", true},   // "_" is one letter, also a two-byte one
             {"Müller", "%Ü%R", true},
             {"Müller", "%ü%x", false},
             {"Müller", "%", true},
             {"Müller", "", false},
             {"", "", true},
             {"50%ig", "%0%i%", true},
             {"Kelvin", "%Kelvin%", true},
             {"Ab\\c", "%b\\c%", true},  // no escape character
         }) {
        EXPECT_EQ(like(c.text, c.pattern), std::optional<std::int64_t>(c.match ? 1 : 0))
            << c.text << " LIKE " << c.pattern;
        // The same statement again, the pattern now kept from the first row.
        EXPECT_EQ(like(c.text, c.pattern), std::optional<std::int64_t>(c.match ? 1 : 0)) << c.text;
    }
    EXPECT_EQ(like(nullptr, "%"), std::nullopt);
    EXPECT_EQ(like("x", nullptr), std::nullopt);
    EXPECT_EQ(like(4711, "%71%"), std::optional<std::int64_t>(1));

    // Over the rows of one statement the pattern is folded once and kept.
    ASSERT_TRUE(conn->execute_script("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('Jürgen'), ('JÜRGEN'), "
                                     "('Juergen'), (NULL), ('jürgen müller')"));
    auto n = conn->query_one<std::int64_t>("SELECT COUNT(*) FROM t WHERE like_any_case(v, ?1)", {"%JÜRGEN%"},
                                           [](const db::Row& row) { return row.i64(0); });
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3);
}

}  // namespace
}  // namespace veltrano
