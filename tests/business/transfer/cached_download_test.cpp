#include "business/transfer/cached_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::FinishCallback;
using kbusiness::transfer::prepareCachedDownload;
using knet::gateway::Error;

struct Heard {
    uint32_t id;
    int code;
    int realCode;
    std::string path;
};

class CachedDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = std::make_shared<kutil::FileCache>();
        // A new folder holds nothing yet, which open reports as false.
        cache->open(dir.file("cache"));
    }
    FinishCallback listener() {
        return [this](uint32_t id, Error e1, Error e2, const std::string& path) {
            heard.push_back({id, e1.code, e2.code, path});
        };
    }
    // Stands for the download: a file written at `path`.
    void download(const std::string& path, const std::string& text = "picture") {
        std::ofstream(path, std::ios::binary) << text;
    }

    halvo::test::TempDir dir;
    std::shared_ptr<kutil::FileCache> cache;
    std::vector<Heard> heard;
};

TEST_F(CachedDownloadTest, ADownloadIsFiledAndThenServedFromTheCache) {
    std::string path = dir.file("ignored");
    FinishCallback finish = listener();
    ASSERT_FALSE(prepareCachedDownload(cache, "img-1", finish, path, finish));
    EXPECT_EQ(path, cache->pathOf("img-1"));
    download(path);
    finish(7, Error(0), Error(0), path);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, 7u);
    EXPECT_EQ(heard[0].path, path);
    // Present now: nothing is to be sent and the callback stays as it was.
    std::string again;
    FinishCallback untouched;
    EXPECT_TRUE(prepareCachedDownload(cache, "img-1", listener(), again, untouched));
    EXPECT_EQ(again, path);
    EXPECT_FALSE(untouched);
}

TEST_F(CachedDownloadTest, ADeletedEntryIsRemovedAndFetchedAgain) {
    std::string path;
    FinishCallback finish = listener();
    ASSERT_FALSE(prepareCachedDownload(cache, "img-2", finish, path, finish));
    download(path);
    finish(1, Error(0), Error(0), path);
    ASSERT_TRUE(cache->getPath(path, "img-2"));
    ::unlink(path.c_str());
    std::string again;
    FinishCallback next;
    EXPECT_FALSE(prepareCachedDownload(cache, "img-2", listener(), again, next));
    EXPECT_EQ(again, cache->pathOf("img-2"));
    std::string probe;
    EXPECT_FALSE(cache->getPath(probe, "img-2"));
    ASSERT_TRUE(next);
}

TEST_F(CachedDownloadTest, FailuresAndOtherPathsAreNotFiled) {
    // A success whose file is not there cannot be filed either; its
    // requester still hears it.
    struct Case {
        std::string what;
        int code;
        bool samePath;
        bool written;
    } cases[] = {{"a failure", -600609, true, true}, {"another path", 0, false, true}, {"no file", 0, true, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string key = "img-f" + std::to_string(n++);
        std::string path;
        FinishCallback finish;
        ASSERT_FALSE(prepareCachedDownload(cache, key, listener(), path, finish));
        const std::string written = c.samePath ? path : path + "(1)";
        if (c.written) download(written);
        finish(3, Error(c.code), Error(c.code), written);
        std::string probe;
        EXPECT_FALSE(cache->getPath(probe, key)) << c.what;
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back().path, written) << c.what;
        EXPECT_EQ(heard.back().code, c.code) << c.what;
    }
}

TEST_F(CachedDownloadTest, WithoutACacheTheWrapperOnlyForwards) {
    std::string path = dir.file("target.jpg");
    FinishCallback finish;
    EXPECT_FALSE(prepareCachedDownload(nullptr, "k", listener(), path, finish));
    EXPECT_EQ(path, dir.file("target.jpg"));
    finish(9, Error(0), Error(0), path);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, 9u);
}

}  // namespace
