#pragma once

// The camera simulator with its media road, set up for the local stream
// tests: one account "admin" whose password "secret" is checked in its
// scrambled form, with test constants of the scrambler that the client
// side installs with ScramblerForTests.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/p2p/locked_buffer.h"
#include "tests/support/simulator.h"
#include "util/container/system_buffer.h"
#include "util/string/password_scrambler.h"

namespace halvo::test::p2p {

constexpr const char* kScrambleFixed = "k3y-for-tests!!";
constexpr const char* kScrambleTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Installs the test constants while it lives.
struct ScramblerForTests {
    ScramblerForTests() : saved(kutil::string::passwordScramblerSettings()) {
        kutil::string::PasswordScramblerSettings s;
        s.fixedValue = kScrambleFixed;
        s.table = kScrambleTable;
        s.filler = 7;
        s.combine = kutil::string::ScrambleCombine::Xor;
        ok = kutil::string::setPasswordScramblerSettings(s);
    }
    ~ScramblerForTests() { kutil::string::setPasswordScramblerSettings(saved); }
    kutil::string::PasswordScramblerSettings saved;
    bool ok = false;
};

struct MediaRoadCamera {
    // `digestMethod`: the method the camera checks Digest answers for;
    // empty, the request's own.
    explicit MediaRoadCamera(const std::string& mode, int status = 200, const std::string& digestMethod = {})
        : sim(Simulator::Kind::Camera) {
        std::vector<std::string> args = {"--coap-port", "-1", "--media-port", "0", "--media-auth", mode,
                                         "--media-status", std::to_string(status), "--account", "admin=secret",
                                         "--scramble-fixed", kScrambleFixed, "--scramble-table", kScrambleTable,
                                         "--scramble-filler", "7", "--scramble-combine", "xor"};
        if (!digestMethod.empty()) args.insert(args.end(), {"--media-digest-method", digestMethod});
        ok = sim.start(args);
        port = sim.port("media");
    }
    // The media road's log lines, once there are at least `atLeast` log lines.
    std::vector<nlohmann::json> requests(size_t atLeast) const {
        std::vector<nlohmann::json> out;
        for (const auto& line : sim.waitForLogLines(atLeast)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("road", "") == "media") out.push_back(j);
        }
        return out;
    }
    Simulator sim;
    bool ok = false;
    int port = -1;
};

// What the buffer holds, left in place.
inline std::string peekAll(const knet::p2p::LockedBuffer& buffer) {
    return buffer.locked([](kutil::container::SystemBuffer& b) {
        std::string out(static_cast<size_t>(b.readableSize()), '\0');
        if (!out.empty()) b.peek(0, static_cast<int32_t>(out.size()), &out[0]);
        return out;
    });
}

}  // namespace halvo::test::p2p
