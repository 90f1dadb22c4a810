#pragma once

// Module-spec replies of a camera, a recorder and a multi-sensor
// camera (tests/business/device/fixtures), read as the requests read them.

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "business/device/json/normalised_reply.h"
#include "business/device/raw_channel_module_capabilities.h"
#include "tests/support/test_paths.h"

namespace modulespectest {

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/device/fixtures/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads a fixture into `record` through the numbered-row reader with the
// given row prefixes; the reader's result (-1 when the file is missing).
template <class Record>
int fixture(const std::string& name, Record& record, const std::vector<std::string>& tables = {}) {
    kbusiness::device::DeviceResponse reply;
    reply.body = fixtureText(name);
    if (reply.body.empty()) return -1;
    return kbusiness::device::parseNormalisedReply(record, reply, kbusiness::device::ChannelContext(), tables, {});
}

// A test record of the multi-sensor reply's shape: its "chn_info" rows.
struct MultiSensorRows {
    std::vector<kbusiness::device::RawChannelModuleSpec> rows;
    static constexpr auto fields =
        kbusiness::device::json::fieldList(kbusiness::device::json::rows("chn_info", "chn_info__", &MultiSensorRows::rows));
};

struct MultiSensorRowsReply {
    int32_t errorCode = 0;
    MultiSensorRows multiSensor;
    static constexpr auto fields =
        kbusiness::device::json::fieldList(kbusiness::device::json::field("error_code", &MultiSensorRowsReply::errorCode),
                        kbusiness::device::json::field("multi_sensor", &MultiSensorRowsReply::multiSensor));
};

}  // namespace modulespectest
