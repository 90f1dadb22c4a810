#include "util/threads/processor_count.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

TEST(ProcessorCountTest, MatchesTheOnlineProcessorsGetconfReports) {
    const int count = kutil::threads::processorCount();
    EXPECT_GE(count, 1);
    if (!halvo::test::haveProgram("getconf")) GTEST_SKIP() << "getconf not found";
    const auto r = halvo::test::runCommand({"getconf", "_NPROCESSORS_ONLN"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(count, std::stoi(r.out));
}

}  // namespace
