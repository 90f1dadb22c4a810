#pragma once

// The large generated enterprise that the device-tree benchmarks load: the
// device lists gen_scenario.py prints for a seed (20 projects, 200 regions,
// 5,000 devices with 2,000 recorder channels).

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/simulator.h"

namespace halvo::bench {

// The lists of `seed`, after printing which scenario they are; a discarded
// value when the script failed.
inline nlohmann::json largeEnterpriseLists(int seed) {
    std::printf("scenario large seed %d\n", seed);
    const halvo::test::CommandResult r =
        halvo::test::runCommand({"/usr/bin/python3", halvo::test::Simulator::simDir() + "/server/gen_scenario.py",
                                 "--seed", std::to_string(seed), "--size", "large"});
    return nlohmann::json::parse(r.out, nullptr, false);
}

}  // namespace halvo::bench
