#include "business/transfer/transfer_manager.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "business/transfer/cloud_thumb_fetch.h"
#include "business/transfer/download_error_table.h"
#include "business/transfer/http_download_start.h"
#include "net/utils/error_text_registry.h"
#include "tests/business/transfer/facade_kinds.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TransferEvents;
using kbusiness::transfer::HttpDownloadParams;
using kbusiness::transfer::StartHttpDownload;
using kbusiness::transfer::TransferID;
using kbusiness::transfer::TransferManager;

using halvo::test::TransferManagerTest;
using halvo::test::kSlowBytes;
using halvo::test::namesIn;
using halvo::test::randomBytes;
using halvo::test::writeFile;

TEST_F(TransferManagerTest, TwoSubmissionsOfOneUrlShareOneGet) {
    const std::string bytes = randomBytes(kSlowBytes, 1);
    const std::string url = serve("slow", "same.bin", bytes);
    const TransferID a = start(url, out.file("same.bin"));
    const TransferID b = start(url, out.file("same.bin"));
    ASSERT_NE(a, b);
    ASSERT_TRUE(events.waitFinishes(2));
    for (const TransferID id : {a, b}) {
        const auto finishes = events.of(id, 'f');
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].code, 0);
        EXPECT_EQ(finishes[0].path, out.file("same.bin"));
        EXPECT_FALSE(events.of(id, 'p').empty()) << "id " << id << " heard no progress";
    }
    EXPECT_EQ(halvo::test::readWhole(out.file("same.bin")), bytes);
    EXPECT_EQ(requestsFor("/slow/same.bin"), 1u);
}

TEST_F(TransferManagerTest, ASeventhTransferOfAKindStartsOnlyWhenOneOfSixHasFinished) {
    struct Case {
        const char* name;
        kbusiness::transfer::Transfer* transfer;
        std::function<TransferID(const std::string& url, const std::string& savePath)> submit;
    } cases[] = {
        {"http download", halvo::test::facadeKinds().download.get(), [this](const std::string& url, const std::string& path) { return start(url, path); }},
        {"cloud thumbnail", halvo::test::facadeKinds().thumb.get(),
         [this](const std::string& url, const std::string& path) {
             kbusiness::transfer::CloudThumbRequest request;
             request.url = url;
             request.savePath = path;
             request.onFinish = events.finish();
             return kbusiness::transfer::FetchCloudThumbJpeg(request);
         }},
    };
    for (const Case& c : cases) {
        const size_t before = events.all().size();
        std::vector<TransferID> ids;
        for (int i = 0; i < 7; ++i) {
            const std::string name = std::string(c.name).substr(0, 4) + std::to_string(i) + ".bin";
            ids.push_back(c.submit(serve("slow", name, randomBytes(kSlowBytes, 10 + i)), out.file(name)));
        }
        std::list<uint32_t> waiting;
        ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(),
                                          [&] { waiting = c.transfer->pendingIds(); }));
        EXPECT_EQ(waiting, std::list<uint32_t>{ids[6]}) << c.name;
        ASSERT_TRUE(events.waitFor([&](const auto& list) {
            size_t finished = 0;
            for (const auto& e : list) finished += e.kind == 'f' && std::find(ids.begin(), ids.end(), e.id) != ids.end();
            return finished == ids.size();
        })) << c.name;
        for (const TransferID id : ids) {
            ASSERT_EQ(events.of(id, 'f').size(), 1u) << c.name;
            EXPECT_EQ(events.of(id, 'f')[0].code, 0) << c.name;
        }
        long firstFinishOfSix = LONG_MAX;
        for (int i = 0; i < 6; ++i) firstFinishOfSix = std::min(firstFinishOfSix, events.firstIndex(ids[i], 'f'));
        // Thumbnail fetches report no progress: their first word is the finish.
        long seventhFirst = events.firstIndex(ids[6], 'f');
        if (events.firstIndex(ids[6], 'p') >= 0) seventhFirst = std::min(seventhFirst, events.firstIndex(ids[6], 'p'));
        EXPECT_GT(seventhFirst, firstFinishOfSix) << c.name;
        EXPECT_GE(static_cast<size_t>(firstFinishOfSix), before) << c.name;
    }
}

