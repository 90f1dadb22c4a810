// The device-level storage capability request: its gate, what it sends and
// what it keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/device/device_module_capabilities.h"
#include "business/device/harddisk_capability_info.h"
#include "business/device/harddisk_capability_request.h"
#include "tests/business/device/scripted_request.h"

namespace {

using halvo::test::device::ScriptedRequest;
using kbusiness::device::DeviceInfo;
using kbusiness::device::getHarddiskCapability;

std::shared_ptr<DeviceInfo> deviceOffering(bool offered) {
    auto d = std::make_shared<DeviceInfo>("NVR");
    auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
    spec->supportHardDiskCapability = offered;
    d->getMainModuleSpecSlot().store(spec);
    return d;
}

TEST(HarddiskCapabilityRequestTest, GateRequestAndStore) {
    struct Row {
        const char* name;
        bool offered;
        std::string reply;
        int result;
        size_t sent;
        bool stored;
        uint8_t diskArea, hdExtend, logSubType;
        int32_t version;
    };
    const std::vector<Row> rows = {
        {"not offered: nothing sent", false, "", -601231, 0, false, 0, 0, 0, 0},
        {"all four values",
         true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"support_disk_area":"1","support_hd_extend":"1",)"
         R"("support_search_log_sub_type":"0","storage_module_version":"3x"}}})",
         0, 1, true, 1, 1, 0, 3},
        {"a flag is set only by the text 1", true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"support_disk_area":"11","support_hd_extend":"true"}}})",
         0, 1, true, 0, 0, 0, 0},
        // Devices send the flags as numbers or JSON booleans too; those read
        // as their text, while a text that only looks like 1 does not count.
        {"a number 1 or a JSON true is the text 1", true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"support_disk_area":1,"support_hd_extend":true,)"
         R"("support_search_log_sub_type":0,"storage_module_version":"2.1"}}})",
         0, 1, true, 1, 1, 0, 2},
        {"01 and a leading blank are not the text 1", true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"support_disk_area":"01","support_hd_extend":" 1"}}})",
         0, 1, true, 0, 0, 0, 0},
        {"a version past the 32-bit range saturates", true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"storage_module_version":"99999999999"}}})", 0, 1,
         true, 0, 0, 0, 2147483647},
        {"no section stores every flag off", true, R"({"error_code":0})", 0, 1, true, 0, 0, 0, 0},
        {"a device error stores nothing", true, R"({"error_code":-40106})", -40106, 1, false, 0, 0, 0, 0},
        {"not JSON stores nothing", true, "<html>", -600004, 1, false, 0, 0, 0, 0},
        // A member of the wrong kind refuses the whole reply: no flag of the
        // earlier ones counts from it.
        {"an object where a text is expected stores nothing", true,
         R"({"error_code":0,"harddisk_capability":{"capability":{"support_disk_area":"1","support_hd_extend":{}}}})",
         -600004, 1, false, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto device = deviceOffering(row.offered);
        auto request = ScriptedRequest::make();
        if (!row.reply.empty()) request->reply(row.reply);
        EXPECT_EQ(getHarddiskCapability(request, device), row.result);
        ASSERT_EQ(request->sent.size(), row.sent);
        if (row.sent) {
            EXPECT_EQ(request->sent[0].text, R"({"harddisk_capability":{"name":"capability"},"method":"get"})");
        }
        auto stored = device->getHarddiskCapability();
        ASSERT_EQ(stored != nullptr, row.stored);
        if (stored) {
            EXPECT_EQ(stored->supportDiskArea, row.diskArea);
            EXPECT_EQ(stored->supportHDExtend, row.hdExtend);
            EXPECT_EQ(stored->supportSearchLogSubType, row.logSubType);
            EXPECT_EQ(stored->supportModuleVersion, row.version);
        }
    }
    EXPECT_EQ(getHarddiskCapability(ScriptedRequest::make(), nullptr), -601225);
    EXPECT_EQ(getHarddiskCapability(nullptr, deviceOffering(true)), -601226);
}

// A channel without a parameter record has no device behind it, whatever
// the record says it offers: the missing channel is what the loading step
// hears, and nothing is sent.
TEST(HarddiskCapabilityRequestTest, AChannelWithoutItsRecordIsNotConnected) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        auto bare = std::make_shared<ScriptedRequest>(nullptr);
        auto device = deviceOffering(offered);
        EXPECT_EQ(getHarddiskCapability(bare, device), -601226);
        EXPECT_TRUE(bare->sent.empty());
        EXPECT_FALSE(device->getHarddiskCapability());
        EXPECT_EQ(getHarddiskCapability(bare, nullptr), -601225);
    }
}

}  // namespace
