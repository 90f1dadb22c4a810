/*
 * Checks how numbered member names are rewritten by two kinds of rule: a section replaces one
 * exact name with another, and a table folds the digits after its name into a single underscore.
 * Rules are added first, then apply rewrites a name in place. The first two tests compare apply
 * with written-out results; the last takes apply as the reference and requires rename to agree
 * with it.
 */
#include "business/device/json/member_renamer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kbusiness::device::json::MemberRenamer;

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
}

TEST(MemberRenamer, RewritesNamesLikeALiteralLeftToRightScan) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> sections;
        std::vector<std::string> tables;
        std::string name;
        std::string expected;
    };
    // With table "chn", "chn12_focus" becomes "chn__focus": the whole digit run turns into one
    // underscore, and a name without digits after it stays. Where a section and a table both fit,
    // the section wins: "chn2_image_list" gives "image_list", not "chn__image_list".
    const Case cases[] = {
        {{}, {"scale_"}, "scale_7", "scale__"},
        {{}, {"scale_"}, "scale_10", "scale__"},
        {{}, {"scale_"}, "scale_x", "scale_x"},
        {{}, {"scale_"}, "scale_", "scale_"},
        {{}, {"scale_"}, "upscale_2x", "upscale__x"},
        {{}, {"chn"}, "chn12_focus", "chn__focus"},
        {{}, {"chn"}, "chn_info_3", "chn_info_3"},
        {{}, {"chn"}, "chnchn1_x", "chnchn__x"},
        {{}, {"chn"}, "chn1_a_chn22_b", "chn__a_chn__b"},
        {{}, {"file_"}, "profile_7", "profile__"},
        {{}, {"region_info_"}, "region_info_12", "region_info__"},
        {{}, {"region_info_", "info_"}, "region_info_1", "region_info__"},
        {{{"chn3_main", "main"}}, {}, "chn3_main", "main"},
        {{{"chn3_main", "main"}}, {}, "xchn3_mainy", "xmainy"},
        {{{"chn3_main", "main"}}, {}, "chn3_mainchn3_main", "mainmain"},
        {{{"chn3_main", "main"}}, {}, "chn33_main", "chn33_main"},
        {{{"chn2_image", "image"}}, {"chn"}, "chn2_image_list", "image_list"},
        {{{"chn2_x", "x"}}, {"chn"}, "chn5_x", "chn__x"},
        {{}, {""}, "a12b3", "a_b_"},
        {{}, {}, "chn1_x", "chn1_x"},
        // A name of a device's own making with an occurrence every few bytes.
        {{}, {"chn"}, repeated("chn12_", 100000), repeated("chn__", 100000)},
        {{{"chn3_main", "main"}}, {}, repeated("chn3_main", 100000), repeated("main", 100000)},
    };
    for (const Case& c : cases) {
        MemberRenamer r;
        for (const auto& [from, to] : c.sections) r.addSection(from, to);
        for (const auto& t : c.tables) r.addTable(t);
        std::string name = c.name;
        r.apply(name);
        // The longest names run to hundreds of thousands of characters, so the test compares with
        // == and prints only the first 64 of each; EXPECT_EQ would print both in full.
        EXPECT_TRUE(name == c.expected) << c.name.substr(0, 64) << " gave " << name.substr(0, 64);
    }
}

TEST(MemberRenamer, EmptyRulesChangeNothing) {
    MemberRenamer r;
    // A section with an empty source name is not kept as a rule, as empty() shows. An empty table
    // name does count: in the test above it turns "a12b3" into "a_b_".
    r.addSection("", "x");
    EXPECT_TRUE(r.empty());
    std::string name = "chn2_main";
    r.apply(name);
    EXPECT_EQ(name, "chn2_main");
}

// rename is apply with a quick look first for any rule's name: a name the
// look misses keeps a number the rule should have folded. Every offset of
// an occurrence in names of every length up to several blocks of eight,
// near misses (both ends right, the middle wrong) and names shorter than a
// rule's name.
TEST(MemberRenamer, RenameFindsEveryOccurrenceApplyRewrites) {
    MemberRenamer r;
    r.addSection("chn3_main", "main");
    r.addTable("scale_");
    r.addTable("x");
    const std::string fillers[] = {"", "a", "sa_", "scaXe_", "chn3_maiX", "ssssss", "chn3_mai", "scale"};
    const std::string parts[] = {"scale_4", "chn3_main", "scale_", "x7", "scaXe_1", "scal_5", ""};
    std::string scratch;
    for (const std::string& filler : fillers) {
        for (const std::string& part : parts) {
            // Offsets 0 to 24 put the part at each position within a block of eight, three blocks
            // over.
            for (size_t before = 0; before <= 24; ++before) {
                for (size_t after : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(13)}) {
                    // An empty filler would never lengthen the name and the loop would not end, so
                    // "q" takes its place.
                    std::string name;
                    while (name.size() < before) name += filler.empty() ? "q" : filler;
                    // The loop can overshoot: "scaXe_" for 8 gives twelve characters, cut here to
                    // "scaXe_sc".
                    name.resize(before);
                    name += part;
                    // The tail uses only the letters a to m, so it adds no digit to a number
                    // before it and no "x" of its own.
                    for (size_t k = 0; k < after; ++k) name += char('a' + k % 20);
                    std::string expected = name;
                    r.apply(expected);
                    // One scratch string serves every call, so text left over from an earlier name
                    // would show as a mismatch.
                    EXPECT_EQ(r.rename(name, scratch), expected) << name;
                }
            }
        }
    }
}

}  // namespace
