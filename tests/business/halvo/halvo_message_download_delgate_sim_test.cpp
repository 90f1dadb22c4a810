// The message download delegate: the message's device from the device
// manager, no check for images kept on the device, and the alarm-image
// request as the simulated business cloud receives it, its reply reaching
// the caller's handler.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using kbusiness::HalvoBusiness::HalvoDeviceInfoManager;
using kbusiness::HalvoBusiness::SimpleRegionDev;
using kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate;
using kbusiness::HalvoBusiness::transfer::kAlarmImagesPath;
using halvo::test::platform::PlatformSim;
using json = nlohmann::json;

class MessageDownloadDelegate : public testing::Test {
protected:
    void SetUp() override {
        const json images = {{"error_code", 0}, {"result", {{"images", {"https://oss/1.jpg"}}}}};
        ASSERT_TRUE(sim_.start(json::array({{{"match", {{"path", kAlarmImagesPath}}}, {"reply", images}}})))
            << sim_.error();
        devices_.setDeviceProvider([](const std::string& id) {
            SimpleRegionDev record;
            if (id == "d1") record.devId = id;
            return record;
        });
        delegate_ = std::make_shared<HalvoMessageDownloadDelgate>(devices_, sim_.gateway());
    }
    // The reply body the handler got and the request's body as sent.
    std::pair<std::string, std::string> request(int64_t alarmTime) {
        auto got = std::make_shared<std::promise<std::string>>();
        knet::gateway::RequestDelegate handler(
            [got](uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
                  std::shared_ptr<std::string> body) {
                got->set_value(std::to_string(error.code) + ":" + (body ? *body : "<none>"));
            });
        delegate_->requestResourceUrls(handler, "d1", 4, "extra", alarmTime);
        auto f = got->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto sent = sim_.loggedEntriesOf(kAlarmImagesPath);
        return {f.get(), sent.empty() ? "<missing>" : sent.back().value("body", "")};
    }

    PlatformSim sim_;
    HalvoDeviceInfoManager devices_;
    std::shared_ptr<HalvoMessageDownloadDelgate> delegate_;
};

TEST_F(MessageDownloadDelegate, TheAlarmTimeTravelsAsDecimalText) {
    const std::pair<int64_t, const char*> rows[] = {
        {-5, R"({"alarmTimestamp":"-5","devId":"d1"})"},
        {1000, R"({"alarmTimestamp":"1000","devId":"d1"})"},
        {INT64_MAX, R"({"alarmTimestamp":"9223372036854775807","devId":"d1"})"},
    };
    for (const auto& [time, body] : rows) {
        SCOPED_TRACE(time);
        const auto [reply, sent] = request(time);
        EXPECT_EQ(sent, body);
        EXPECT_EQ(reply.rfind("0:", 0), 0u) << reply;
        EXPECT_NE(reply.find("https://oss/1.jpg"), std::string::npos) << "the reply reaches the caller's handler";
    }
    const auto entries = sim_.loggedEntriesOf(kAlarmImagesPath);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].value("method", ""), "POST");
    EXPECT_EQ(entries[0].value("service", ""), "business");
}

TEST_F(MessageDownloadDelegate, TheDeviceComesFromTheManagerAndNoCheckIsGiven) {
    const auto device = delegate_->getDeviceInfo("d1");
    ASSERT_TRUE(device);
    EXPECT_EQ(device, std::static_pointer_cast<kbusiness::device::DeviceInfo>(devices_.getCachedDevice("d1")))
        << "created once and cached";
    EXPECT_EQ(delegate_->getDeviceInfo("d1"), device);
    for (const char* unknown : {"nosuch", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(delegate_->getDeviceInfo(unknown)) << "a device the provider does not know is none";
        EXPECT_FALSE(devices_.getCachedDevice(unknown)) << "and is not made up in the cache";
    }
    EXPECT_FALSE(delegate_->getPreStartCheck("d1", 0, 3));
    EXPECT_FALSE(delegate_->getPreStartCheck("", 0, -1));
}

}  // namespace
