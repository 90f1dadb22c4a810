#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace halvo::test::p2p {

// The compact, key-sorted, ASCII-only text that Python's json module writes
// for the JSON text `expected`: the oracle of the request bodies.
inline std::string pythonDump(const std::string& expected) {
    auto r = halvo::test::runCommand(
        {"/usr/bin/python3", "-c",
         "import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), sort_keys=True, "
         "separators=(',',':')))"},
        expected);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace halvo::test::p2p
