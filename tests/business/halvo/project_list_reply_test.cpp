// The platform's project and region lists into their records: the rules
// that are not mechanical (flags that count only as 1, times sent as text,
// the request's own ids), and replies refused whole for a wrong kind.

#include "business/halvo/project_list_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "business/halvo/cloud_reply_reader.h"

namespace {

using kbusiness::HalvoBusiness::decimalTimeOrUnset;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::leadingDigitsU64;
using kbusiness::HalvoBusiness::readCloudReply;
using kbusiness::HalvoBusiness::deviceList::RegionListReply;
using kbusiness::HalvoBusiness::deviceList::toRegions;
using kbusiness::HalvoBusiness::project::ProjectListReply;
using kbusiness::HalvoBusiness::project::toProjects;

// The body leaves out isEditable and createTime and sends updateTime as text, so one item shows
// both the defaults (false and 0) and the conversion of "123" to the number 123.
TEST(ProjectListReply, TheOneItemOfTheExample) {
    ProjectListReply reply;
    ASSERT_EQ(readCloudReply("project",
                             std::string(R"({"error_code":0,"result":[{"projectId":"p1","projectName":"A",)"
                                         R"("hasChildren":1,"projectLvl":2,"updateTime":"123"}]})"),
                             reply),
              0);
    const auto projects = toProjects(reply.result, "e7");
    ASSERT_EQ(projects.size(), 1u);
    const auto& p = projects[0];
    EXPECT_TRUE(p.hasChildren);
    EXPECT_FALSE(p.isEditable);
    EXPECT_EQ(p.level, 2);
    EXPECT_EQ(p.updateTime, 123);
    EXPECT_EQ(p.createTime, 0u);
    EXPECT_EQ(p.projectId, "p1");
    EXPECT_EQ(p.name, "A");
    // The body names no enterprise: "e7" is the second argument of toProjects, which stamps the
    // caller's id on the items.
    EXPECT_EQ(p.enterpriseId, "e7");
}

// Each row is one item read and converted on its own. An absent, null or unusable time becomes 0
// for createTime but -1 for updateTime, so the two fields must not share one conversion.
TEST(ProjectListReply, ItemRows) {
    struct Row {
        const char* item;
        bool hasChildren;
        bool isEditable;
        uint64_t createTime;
        int64_t updateTime;
    };
    // createTime keeps its leading digits, so "123abc" gives 123, while updateTime must be a
    // number from end to end, so "12x" gives -1 and not 12. Overflow neither wraps nor clamps:
    // 18446744073709551616 is 2^64 and gives 0, and 9223372036854775808 is one past INT64_MAX and
    // gives -1. For the flags, 1, 1.0 and true count as set; 2, 0 and -1 do not.
    const Row rows[] = {
        {R"({})", false, false, 0, -1},
        {R"({"updateTime":null,"createTime":null})", false, false, 0, -1},
        {R"({"updateTime":""})", false, false, 0, -1},
        {R"({"createTime":"123abc"})", false, false, 123, -1},
        {R"({"createTime":"abc"})", false, false, 0, -1},
        {R"({"createTime":"18446744073709551615"})", false, false, UINT64_MAX, -1},
        {R"({"createTime":"18446744073709551616"})", false, false, 0, -1},  // past 64 bits
        {R"({"updateTime":"-5"})", false, false, 0, -5},
        {R"({"updateTime":"12x"})", false, false, 0, -1},
        {R"({"updateTime":"x12"})", false, false, 0, -1},
        {R"({"updateTime":"9223372036854775808"})", false, false, 0, -1},
        {R"({"hasChildren":2,"isEditable":1})", false, true, 0, -1},
        {R"({"hasChildren":1.0,"isEditable":0})", true, false, 0, -1},
        {R"({"hasChildren":true,"isEditable":-1})", true, false, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        ProjectListReply reply;
        // This has to be an ASSERT: after a refused reply the result is empty, and at(0) below
        // would throw instead of reporting the row.
        ASSERT_EQ(readCloudReply("project", std::string(R"({"result":[)") + row.item + "]}", reply), 0);
        const auto p = toProjects(reply.result, "e").at(0);
        EXPECT_EQ(p.hasChildren, row.hasChildren);
        EXPECT_EQ(p.isEditable, row.isEditable);
        EXPECT_EQ(p.createTime, row.createTime);
        EXPECT_EQ(p.updateTime, row.updateTime);
    }
}

TEST(ProjectListReply, ResultsAndRefusals) {
    struct Row {
        const char* body;
        int code;
        size_t items;
    };
    // A missing or null result is a good reply with no items. One member of a wrong kind refuses
    // the whole reply: a time must be text, so the number 123 is unreadable here although null
    // passes in ItemRows, and a flag sent as the text "1" is refused although true is accepted
    // there.
    const Row rows[] = {
        {R"({"error_code":0})", 0, 0},
        {R"({"error_code":0,"result":null})", 0, 0},
        {R"({"result":[{"projectId":"b"},{"projectId":"a"}]})", 0, 2},
        {R"({"result":{}})", kCloudReplyUnreadable, 0},
        {R"({"result":"x"})", kCloudReplyUnreadable, 0},
        {R"({"result":[1]})", kCloudReplyUnreadable, 0},
        {R"({"result":[{"projectId":5}]})", kCloudReplyUnreadable, 0},
        {R"({"result":[{"updateTime":123}]})", kCloudReplyUnreadable, 0},
        {R"({"result":[{"createTime":true}]})", kCloudReplyUnreadable, 0},
        {R"({"result":[{"order":"1"}]})", kCloudReplyUnreadable, 0},
        {R"({"result":[{"hasChildren":"1"}]})", kCloudReplyUnreadable, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        ProjectListReply reply;
        EXPECT_EQ(readCloudReply("project", std::string(row.body), reply), row.code);
        // Checked for refused replies too: a body such as [{"projectId":5}] must not leave a
        // half-read item behind for a caller to convert.
        EXPECT_EQ(reply.result.size(), row.items);
    }
    ProjectListReply reply;
    ASSERT_EQ(readCloudReply("project", std::string(R"({"result":[{"projectId":"b"},{"projectId":"a"}]})"), reply), 0);
    const auto projects = toProjects(reply.result, "e");
    EXPECT_EQ(projects[0].projectId, "b");  // reply order, not sorted
    EXPECT_EQ(projects[1].projectId, "a");
}

TEST(RegionListReply, ItemsTakeTheRequestsIds) {
    RegionListReply reply;
    // 4294967295 is the largest unsigned 32-bit value, so an order read through a signed 32-bit
    // integer would not survive. The second item carries little but its id and a spoilt time, to
    // show that such a time does not refuse the reply.
    ASSERT_EQ(readCloudReply("project",
                             std::string(R"({"result":[{"regionId":"r1","regionName":"N","hasChildren":1,)"
                                         R"("order":4294967295,"regionLevel":3,"sysType":2,"parentId":"other",)"
                                         R"("updateTime":"77"},{"regionId":"r2","updateTime":"7x"}]})"),
                             reply),
              0);
    const auto children = toRegions(reply.result, "r0", "p1");
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].parentRegionId, "r0");  // the request's region, not the item's parentId
    EXPECT_EQ(children[0].projectId, "p1");
    EXPECT_TRUE(children[0].hasChildren);
    EXPECT_EQ(children[0].order, 4294967295u);
    EXPECT_EQ(children[0].level, 3u);
    EXPECT_EQ(children[0].updateTime, 77);
    EXPECT_EQ(children[0].name, "N");
    // "7x" follows the same whole-text rule as a project's updateTime; reading only the leading
    // digits would give 7.
    EXPECT_EQ(children[1].updateTime, -1);
    // An empty region id is passed on as it is: the item's own parentId, "other", does not step in
    // for it.
    EXPECT_EQ(toRegions(reply.result, "", "p1")[0].parentRegionId, "");

    // parentId is checked for its kind even though toRegions does not take the parent from it. A
    // null item is refused, unlike a null result, which is read as an empty list below.
    for (const char* body : {R"({"result":7})", R"({"result":[{"sysType":"a"}]})", R"({"result":[{"parentId":1}]})",
                             R"({"result":[{"hasChildren":"1"}]})", R"({"result":[null]})"}) {
        SCOPED_TRACE(body);
        RegionListReply refused;
        EXPECT_EQ(readCloudReply("project", std::string(body), refused), kCloudReplyUnreadable);
    }
    RegionListReply none;
    EXPECT_EQ(readCloudReply("project", std::string(R"({"result":null})"), none), 0);
    EXPECT_TRUE(toRegions(none.result, "", "p").empty());
}

// Neither helper skips blanks or takes a plus sign, as strtoull and strtoll would. Only
// decimalTimeOrUnset accepts a minus, and it reaches both ends of the 64-bit range without taking
// them for overflow.
TEST(PlatformTimeTexts, Bounds) {
    EXPECT_EQ(leadingDigitsU64(""), 0u);
    EXPECT_EQ(leadingDigitsU64("007"), 7u);
    EXPECT_EQ(leadingDigitsU64(" 7"), 0u);
    EXPECT_EQ(leadingDigitsU64("-7"), 0u);
    EXPECT_EQ(decimalTimeOrUnset("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(decimalTimeOrUnset("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(decimalTimeOrUnset("+1"), -1);
    EXPECT_EQ(decimalTimeOrUnset(" 1"), -1);
}

}  // namespace
