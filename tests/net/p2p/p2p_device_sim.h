#pragma once

// The device side of the punch (tests/sim/p2p_device), started in a folder
// of its own: it answers punch datagrams on its UDP port, then serves the
// stream over UDT on the same socket.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ready_file_process.h"
#include "tests/support/test_paths.h"

namespace halvo::test::p2p {

using halvo::test::ReadyFileProcess;

class P2pDeviceSim : public ReadyFileProcess {
public:
    static std::string binary() { return binaryDir() + "/tests/sim/p2p_device/p2p_device_sim"; }

    // Starts it with `args` (--sid ... are the caller's) and waits for its
    // UDP port; `wrap` turns the argument vector into the one to run
    // (another namespace's, for instance).
    bool start(const std::vector<std::string>& args, const Wrap& wrap = {}) {
        return ReadyFileProcess::start(binary(), args, "udp", std::chrono::seconds(20), wrap);
    }
};

}  // namespace halvo::test::p2p
