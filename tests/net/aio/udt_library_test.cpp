#include "net/aio/udt_library.h"

#include <gtest/gtest.h>

#include <udt/udt.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "net/aio/udt_api.h"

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
                    CodeCase{"NotConnected", UDTLibrary::kNotConnected, &CUDTException::ENOCONN},
                    // The loaded library's results, named before it is loaded.
                    CodeCase{"Error", knet::aio::udt::kError, &UDT::ERROR},
                    CodeCase{"InvalidSocket", knet::aio::udt::kInvalidSocket, &UDT::INVALID_SOCK}),
    [](const testing::TestParamInfo<CodeCase>& i) { return std::string(i.param.name); });

// The program does not link libudt: a start loads and starts it, and its
// calls then work on real sockets; the last stop leaves it loaded.
TEST(UDTLoad, AStartLoadsTheLibraryAndItsCallsWork) {
    namespace udt = knet::aio::udt;
    ASSERT_TRUE(udt::start()) << udt::getlasterror_desc();
    EXPECT_TRUE(udt::loaded());
    const UDTSOCKET u = udt::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(u, udt::kInvalidSocket) << udt::getlasterror_desc();
    int mss = 0;
    int length = sizeof mss;
    EXPECT_EQ(udt::getsockopt(u, 0, UDT_MSS, &mss, &length), 0) << udt::getlasterror_desc();
    EXPECT_GT(mss, 0);
    // Sending on a socket never connected fails with the library's own code.
    EXPECT_EQ(udt::send(u, "x", 1, 0), udt::kError);
    EXPECT_EQ(udt::getlasterror_code(), UDTLibrary::kNotConnected);
    EXPECT_EQ(udt::close(u), 0);
    udt::stop();
    EXPECT_TRUE(udt::loaded());
}

}  // namespace
