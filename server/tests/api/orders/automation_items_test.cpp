// Reading an automation's item list and the quantity text of its items.
#include <gtest/gtest.h>

#include "api/orders/medication_automations.hpp"

namespace veltrano::api {
namespace {

TEST(AutomationItems, QuantityIsAWholeNumberOrNone) {
    // `{}` stands for no value. One leading sign is allowed but needs a digit after it, and blanks
    // are not trimmed. The largest 64-bit value still parses; twenty nines overflow and give none
    // instead of a clipped number.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"12", 12},       {"+3", 3},        {"-1", -1},     {"0", 0},
        {" 5", {}},       {"5 ", {}},       {"5.0", {}},    {"fünf", {}},
        {"", {}},         {"+", {}},        {"-", {}},      {"+-5", {}},
        {"99999999999999999999", {}},       {"9223372036854775807", 9223372036854775807LL},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(whole_number(text), expected) << "'" << text << "'";
}

TEST(AutomationItems, EveryElementMustBeAnItem) {
    // An item may be an object or an array read by position: art, beschreibung, menge,
    // catalog_item_id. An unknown object key such as "extra" is ignored, whereas the eight-element
    // array below is refused.
    auto items = parse_automation_items(
        R"( [{"art":"aids","beschreibung":"Rollator","menge":"2","extra":[1]},["prescription","Ramipril",null,"cat-1"]] )");
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].menge, std::optional<std::string>("2"));
    EXPECT_EQ((*items)[1].art, "prescription");
    EXPECT_EQ((*items)[1].catalog_item_id, std::optional<std::string>("cat-1"));
    EXPECT_FALSE((*items)[1].menge);
    EXPECT_TRUE(parse_automation_items("[]")->empty());

    // One bad element fails the whole list. A number for menge is refused since the quantity is
    // text.
    for (const char* bad : {R"({"art":"aids","beschreibung":"x"})", R"([{"art":"aids"}])",
                            R"([{"beschreibung":"x"}])", R"([{"art":"aids","beschreibung":"x","menge":3}])",
                            R"([{"art":"aids","beschreibung":"x"}] x)", "kein json", "",
                            R"([["aids","x",null,null,null,null,null,null]])", R"([{"art":"aids"},])",
                            R"([{"art":"aids","beschreibung":"x","art":"prescription"}])"})
        EXPECT_FALSE(parse_automation_items(bad)) << bad;
    // The first 21 characters are exactly the phrase compared; whatever follows in the message is
    // left open.
    EXPECT_EQ(parse_automation_items(R"([{"art":"aids","beschreibung":"x"},{"art":"a","beschreibung":"y","art":"b"}])")
                  .error()
                  .substr(0, 21),
              "duplicate field `art`");
}

}  // namespace
}  // namespace veltrano::api
