// The enterprise, project and region list readers over damaged replies: each
// is read whole or refused as unreadable, never half.

#include "business/halvo/enterprise.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/project_list_reply.h"
#include "tests/business/halvo/mutated_reply.h"

namespace {

using kbusiness::HalvoBusiness::enterprise::EnterpriseListReply;
using nlohmann::json;

// Builds one well-formed reply for each reader and hands it to a shared helper, along with a
// factory for an empty reply and a check on a reply's records. The three tests share no state and
// differ only in reply type, fields and the id that is checked.
TEST(EnterpriseListReader, DamagedRepliesReadWholeOrNotAtAll) {
    // The braces decide the JSON shape: a list made up only of pairs that start with a string
    // becomes an object, any other list an array. So "result" is an array of two objects. The
    // second has a null rootProjectId and lacks the other fields, so the base already covers null
    // and absent values.
    const json base = {{"error_code", 0},
                       {"result",
                        {{{"enterpriseId", "e1"},
                          {"enterpriseCode", "c1"},
                          {"enterpriseName", "A"},
                          {"rootProjectId", "p1"},
                          {"rootProjectName", "Root"},
                          {"pictureUrl", "https://x/p.png"},
                          {"owner", 1}},
                         {{"enterpriseId", "e2"}, {"rootProjectId", nullptr}}}}};
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<EnterpriseListReply>(
        base, [] { return EnterpriseListReply{}; },
        [](const EnterpriseListReply& r) {
            // EXPECT_LE doesn't stop the test, so every oversized id is reported. An empty result
            // passes.
            for (const auto& item : r.result) EXPECT_LE(item.enterpriseId.size(), 4096u);
        });
}

}  // namespace

namespace {

using kbusiness::HalvoBusiness::deviceList::RegionListReply;
using kbusiness::HalvoBusiness::project::ProjectListReply;

TEST(ProjectListReader, DamagedRepliesReadWholeOrNotAtAll) {
    // Times are quoted strings while order, level and flags are numbers, so both kinds are
    // present. 1700000000000 would not fit in 32 bits. The second record pairs an id with a null
    // updateTime.
    const json base = {{"error_code", 0},
                       {"result",
                        {{{"order", 1},
                          {"projectLvl", 2},
                          {"hasChildren", 1},
                          {"isEditable", 0},
                          {"parentId", "p0"},
                          {"createTime", "1700000000000"},
                          {"projectId", "p1"},
                          {"projectName", "North"},
                          {"updateTime", "77"}},
                         {{"projectId", "p2"}, {"updateTime", nullptr}}}}};
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<ProjectListReply>(
        base, [] { return ProjectListReply{}; },
        [](const ProjectListReply& r) {
            for (const auto& item : r.result) EXPECT_LE(item.projectId.size(), 4096u);
        });
}

TEST(RegionListReader, DamagedRepliesReadWholeOrNotAtAll) {
    // Here the second record holds only its id: absent fields are covered, null ones are not.
    const json base = {{"error_code", 0},
                       {"result",
                        {{{"hasChildren", 1},
                          {"order", 4},
                          {"regionLevel", 3},
                          {"sysType", 0},
                          {"regionId", "r1"},
                          {"regionName", "Hall"},
                          {"parentId", "r0"},
                          {"updateTime", "12"}},
                         {{"regionId", "r2"}}}}};
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<RegionListReply>(
        base, [] { return RegionListReply{}; },
        [](const RegionListReply& r) {
            for (const auto& item : r.result) EXPECT_LE(item.regionId.size(), 4096u);
        });
}

}  // namespace
