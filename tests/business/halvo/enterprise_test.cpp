// The enterprise list reader over damaged replies: each is read whole or
// refused as unreadable, never half.

#include "business/halvo/enterprise.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/halvo/mutated_reply.h"

namespace {

using kbusiness::HalvoBusiness::enterprise::EnterpriseListReply;
using nlohmann::json;

TEST(EnterpriseListReader, DamagedRepliesReadWholeOrNotAtAll) {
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
            for (const auto& item : r.result) EXPECT_LE(item.enterpriseId.size(), 4096u);
        });
}

}  // namespace
