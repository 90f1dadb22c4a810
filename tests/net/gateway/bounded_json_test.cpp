// The bounded parser of outside JSON: documents up to the nesting bound
// parse as the JSON library's own parser reads them, deeper ones and text
// that is not JSON come back discarded, and a document nested a hundred
// thousand deep is refused without touching the stack.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/bounded_json.h"
#include "tests/net/gateway/deep_json.h"

namespace {

using knet::gateway::kMaxJsonDepth;
using knet::gateway::parseBoundedJson;

std::string nested(size_t depth, bool objects = false, const std::string& core = "1") {
    return halvo::test::gateway::nestedJson(depth, objects, core);
}

TEST(BoundedJsonTest, ParsesAsTheLibraryUpToTheBoundAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
    };
    const Case cases[] = {
        {"scalar", "42", true},
        {"string", R"("text")", true},
        {"empty object", "{}", true},
        {"mixed", R"({"a":[1,{"b":null,"c":[true,"x"]}],"d":-1.5})", true},
        {"duplicate member keeps the last", R"({"a":1,"a":2})", true},
        {"white space around", " \n{\"a\":1}\t ", true},
        {"arrays at the bound", nested(kMaxJsonDepth, false), true},
        {"objects at the bound", nested(kMaxJsonDepth, true), true},
        {"mixed at the bound", nested(kMaxJsonDepth / 2, true, nested(kMaxJsonDepth / 2, false)), true},
        {"arrays one past the bound", nested(kMaxJsonDepth + 1, false), false},
        {"objects one past the bound", nested(kMaxJsonDepth + 1, true), false},
        {"empty array one past the bound", nested(kMaxJsonDepth, false, "[]"), false},
        {"deep after a shallow member", R"({"ok":1,"deep":)" + nested(kMaxJsonDepth, false) + "}", false},
        {"empty text", "", false},
        {"not JSON", "<html>503</html>", false},
        {"cut short", R"({"a":[1,2)", false},
        {"trailing text", R"({"a":1} x)", false},
        {"comment", "{/* c */\"a\":1}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json value = parseBoundedJson(c.text);
        EXPECT_EQ(!value.is_discarded(), c.parsed);
        if (c.parsed) { EXPECT_EQ(value, nlohmann::json::parse(c.text)); }
        const nlohmann::ordered_json ordered = parseBoundedJson<nlohmann::ordered_json>(c.text);
        EXPECT_EQ(!ordered.is_discarded(), c.parsed);
        if (c.parsed) { EXPECT_EQ(ordered.dump(), nlohmann::ordered_json::parse(c.text).dump()); }
    }
}

TEST(BoundedJsonTest, OrderedFormKeepsTheMembersInTheirOrder) {
    const auto value = parseBoundedJson<nlohmann::ordered_json>(R"({"z":1,"a":2,"m":3})");
    EXPECT_EQ(value.dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(BoundedJsonTest, AnotherBoundIsHeldToo) {
    EXPECT_FALSE(parseBoundedJson(nested(3, false), 3).is_discarded());
    EXPECT_TRUE(parseBoundedJson(nested(4, false), 3).is_discarded());
    EXPECT_TRUE(parseBoundedJson("[]", 0).is_discarded());
    EXPECT_FALSE(parseBoundedJson("7", 0).is_discarded());
}

// 200 KB of brackets: the library alone parses it, but writing the value
// out again recurses once per level and ends the process.
TEST(BoundedJsonTest, HundredThousandLevelsAreRefusedAtOnce) {
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const std::string text = nested(halvo::test::gateway::kHostileDepth, objects);
        const nlohmann::json value = parseBoundedJson(text);
        EXPECT_TRUE(value.is_discarded());
        EXPECT_EQ(value.dump(), "<discarded>");
    }
}

}  // namespace
