// Addressing of a device's business-cloud request channel by its place in
// the device tree and the caller's channel mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business/device/device_module_capabilities.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/smb_device_comm_param.h"

namespace {

using kbusiness::HalvoBusiness::createSMBDeviceRequest;
using kbusiness::HalvoBusiness::HalvoDeviceInfo;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;

std::shared_ptr<HalvoDeviceInfo> recorder() {
    auto d = std::make_shared<HalvoDeviceInfo>("NVR", "", -1, 1);
    d->setChannelChildId(3, "CAM3");
    return d;
}

std::shared_ptr<HalvoDeviceInfo> multiSensorCamera() {
    auto d = std::make_shared<HalvoDeviceInfo>("MS", "", -1, 0);
    auto spec = std::make_shared<kbusiness::device::DeviceModuleSpec>();
    spec->supportMultiSensor = true;
    d->getMainModuleSpecSlot().store(spec);
    return d;
}

TEST(CreateSMBDeviceRequestTest, AddressingRows) {
    struct Row {
        const char* name;
        std::shared_ptr<HalvoDeviceInfo> device;
        bool channelMode;
        int channel;
        std::string deviceId, ownerId;
        int sentChannel;
        bool sentMode;
    };
    auto channelCamera = std::make_shared<HalvoDeviceInfo>("CAM5", "NVR", 5, 0);
    const std::vector<Row> rows = {
        {"recorder, channel mode, listed child", recorder(), true, 3, "CAM3", "NVR", 3, true},
        {"recorder, channel mode, no child", recorder(), true, 4, "", "NVR", 4, true},
        {"channel camera, channel mode, channel -1", channelCamera, true, -1, "CAM5", "NVR", 5, true},
        {"channel camera, channel mode, channel 1", channelCamera, true, 1, "CAM5", "NVR", 1, true},
        {"recorder, channel mode clear", recorder(), false, 2, "NVR", "", 2, false},
        {"multi-sensor camera keeps its channel", multiSensorCamera(), false, 1, "MS", "", 1, false},
        {"single-sensor camera gets -1", std::make_shared<HalvoDeviceInfo>("C", "", -1, 0), false, 2, "C", "", -1,
         false},
        {"stand-alone camera in channel mode", std::make_shared<HalvoDeviceInfo>("C", "", -1, 0), true, 2, "C", "",
         -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.device->setPassword("pw-" + row.device->getDeviceId());
        auto request = createSMBDeviceRequest(row.device, row.channelMode, row.channel);
        ASSERT_TRUE(request);
        auto param = std::dynamic_pointer_cast<SMBDeviceCommParam>(request->getCommParam());
        ASSERT_TRUE(param);
        EXPECT_EQ(param->deviceId, row.deviceId);
        EXPECT_EQ(param->ownerId, row.ownerId);
        EXPECT_EQ(param->channel, row.sentChannel);
        EXPECT_EQ(param->channelMode, row.sentMode);
        EXPECT_EQ(param->password, "pw-" + row.device->getDeviceId());
    }
    EXPECT_EQ(createSMBDeviceRequest(nullptr, false, -1), nullptr);
}

}  // namespace
