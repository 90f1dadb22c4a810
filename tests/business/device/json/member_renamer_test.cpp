#include "business/device/json/member_renamer.h"

#include <gtest/gtest.h>

namespace {

using kbusiness::device::json::MemberRenamer;

TEST(MemberRenamer, RewritesNamesLikeALiteralLeftToRightScan) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> sections;
        std::vector<std::string> tables;
        std::string name;
        std::string expected;
    };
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
    };
    for (const Case& c : cases) {
        MemberRenamer r;
        for (const auto& [from, to] : c.sections) r.addSection(from, to);
        for (const auto& t : c.tables) r.addTable(t);
        std::string name = c.name;
        r.apply(name);
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

TEST(MemberRenamer, EmptyRulesChangeNothing) {
    MemberRenamer r;
    r.addSection("", "x");
    EXPECT_TRUE(r.empty());
    std::string name = "chn2_main";
    r.apply(name);
    EXPECT_EQ(name, "chn2_main");
}

}  // namespace
