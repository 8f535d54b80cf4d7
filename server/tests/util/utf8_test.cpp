// Well-formedness, decoding, repair and white space of UTF-8 texts; checked
// against ICU where ICU gives the same answer by its own code.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <random>
#include <string>

#include "core/util/utf8.hpp"

using namespace veltrano;

namespace {

// Takes scalar values only: U8_APPEND sets the error flag for a surrogate or a value above 10FFFF,
// so callers must skip those. The buffer starts at four bytes, the longest form, and is then cut
// to the length written.
std::string encode(UChar32 cp) {
    std::string out(4, '\0');
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(out.data()), length, 4, cp, error);
    EXPECT_FALSE(error) << cp;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// ICU's own decoding with one U+FFFD per maximal subpart.
std::string icu_repaired(const std::string& bytes) {
    std::string out;
    // The length is passed explicitly so that a NUL byte would not end the input early.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace

TEST(Utf8, ValidityAtTheEdgesOfEveryForm) {
    struct Case {
        const char* name;
        // A std::string, not a char pointer, because one case holds a NUL; that case also has to
        // give its length, 3, or the text would stop after "a".
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii incl. NUL and DEL", std::string("a\0\x7f", 3), true},
        {"two bytes lowest", "\xC2\x80", true},
        {"two bytes highest", "\xDF\xBF", true},
        {"three bytes lowest", "\xE0\xA0\x80", true},
        {"below the surrogates", "\xED\x9F\xBF", true},
        {"above the surrogates", "\xEE\x80\x80", true},
        {"three bytes highest", "\xEF\xBF\xBF", true},
        {"four bytes lowest", "\xF0\x90\x80\x80", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong two bytes C0", "\xC0\x80", false},
        {"overlong two bytes C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"lone continuation", "\x80", false},
        {"cut short", "\xE2\x82", false},
        {"continuation missing in the middle", "\xE2\x28\xAC", false},
    };
    for (const auto& c : cases) {
        // Also behind 0 to 17 ASCII bytes and before 9, so that the case
        // falls at every position of the eight-byte ASCII steps.
        for (std::size_t pad = 0; pad < 18; ++pad) {
            // The nine bytes behind leave room for a full eight-byte step after the case. They
            // also mean that "cut short" is broken off by a "y" here, not by the end of the text;
            // the test of maximal subparts covers that end with a bare E2 82.
            const std::string text = std::string(pad, 'x') + c.bytes + std::string(9, 'y');
            EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << ", " << pad << " bytes before";
        }
    }
}

TEST(Utf8, DecodesEveryScalarValueAsIcuEncodesIt) {
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no UTF-8 form, so encode would report an error for them.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string bytes = encode(cp);
        const Utf8Sequence s = utf8_sequence_at(bytes, 0);
        // ASSERT stops at the first wrong value; EXPECT could print a message for more than a
        // million of them.
        ASSERT_TRUE(s.valid) << cp;
        ASSERT_EQ(s.length, bytes.size()) << cp;
        ASSERT_EQ(s.code_point, static_cast<char32_t>(cp)) << cp;
    }
}

// A maximal subpart is the longest start of a sequence that could still have become well-formed.
// E2 82 counts as 2 because a third byte such as AC would complete it, while E0 80 counts as 1
// because E0 must be followed by A0 to BF.
TEST(Utf8, IllFormedPartsTakeTheirMaximalSubpart) {
    struct Case {
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"\x80", 1}, {"\xC0\x80", 1}, {"\xE0\x80\x80", 1}, {"\xE2\x82", 2}, {"\xE2\x82" "a", 2},
        {"\xF0\x9F\x98", 3}, {"\xF4\x90\x80\x80", 1}, {"\xED\xA0\x80", 1}, {"\xFF", 1},
    };
    for (const auto& c : cases) {
        const Utf8Sequence s = utf8_sequence_at(c.bytes, 0);
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.length, c.length);
        EXPECT_EQ(s.code_point, kReplacementCharacter);
    }
}

TEST(Utf8, RepairAndValidityAgreeWithIcuOnRandomBytes) {
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20260514);
    // Bytes drawn mostly from the interesting lead and continuation ranges.
    const std::string alphabet = "a \x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xE1\xED\xEE\xEF\xF0\xF1\xF4\xF5\xFF";
    // Both bounds are inclusive, hence the minus one. Sizes start at 0, so empty input is drawn
    // too.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), size(0, 12);
    for (int round = 0; round < 200000; ++round) {
        std::string bytes;
        for (std::size_t n = size(rng); n > 0; --n) bytes.push_back(alphabet[pick(rng)]);
        std::string ours;
        append_lossy_utf8(ours, bytes);
        const std::string theirs = icu_repaired(bytes);
        ASSERT_EQ(ours, theirs) << ::testing::PrintToString(bytes);
        // Repair leaves a text unchanged exactly when it is well-formed, which ties the validity
        // check to both repairs.
        ASSERT_EQ(is_valid_utf8(bytes), ours == bytes && theirs == bytes) << ::testing::PrintToString(bytes);
    }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
    // Surrogates stay in this loop because the function takes a code point and nothing has to be
    // encoded. u_isUWhiteSpace is the one to compare with: ICU's u_isWhitespace leaves out the
    // no-break spaces, such as U+00A0.
    for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp)
        ASSERT_EQ(is_unicode_white_space(static_cast<char32_t>(cp)), static_cast<bool>(u_isUWhiteSpace(cp))) << cp;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButNoIllFormedBytes) {
    struct Case {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\r\nabc \n", "abc"},
        {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},
        {"\xE2\x80\xA8\xC2\x85\xE2\x80\xAF", ""},
        {"\xC2\xA0\xC3\xA4\xC2\xA0", "\xC3\xA4"},
        // Ill-formed bytes are text, not white space, even where they
        // would decode to a blank by a careless decoder.
        {" \xC0\xA0 ", "\xC0\xA0"},
        {"\xE2\x80 ", "\xE2\x80"},
        {" \x80", "\x80"},
        // A zero-width space is not white space.
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
    };
    // In the C0 A0 case, joining the payload bits without a check for overlong forms would give
    // 0x20, a blank, and the bytes would be lost. Only the real blanks around them may go.
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << ::testing::PrintToString(c.text);
}

