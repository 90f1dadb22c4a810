#pragma once

// The session parameters of a device that the tests reach on the local
// road at 127.0.0.1.

#include <cstdint>
#include <memory>
#include <string>

#include "media/transport/session_param.h"
#include "net/npm/pipe.h"

namespace halvo::test {

// A session of `sessionType` with the device `devId` at 127.0.0.1:`port`
// on the local road, for channel 0, speaking the data protocol of
// `streamVersion` ("" plain HTTP); callers add what else they need.
inline kmedia::transport::SessionParam localSession(int port, int32_t sessionType, const std::string& devId,
                                                    const std::string& localVersion = "",
                                                    const std::string& streamVersion = "") {
    kmedia::transport::SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = devId;
    p.detectArgs->channels = {0};
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = devId;
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = localVersion;
    p.devParam->streamVersion = streamVersion;
    return p;
}

}  // namespace halvo::test
