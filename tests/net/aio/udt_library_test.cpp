#include "net/aio/udt_library.h"

#include <gtest/gtest.h>

#include <udt/udt.h>

#include <string>

namespace {

using knet::aio::UDTLibrary;

struct CodeCase {
    const char* name;
    int ours;
    const int* library;  // read when the test runs
};

class UDTLibraryCodeTest : public testing::TestWithParam<CodeCase> {};

// The transport compares UDT's last error with these; a wrong number would
// turn an ordinary "not now" into a failed connection.
TEST_P(UDTLibraryCodeTest, MatchesTheLibrarysOwnCode) {
    EXPECT_EQ(GetParam().ours, *GetParam().library);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UDTLibraryCodeTest,
    testing::Values(CodeCase{"NoBufferNow", UDTLibrary::kNoBufferNow, &CUDTException::EASYNCSND},
                    CodeCase{"NoDataNow", UDTLibrary::kNoDataNow, &CUDTException::EASYNCRCV},
                    CodeCase{"ConnectionLost", UDTLibrary::kConnectionLost,
                             &CUDTException::ECONNLOST},
                    CodeCase{"NotConnected", UDTLibrary::kNotConnected, &CUDTException::ENOCONN}),
    [](const testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

}  // namespace
