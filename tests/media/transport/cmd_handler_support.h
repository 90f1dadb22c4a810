#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/transport/net_device_cmd_handler.h"
#include "tests/support/child_process.h"

namespace halvo::test::media {

using kmedia::transport::CmdRequest;
using kmedia::transport::NetDeviceCmdHandler;
using kmedia::transport::SessionParam;
using CmdResult = NetDeviceCmdHandler::Result;
using Json = NetDeviceCmdHandler::Json;

// The session layer as the handler sees it: keeps every text handed to it
// and every message delivered, refuses texts while `refuse` is set.
struct RecordingDelegate : NetDeviceCmdHandler::Delegate {
    struct Sent {
        CmdRequest request;
        std::string text;
    };
    struct Delivered {
        CmdRequest header;
        int sessionId;
        Json params;
    };
    std::vector<Sent> sent;
    std::vector<Delivered> delivered;
    bool refuse = false;
    int onMessageResult = 0;

    CmdResult sendRequest(const CmdRequest& request, const std::string& text) override {
        if (refuse) return CmdResult::ofError(-9);
        sent.push_back({request, text});
        return CmdResult::ofValue(static_cast<int>(sent.size()) + 100);
    }
    int onMessage(const CmdRequest& header, int sessionId, const Json& params) override {
        delivered.push_back({header, sessionId, params});
        return onMessageResult;
    }
};

// A monotonic clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(1000);
    knet::aio::MonotonicClock source() const {
        auto held = now;
        return [held] { return *held; };
    }
    void set(int64_t ms) const { *now = ms; }
};

// A session of `type` with fresh detect arguments.
inline SessionParam sessionOf(int32_t type) {
    SessionParam p;
    p.sessionType = type;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    return p;
}

// What Python's json module makes of each text: parsed and written back
// with sorted keys, no blanks and UTF-8 left as it is. One text per line;
// a line that does not parse comes back as "ERROR".
inline std::vector<std::string> oracleDumps(const std::vector<std::string>& texts) {
    static const char* const kScript =
        "import sys, json\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n'):\n"
        "    if not line: continue\n"
        "    try: out = json.dumps(json.loads(line), sort_keys=True, separators=(',', ':'),"
        " ensure_ascii=False)\n"
        "    except Exception: out = 'ERROR'\n"
        "    sys.stdout.buffer.write((out + '\\n').encode('utf-8'))\n";
    std::string input;
    for (const std::string& t : texts) input += t + "\n";
    const CommandResult r = runCommand({"/usr/bin/python3", "-c", kScript}, input);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t nl = r.out.find('\n', pos);
        if (nl == std::string::npos) break;
        lines.push_back(r.out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

}  // namespace halvo::test::media
