#pragma once

// What the device source's tests and benchmark ask the camera simulator
// for: the session parameters of a camera on 127.0.0.1, and the JSON parts
// of its multipart data channel.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "media/player/data_source_net_device.h"
#include "media/transport/net_device_client.h"
#include "media/transport/session_param.h"
#include "net/npm/pipe.h"
#include "tests/media/transport/local_session.h"

namespace halvo::test {

// A device source's client factory whose clients run their sessions on
// `service` (a test rig's own), where the product's run on the
// application's.
inline kmedia::player::DataSourceNetDevice::ClientFactory clientsOn(kmedia::transport::NetDeviceService* service) {
    return [service](kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam& p,
                     int type) {
        auto client = std::make_shared<kmedia::transport::NetDeviceClient>(callback, p, type);
        client->setService(service);
        return client;
    };
}

// A session of `sessionType` toward the simulated camera at `port` speaking
// the data protocol of `streamVersion` ("" plain HTTP, "1.0" multipart),
// with the account "admin" / `password`.
inline kmedia::transport::SessionParam deviceSession(int port, int32_t sessionType, const std::string& streamVersion,
                                                     const std::string& devId, const std::string& password = "") {
    kmedia::transport::SessionParam p = localSession(port, sessionType, devId,
                                                     streamVersion.empty() ? "0.9" : streamVersion, streamVersion);
    p.detectArgs->resolution = 1;
    p.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
    p.detectArgs->clientId = "17";
    p.devParam->userName = "admin";
    p.devParam->password = password;
    return p;
}

// A JSON part of session 1 on the camera's multipart channel.
inline nlohmann::json jsonPart(const nlohmann::json& body) {
    return {{"part", {{"type", "application/json"}, {"session", 1}, {"body", body.dump()}}}};
}

// The camera's answer to a session start.
inline nlohmann::json startReplyPart() {
    return jsonPart({{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}});
}

// The camera's notice that the stream is over.
inline nlohmann::json finishNoticePart() {
    return jsonPart({{"type", "notification"}, {"params", {{"event_type", "stream_finish"}, {"reason", "finish"}}}});
}

}  // namespace halvo::test
