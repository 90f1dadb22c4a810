#pragma once

// A recording listener for the media data channel handlers, and a feeder
// that writes a stream into a handler's read ring in fragments of a given
// size, calling process() after each write.

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/net_device_data_handler.h"
#include "media/transport/net_device_data_parser.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "util/container/system_buffer.h"

#include <nlohmann/json.hpp>

namespace halvo::test {

using kmedia::transport::NetDeviceDataHandler;
using kmedia::transport::NetDeviceDataParser;

class RecordingListener : public NetDeviceDataHandler::StatusListener {
public:
    using Result = NetDeviceDataHandler::Result;

    // Everything but the stream bytes, in order; bytes are collected per session.
    std::vector<std::string> events;
    std::map<int, std::string> data;
    int jsonAnswer = 0;           // what onJsonMessage answers
    int full = 0;                 // onPartData / onStreamData answer -4 this many times
    std::string user = "admin", password = "secret", keyExchange;
    std::string model, uuid;

    int onJsonMessage(int sessionId, const std::string& json) override {
        events.push_back("json " + std::to_string(sessionId) + " " + json);
        return jsonAnswer;
    }
    Result onStreamData(int sessionId, const uint8_t* bytes, int length, int) override {
        if (full > 0) {
            --full;
            return Result::ofError(-4);
        }
        data[sessionId].append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        return Result::ofValue(length);
    }
    int onPartData(int sessionId, NetDeviceDataParser& parser) override {
        if (full > 0) {
            --full;
            return -4;
        }
        int r = parser.copyToCallback(nullptr, [&](void*, const uint8_t* bytes, int length) {
            data[sessionId].append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
            return Result::ofValue(length);
        });
        if (r == 1) events.push_back("part " + std::to_string(sessionId));
        return r;
    }
    int deliverToSession(int sessionId, const uint8_t* bytes, int length, bool flag) override {
        std::string hex;
        for (int i = 0; i < length && i < 8; ++i) {
            static const char* digits = "0123456789abcdef";
            hex += digits[bytes[i] >> 4];
            hex += digits[bytes[i] & 15];
        }
        events.push_back("deliver " + std::to_string(sessionId) + " " + std::to_string(length) + " " + hex +
                         (flag ? " flag" : ""));
        delivered.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        return 0;
    }
    void onStreamSequence(int sessionId, int64_t value) override {
        events.push_back("seq " + std::to_string(sessionId) + " " + std::to_string(value));
    }
    void onWindowSize(int sessionId, int windowSize) override {
        events.push_back("window " + std::to_string(sessionId) + " " + std::to_string(windowSize));
    }
    void onDataError(int sessionId, int code) override {
        events.push_back("error " + std::to_string(sessionId) + " " + std::to_string(code));
    }
    void onTeardownReply() override { events.push_back("teardown"); }
    void onSwitchDataReady() override { events.push_back("switch"); }
    void onConnectReply() override { events.push_back("connect"); }
    void onNewStream(int sessionId, const std::string& contentType) override {
        events.push_back("new " + std::to_string(sessionId) + " " + contentType);
    }
    void getCredentials(std::string& u, std::string& p, std::string& k) override {
        u = user;
        p = password;
        k = keyExchange;
    }
    void getClientInfo(std::string& m, std::string& id) override {
        m = model;
        id = uuid;
    }
    int sessionIdForChannel(int channel) override { return channel + 100; }

    std::vector<std::string> delivered;
};

// A camera whose media road plays `scenario`.
struct ScenarioCamera {
    TempDir dir;
    Simulator sim{Simulator::Kind::Camera};
    bool start(const nlohmann::json& scenario) {
        const std::string path = dir.file("scenario.json");
        std::ofstream(path) << scenario.dump();
        return sim.start({"--coap-port", "-1", "--media-port", "0", "--media-scenario", path});
    }
    // A camera taking a talk: it grants the client's session request as
    // session 1, sends the units of `returned` (a recorder's sound coming
    // back), and reads the parts the client sends and keeps them in
    // `saveDir`.
    bool startTalkReader(const std::string& saveDir, const nlohmann::json& returned = nlohmann::json::array()) {
        using nlohmann::json;
        const json granted = {{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}};
        const json reply = {{"part", {{"type", "application/json"}, {"session", 1}, {"body", granted.dump()}}}};
        json units = json::array({reply});
        for (const json& unit : returned) units.push_back(unit);
        return start({{"kind", "multipart"},
                      {"boundary", "camb0und"},
                      {"read_client", true},
                      {"save_dir", saveDir},
                      {"units", units}});
    }
    std::vector<nlohmann::json> log(const std::string& road, size_t atLeast) {
        std::vector<nlohmann::json> out;
        for (const std::string& line : sim.waitForLogLines(atLeast)) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("road", "") == road) out.push_back(j);
        }
        return out;
    }
};

inline std::shared_ptr<kutil::container::SystemBuffer> makeRing(int32_t capacity) {
    std::shared_ptr<kutil::container::SystemBuffer> ring(kutil::container::SystemBuffer::create());
    ring->allocate(capacity);
    return ring;
}

// Writes `stream` into `ring` `fragment` bytes at a time (0: as much as
// fits), calling process() after every write, and then until it stops
// moving. The result of the last process() call; it stops at 1 or -1.
inline int feed(NetDeviceDataHandler& handler, kutil::container::SystemBuffer& ring, const std::string& stream,
                size_t fragment) {
    size_t at = 0;
    int last = -3;
    for (;;) {
        size_t room = static_cast<size_t>(ring.writableSize());
        size_t n = std::min(stream.size() - at, fragment == 0 ? room : std::min(fragment, room));
        if (n > 0) ring.write(stream.data() + at, static_cast<int32_t>(n));
        at += n;
        int32_t before = ring.readableSize();
        last = handler.process();
        if (last == 1 || last == -1) return last;
        if (n == 0 && ring.readableSize() == before) return last;
    }
}

// Fragment sizes of the sweeps: whole, then 1, 2, 4 ... 4096.
inline std::vector<size_t> fragmentSizes() {
    std::vector<size_t> sizes{0};
    for (size_t s = 1; s <= 4096; s *= 2) sizes.push_back(s);
    return sizes;
}

}  // namespace halvo::test