TEST_F(TransferManagerTest, AWaitingDuplicateAtPositionZeroSwapsWithTheHeadAndNeverCallsBack) {
    std::vector<TransferID> crawling;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "c" + std::to_string(i) + ".bin";
        crawling.push_back(start(serve("crawl", name, randomBytes(1 << 20, 20 + i)), out.file(name)));
    }
    const TransferID a = start(serve("plain", "a.bin", "aaaa"), out.file("a.bin"));
    const std::string bUrl = serve("plain", "b.bin", "bbbb");
    const TransferID b = start(bUrl, out.file("b.bin"));
    const TransferID twin = start(bUrl, out.file("b.bin"), false, 0);
    std::list<uint32_t> waiting;
    auto& transfer = *halvo::test::facadeKinds().download;
    ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [&] { waiting = transfer.pendingIds(); }));
    EXPECT_EQ(waiting, (std::list<uint32_t>{b, a}));

    for (const TransferID id : crawling) TransferManager::instance().cancel(kbusiness::transfer::kHttpDownloadKind, id);
    ASSERT_TRUE(events.waitFinish(a));
    ASSERT_TRUE(events.waitFinish(b));
    EXPECT_EQ(events.of(b, 'f')[0].code, 0);
    EXPECT_EQ(halvo::test::readWhole(out.file("b.bin")), "bbbb");
    ASSERT_TRUE(halvo::test::waitIdle(transfer));
    EXPECT_TRUE(events.of(twin, 'f').empty());
    EXPECT_TRUE(events.of(twin, 'p').empty());
}

// Downloads cancelled before their answer has come (or while it comes)
// still end: each requester hears one finish, and the kind gets its six
// places back long before any read time-out would free them.
TEST_F(TransferManagerTest, DownloadsCancelledAsTheyStartFinishAndFreeTheirPlaces) {
    auto& manager = TransferManager::instance();
    auto& transfer = *halvo::test::facadeKinds().download;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TransferID> cancelled;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "x" + std::to_string(round) + "-" + std::to_string(i) + ".bin";
            cancelled.push_back(start(serve("crawl", name, randomBytes(1 << 20, 40 + i)), out.file(name)));
            manager.cancel(kbusiness::transfer::kHttpDownloadKind, cancelled.back());
        }
        for (const TransferID id : cancelled) {
            ASSERT_TRUE(events.waitFinish(id)) << "id " << id << " never finished";
            EXPECT_EQ(events.of(id, 'f').size(), 1u) << "id " << id;
        }
        ASSERT_TRUE(halvo::test::waitIdle(transfer));
    }
    // All six places are free again: a seventh download runs at once.
    const TransferID after = start(serve("plain", "after.bin", "after"), out.file("after.bin"));
    ASSERT_TRUE(events.waitFinish(after));
    EXPECT_EQ(events.of(after, 'f')[0].code, 0);
    EXPECT_TRUE(namesIn(out.path()) == std::vector<std::string>{"after.bin"});
}

TEST_F(TransferManagerTest, OverwriteDecidesWhetherAnExistingTargetIsFetchedAgain) {
    const std::string oldBytes = "the old file";
    const std::string newBytes = randomBytes(kSlowBytes, 30);
    struct Case {
        const char* name;
        bool overwrite;
        std::string expected;
        size_t requests;
    } cases[] = {
        {"kept", false, oldBytes, 0},
        {"replaced", true, newBytes, 1},
    };
    for (const Case& c : cases) {
        halvo::test::TempDir folder;
        const std::string target = folder.file("target.bin");
        writeFile(target, oldBytes);
        const std::string uri = std::string("/slow/") + c.name + ".bin";
        const std::string url = serve("slow", std::string(c.name) + ".bin", newBytes);
        // What stood at the target while the download ran.
        std::vector<std::string> seen;
        HttpDownloadParams params;
        params.url = url;
        params.savePath = target;
        params.overwrite = c.overwrite;
        params.onProgress = [&seen, target](uint32_t, const kbusiness::transfer::TransferDataParams&) {
            seen.push_back(halvo::test::readWhole(target));
        };
        params.onFinish = events.finish();
        const TransferID id = StartHttpDownload(params);
        ASSERT_TRUE(events.waitFinish(id)) << c.name;
        ASSERT_EQ(events.of(id, 'f').size(), 1u) << c.name;
        EXPECT_EQ(events.of(id, 'f')[0].code, 0) << c.name;
        EXPECT_EQ(events.of(id, 'f')[0].path, target) << c.name;
        EXPECT_EQ(halvo::test::readWhole(target), c.expected) << c.name;
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"target.bin"}) << c.name;
        for (const std::string& during : seen) EXPECT_EQ(during, oldBytes) << c.name;
        if (c.overwrite) { EXPECT_FALSE(seen.empty()) << c.name; }
        EXPECT_EQ(requestsFor(uri), c.requests) << c.name;
    }
}

