#pragma once

// Fixture pages of the platform's device lists (fixtures/device_lists/):
// a reply is read into its record and written back with the record writer;
// the dump must be the stored expected file, and that file what jq makes of
// the reply, so that every member was read and written under its own name
// and JSON kind.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_reply_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace halvo::test::platform {

inline std::string deviceListFixture(const std::string& name) {
    std::ifstream in(halvo::test::sourceDir() + "/tests/business/halvo/fixtures/device_lists/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// `jqFilter` keeps the part of the reply that the record describes.
template <class Record>
void expectFixtureDumpsAsJqSeesIt(const std::string& name, const std::string& jqFilter) {
    SCOPED_TRACE(name);
    const std::string reply = deviceListFixture(name + ".reply.json");
    const std::string expected = deviceListFixture(name + ".expected.json");
    ASSERT_FALSE(reply.empty());
    Record record;
    ASSERT_EQ(kbusiness::HalvoBusiness::readCloudReply("fixture", reply, record), 0);
    kbusiness::device::json::Json written;
    kbusiness::device::json::write(written, record);
    EXPECT_EQ(kbusiness::device::json::dumpCompact(written), expected);
    if (!haveProgram("jq")) GTEST_SKIP() << "jq is not installed";
    CommandResult jq = runCommand({"jq", "-cS", jqFilter}, reply);
    ASSERT_EQ(jq.exitCode, 0) << jq.err;
    while (!jq.out.empty() && jq.out.back() == '\n') jq.out.pop_back();
    EXPECT_EQ(jq.out, expected);
}

}  // namespace halvo::test::platform
