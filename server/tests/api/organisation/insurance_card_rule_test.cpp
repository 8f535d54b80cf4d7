// The decoders of the insurance-card rule's stored texts and the body of
// its PUT route.
#include <gtest/gtest.h>

#include "api/organisation/insurance_card_rule.hpp"
#include "api/records/organisation_bodies.hpp"
#include "core/json/fields.hpp"

namespace veltrano::api {
namespace {

TEST(ZeitfensterMap, NullDaysWindowsInBothFormsAndTheLastOfARepeatedKey) {
    // The text starts and ends with blanks, which the decoder must accept. The unknown key "farbe"
    // inside a window is passed over.
    auto map = parse_zeitfenster_map(
        R"(  {"mo":null,"di":{"von":"08:00","bis":"10:00","farbe":"rot"},"mi":["09:00","11:00"],)"
        R"("mi":{"von":"12:00","bis":"13:00"},"xx":null}  )");
    ASSERT_TRUE(map) << map.error();
    // Five entries give four keys, because the second "mi" replaces the first. "xx" stays in the
    // map, so keys are not checked against the days of the week.
    ASSERT_EQ(map->size(), 4u);
    // The key is there but its optional is empty: a day set to null differs from a day left out.
    EXPECT_FALSE(map->at("mo"));
    ASSERT_TRUE(map->at("di"));
    EXPECT_EQ(map->at("di")->von, "08:00");
    EXPECT_EQ(map->at("di")->bis, "10:00");
    ASSERT_TRUE(map->at("mi"));
    // The last entry wins even though it has another form than the first: the array gave 09:00,
    // the object gives 12:00.
    EXPECT_EQ(map->at("mi")->von, "12:00");
    EXPECT_FALSE(map->at("xx"));
}

// A repeated day is accepted, but a repeated field within one window is not. The array form needs
// exactly two elements, and the text must be one object with nothing but blanks around it.
TEST(ZeitfensterMap, RefusedTexts) {
    for (const char* text : {
             R"({"mo":{"von":"08:00"}})",                     // window without bis
             R"({"mo":{"von":"08:00","von":"09:00","bis":"10:00"}})",  // von twice
             R"({"mo":{"von":8,"bis":"10:00"}})",             // not a text
             R"({"mo":["08:00"]})",                           // one element
             R"({"mo":["08:00","09:00","10:00"]})",           // three elements
             R"({"mo":"08:00-10:00"})",                       // neither null nor a window
             R"([{"mo":null}])",                              // top-level array
             R"({"mo":null} x)",                              // text after the object
             "null", "", "{",
         }) {
        EXPECT_FALSE(parse_zeitfenster_map(text)) << text;
    }
    // An empty object is a valid map without days, unlike the empty text and null refused above.
    EXPECT_TRUE(parse_zeitfenster_map("{}"));
}

TEST(PartnerIds, OnlyAnArrayOfTexts) {
    // Order and duplicates stay as they were written; the decoder neither sorts nor merges the
    // ids.
    EXPECT_EQ(parse_partner_ids(R"( ["b","a","b"] )").value(), (std::vector<std::string>{"b", "a", "b"}));
    EXPECT_TRUE(parse_partner_ids("[]").value().empty());
    for (const char* text : {"null", R"({"a":1})", "[1]", R"(["a",null])", R"(["a"] ["b"])", ""})
        EXPECT_FALSE(parse_partner_ids(text)) << text;
}

TEST(RuleBodies, AnyValueIsKeptAndTheListDefaultsToEmpty) {
    // partner_ids is left out here and decodes to an empty list, while a null zeitfenster counts
    // as a given value.
    auto body = json::decode_body<SetVersichertenkartenRegelRequest>(R"({"zeitfenster":null,"quartalsregel":"x"})");
    ASSERT_TRUE(body) << body.error();
    EXPECT_TRUE(body->zeitfenster.is_null());
    EXPECT_TRUE(body->partner_ids.empty());

    // A body may also be an array, whose elements fill the fields by position: zeitfenster,
    // quartalsregel, partner_ids.
    body = json::decode_body<SetVersichertenkartenRegelRequest>(
        R"([{"so":{"bis":"2","von":"1"}},"erste_woche",["p1","p2"]])");
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(json::to_text(body->zeitfenster), R"({"so":{"bis":"2","von":"1"}})");
    EXPECT_EQ(body->partner_ids, (std::vector<std::string>{"p1", "p2"}));

    // Only leaving out partner_ids gives the empty list; an explicit null is refused. A null
    // zeitfenster passes, but a missing one does not.
    struct Refused {
        const char* body;
        const char* error;
    } refused[] = {
        {R"({"zeitfenster":{},"quartalsregel":"x","partner_ids":null})",
         "invalid type: null, expected a sequence"},
        {R"({"zeitfenster":{},"quartalsregel":"x","partner_ids":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"quartalsregel":"x"})", "missing field `zeitfenster`"},
        {R"({"zeitfenster":1,"zeitfenster":2,"quartalsregel":"x"})", "duplicate field `zeitfenster`"},
    };
    for (const auto& r : refused) {
        auto decoded = json::decode_body<SetVersichertenkartenRegelRequest>(r.body);
        ASSERT_FALSE(decoded) << r.body;
        // rfind with position 0 asks whether the message starts with the expected text, so
        // whatever follows it is left open.
        EXPECT_EQ(decoded.error().rfind(r.error, 0), 0u) << decoded.error();
    }

    auto notes = json::decode_body<SetAnnahmezeitenRegelRequest>(R"({"hinweise":null})");
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->hinweise.is_null());
    // A null note is a value to keep, but the key itself must be present.
    EXPECT_FALSE(json::decode_body<SetAnnahmezeitenRegelRequest>("{}"));
}

}  // namespace
}  // namespace veltrano::api