// Two requesters of one download that both overwrite share one stage, and
// so one move onto the target: each hears the success that move made.
TEST_F(TransferManagerTest, JoinedRequestersThatOverwriteBothHearTheReplacement) {
    const std::string newBytes = randomBytes(kSlowBytes, 31);
    halvo::test::TempDir folder;
    const std::string target = folder.file("target.bin");
    writeFile(target, "the old file");
    const std::string url = serve("slow", "joined.bin", newBytes);
    const TransferID a = start(url, target, true);
    const TransferID b = start(url, target, true);
    ASSERT_TRUE(events.waitFinishes(2));
    for (const TransferID id : {a, b}) {
        const auto finishes = events.of(id, 'f');
        ASSERT_EQ(finishes.size(), 1u) << "id " << id;
        EXPECT_EQ(finishes[0].code, 0) << "id " << id;
        EXPECT_EQ(finishes[0].realCode, 0) << "id " << id;
        EXPECT_EQ(finishes[0].path, target) << "id " << id;
    }
    EXPECT_EQ(halvo::test::readWhole(target), newBytes);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"target.bin"});
    EXPECT_EQ(requestsFor("/slow/joined.bin"), 1u);
}

TEST_F(TransferManagerTest, AnUnregisteredKindNeverCallsBackAndAnEmptyKindIsTheHttpDownloadKind) {
    const std::string url = serve("plain", "k.bin", "kind");
    const TransferID lost = start(url, out.file("lost.bin"), false, -1, "transfer.nobodyRegisteredThis");
    const TransferID plain = start(url, out.file("k.bin"), false, -1, "");
    ASSERT_TRUE(events.waitFinishes(1));
    EXPECT_EQ(events.of(plain, 'f').size(), 1u);
    EXPECT_EQ(events.of(plain, 'f')[0].code, 0);
    // Whatever the engine had for the lost submission ran before this probe.
    ASSERT_TRUE(halvo::test::onEngine(TransferManager::instance().engine(), [] {}));
    EXPECT_TRUE(events.of(lost, 'f').empty());
    EXPECT_TRUE(events.of(lost, 'p').empty());
    EXPECT_TRUE(TransferManager::instance().cancel("transfer.nobodyRegisteredThis", lost));
}

TEST(DownloadErrorTexts, EveryCodeOfCategory6006ReadsItsText) {
    TransferManager::instance();
    struct Row {
        int32_t code;
        const char* text;
    } rows[] = {
        {-600601, "操作失败"},   {-600604, "本地存储空间不足"}, {-600605, "设备离线"},
        {-600607, "设备存储错误"}, {-600608, "录像不存在"},     {-600609, "网络错误"},
        {-600612, "密码认证失败"}, {-600699, "未知错误：-600699"}, {-600616, "未知错误：-600616"},
    };
    for (const Row& row : rows) {
        const knet::gateway::Error error(row.code);
        EXPECT_EQ(error.category, kbusiness::transfer::kDownloadErrorCategory) << row.code;
        EXPECT_EQ(knet::utils::errorText(error), row.text) << row.code;
    }
    EXPECT_EQ(kbusiness::transfer::downloadErrorTable().size(), 7u);
}

}  // namespace
