// The shared readers of parsed replies: what they read, and that a refused
// reply leaves the record as it was.
#include <gtest/gtest.h>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/json/dump.h"
#include "business/device/json/normalised_reply.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using namespace kbusiness::device;

TEST(BasicInfoDevCommReaders, ReadWholeRepliesOrNothing) {
    DeviceInfoReply info;
    ASSERT_EQ(BasicInfoDevComm::parseDeviceInfoReply(
                  Json::parse(R"({"error_code":3,"device_info":{"basic_info":{"mac":0,"barcode":"B1"}}})"), info),
              0);
    EXPECT_EQ(info.errorCode, 3);
    EXPECT_EQ(info.deviceInfo.basicInfo.mac, "0");
    EXPECT_EQ(info.deviceInfo.basicInfo.barcode, "B1");
    EXPECT_TRUE(info.deviceInfo.info.mdRegNum.empty());
    EXPECT_EQ(BasicInfoDevComm::parseDeviceInfoReply(
                  Json::parse(R"({"error_code":0,"device_info":{"basic_info":{"mac":"m","barcode":["x"]}}})"), info),
              kReplyNotJson);
    EXPECT_EQ(info.errorCode, 3);
    EXPECT_EQ(info.deviceInfo.basicInfo.mac, "0");

    MediaEncryptReply media;
    ASSERT_EQ(BasicInfoDevComm::parseDataReply(
                  Json::parse(R"({"error_code":-40401,"data":{"code":-40404,"sec_left":60}})"), media),
              0);
    EXPECT_EQ(media.errorCode, -40401);
    EXPECT_EQ(media.data.code, "-40404");
    EXPECT_EQ(media.data.secLeft, "60");
    EXPECT_TRUE(media.cet.enabled.empty());
    EXPECT_EQ(BasicInfoDevComm::parseDataReply(Json::parse(R"({"cet":{"media_encrypt":{"enabled":{}}}})"), media),
              kReplyNotJson);
    EXPECT_EQ(media.errorCode, -40401);

    MultiSensorReply sensors;
    ASSERT_EQ(BasicInfoDevComm::parseMultiSensorReply(
                  Json::parse(R"({"error_code":0,"multi_sensor":{"calib_capability":{"calib_point_num":"4"}}})"),
                  sensors),
              0);
    EXPECT_EQ(sensors.multiSensor.calibCapability.calibPointNum, "4");
    EXPECT_TRUE(sensors.multiSensor.chnInfo.empty());
    // Read without the rewrite, a row named chn_info_2 gives an empty row.
    ASSERT_EQ(BasicInfoDevComm::parseMultiSensorReply(
                  Json::parse(R"({"multi_sensor":{"chn_info":[{"chn_info_2":{"sensor_id":"2"}},{"chn_info__":{"sensor_id":"1"}}]}})"),
                  sensors),
              0);
    ASSERT_EQ(sensors.multiSensor.chnInfo.size(), 2u);
    EXPECT_TRUE(sensors.multiSensor.chnInfo[0].sensorId.empty());
    EXPECT_EQ(sensors.multiSensor.chnInfo[1].sensorId, "1");
    EXPECT_EQ(BasicInfoDevComm::parseMultiSensorReply(Json::parse(R"({"multi_sensor":{"chn_info":{}}})"), sensors),
              kReplyNotJson);
    EXPECT_EQ(sensors.multiSensor.chnInfo.size(), 2u);
}

}  // namespace