// What an error quotes of an outside value: up to 32 characters as they
// are, never a sequence cut in two, and "…" only when something was left out.
TEST(Utf8, AQuotedStartIsShortAndWhole) {
    const std::string ae = "\xC3\xA4";  // ä
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"empty", "", ""},
        {"short", "praxis", "praxis"},
        {"exactly 32", std::string(32, 'a'), std::string(32, 'a')},
        {"one more", std::string(33, 'a'), std::string(32, 'a') + "…"},
        {"eight MiB", std::string(8 << 20, 'A'), std::string(32, 'A') + "…"},
        {"two-byte characters", [&] {
             // 40 characters are 80 bytes and the expected start holds 32 of them, 64 bytes, so a
             // limit counted in bytes would fail here.
             std::string t;
             for (int i = 0; i < 40; ++i) t += ae;
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 32; ++i) t += ae;
             return t + "…";
         }()},
        {"ill-formed bytes count one each", std::string(31, 'a') + "\xFF\xFE", std::string(31, 'a') + "\xFF…"},
        {"a sequence cut short at the end", std::string(31, 'a') + "\xE2\x82", std::string(31, 'a') + "\xE2\x82"},
    };
    // The last two cases differ in what counts as one character. After 31 letters, FF is the 32nd
    // and FE is left out, which brings the "…"; E2 82 is a single ill-formed part, so it is the
    // 32nd as a whole and nothing is left out. Ill-formed bytes are quoted as they are, without
    // repair.
    for (const auto& c : cases) EXPECT_EQ(quoted_start(c.text), c.quoted) << c.name;
}
