#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string besideTheProgram(const std::string& name) {
    const std::string program = HALVO_CLIENT_PROGRAM;
    return program.substr(0, program.rfind('/') + 1) + name;
}

// The help menu opens this file; it carries the licence of every Debian
// package whose libraries the program links, and of those the web page
// library and FFmpeg's libraries link, which the program loads later; and of
// those libraries themselves.
TEST(ProgramLicense, TheBuildWritesTheLinkedLibrariesLicencesBesideTheProgram) {
    std::ifstream in(besideTheProgram("license"));
    ASSERT_TRUE(in) << besideTheProgram("license");
    std::stringstream text;
    text << in.rdbuf();
    const std::string licence = text.str();
    for (const char* package : {"libqt5widgets5", "libqt5core5a", "libsqlcipher", "libevent-2.1-7", "libc6",
                                "libqt5webenginecore5", "libavcodec", "libswscale", "libx264"}) {
        EXPECT_NE(licence.find(std::string("\n==== ") + package), std::string::npos) << package;
    }
    EXPECT_NE(licence.find("Copyright"), std::string::npos);
}

}  // namespace
