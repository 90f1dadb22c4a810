// The log collector's stop reasons, activity registration lines and
// sample bound.

#include "business/media/log_data_collect.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace {

using kbusiness::media::LogDataCollect;

TEST(LogDataCollectTest, StopReasonNames) {
    const std::pair<int32_t, const char*> rows[] = {
        {0, "USER_STOP"},        {1, "USER_STOP"},       {-1, "UNKNOW_ERROR"},    {-10000, "CLOUD_ERROR"},
        {-39999, "CLOUD_ERROR"}, {-40000, "DEV_ERROR"},  {-79999, "DEV_ERROR"},   {-80000, "CLOUD_ERROR"},
        {-89999, "CLOUD_ERROR"}, {-90000, "UNKNOW_ERROR"}, {-200000, "UNKNOW_ERROR"}, {-600000, "APP_ERROR"},
        {-600113, "NET_ERROR"},  {-600200, "APP_ERROR"}, {-601099, "APP_ERROR"},  {-601225, "UNKNOW_ERROR"},
    };
    for (const auto& [code, name] : rows) EXPECT_STREQ(LogDataCollect::stopReasonName(code), name) << code;
}

TEST(LogDataCollectTest, RegistrationAndSamples) {
    LogDataCollect collect;
    halvo::test::LogCapture log;
    collect.registerActivity(4);
    EXPECT_NE(log.take().find("Unknown playtype"), std::string::npos);
    collect.registerActivity(1);
    EXPECT_NE(log.take().find("Register log activity failed"), std::string::npos) << "no log service yet";
    for (int i = 0; i < 40; ++i) collect.addFpsSample(i);
    EXPECT_EQ(collect.snapshot().fpsSamples.size(), LogDataCollect::kMaxFpsSamples);
    collect.unregisterActivity(1234, -600113);
    EXPECT_TRUE(collect.snapshot().finished);
    EXPECT_EQ(collect.snapshot().bytesReceived, 1234);
}

}  // namespace
