#include "business/transfer/cloud_thumb_fetch.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/business/transfer/facade_kinds.h"

namespace {

using kbusiness::transfer::CloudThumbRequest;
using kbusiness::transfer::TransferID;

class CloudThumbFetchTest : public halvo::test::TransferManagerTest {
protected:
    TransferID fetch(const std::string& url, const std::string& savePath,
                     TransferID (*how)(const CloudThumbRequest&) = kbusiness::transfer::FetchCloudThumbJpeg) {
        CloudThumbRequest request;
        request.url = url;
        request.savePath = savePath;
        request.onFinish = events.finish();
        return how(request);
    }
};

// The header lines of a request block as the server saw it, without the
// request line.
std::set<std::string> headerLines(const std::string& block) {
    std::set<std::string> lines;
    std::istringstream in(block);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

TEST_F(CloudThumbFetchTest, FetchesAddTheirThreeHeadersAndNoOther) {
    // What a download with no headers of its own sends.
    const std::string url = halvo::test::requestsUrl(nginx, "/headers");
    const TransferID plain = start(url, out.file("plain.txt"));
    ASSERT_TRUE(events.waitFinish(plain));
    const std::set<std::string> base = headerLines(halvo::test::readWhole(out.file("plain.txt")));
    ASSERT_FALSE(base.empty());

    struct Case {
        const char* name;
        TransferID (*how)(const CloudThumbRequest&);
        const char* accept;
    } cases[] = {
        {"jpeg", kbusiness::transfer::FetchCloudThumbJpeg, "image/jpeg"},
        {"ts", kbusiness::transfer::FetchCloudThumbTs, "video/mp2t"},
    };
    for (const Case& c : cases) {
        const std::string uri = std::string("/headers?") + c.name;
        const TransferID id = fetch(halvo::test::requestsUrl(nginx, uri), out.file(c.name), c.how);
        ASSERT_TRUE(events.waitFinish(id)) << c.name;
        ASSERT_EQ(events.of(id, 'f')[0].code, 0) << c.name;
        std::set<std::string> added;
        for (const std::string& line : headerLines(halvo::test::readWhole(out.file(c.name)))) {
            if (!base.count(line)) added.insert(line);
        }
        EXPECT_EQ(added, (std::set<std::string>{std::string("Accept: ") + c.accept, "X-Support-Encryption: true",
                                                "X-Support-Redirect: true"}))
            << c.name;
        bool logged = false;
        for (const std::string& line : loggedRequests()) {
            if (halvo::test::logField(line, 2) != uri) continue;
            logged = true;
            EXPECT_EQ(halvo::test::logField(line, 4) + " " + halvo::test::logField(line, 5) + " " +
                          halvo::test::logField(line, 6),
                      std::string(c.accept) + " true true");
        }
        EXPECT_TRUE(logged) << c.name;
    }
}

TEST_F(CloudThumbFetchTest, AnEncryptedPictureArrivesPlain) {
    const std::string plain = halvo::test::randomBytes(30000, 40);
    halvo::test::TempDir work;
    halvo::test::writeFile(work.file("plain"), plain);
    halvo::test::runCommand({"mkdir", "-p", nginx.www() + "/enc"});
    const auto made = halvo::test::runCommand({"openssl", "enc", "-aes-128-cbc", "-K", halvo::test::kFixtureKeyHex,
                                               "-iv", halvo::test::kFixtureIvHex, "-in", work.file("plain"), "-out",
                                               nginx.www() + "/enc/pic.jpg"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const TransferID id = fetch(halvo::test::requestsUrl(nginx, "/enc/pic.jpg"), out.file("pic.jpg"));
    ASSERT_TRUE(events.waitFinish(id));
    EXPECT_EQ(events.of(id, 'f')[0].code, 0);
    EXPECT_EQ(events.of(id, 'f')[0].path, out.file("pic.jpg"));
    EXPECT_EQ(halvo::test::readWhole(out.file("pic.jpg")), plain);
}


// Whoever submits, every callback of a download and of both thumbnail
// fetches runs on the engine thread, where the page hands the result on
// through queued signals.
TEST_F(CloudThumbFetchTest, CallbacksRunOnTheEngineThread) {
    const std::string url = serve("plain", "thumb.jpg", halvo::test::randomBytes(200000, 41));
    struct Case {
        const char* name;
        std::function<TransferID()> submit;
    } cases[] = {
        {"download", [&] { return start(url, out.file("download.jpg")); }},
        {"jpeg", [&] { return fetch(url, out.file("thumb-jpeg.jpg")); }},
        {"ts", [&] { return fetch(url, out.file("thumb.ts"), kbusiness::transfer::FetchCloudThumbTs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferID id = 0;
        // Submitted from a thread of the test's own, not the one that waits.
        std::thread([&] { id = c.submit(); }).join();
        ASSERT_TRUE(events.waitFinish(id));
        ASSERT_EQ(events.of(id, 'f')[0].code, 0);
        for (char kind : {'p', 'f'}) {
            for (const auto& event : events.of(id, kind)) EXPECT_EQ(event.thread, "TransferEngine") << kind;
        }
    }
}

}  // namespace
