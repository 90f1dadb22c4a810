// One message.db shared by the threads that use it: pushed messages and
// synchronised pages stored while the pages search, count and mark read.
// Nothing is lost or stored twice, a search's count agrees with its page,
// and every read mark lands.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "business/halvo/message_database.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::message::AlertMessage;
using kbusiness::HalvoBusiness::message::MessageDatabase;
using kbusiness::HalvoBusiness::message::MessageFilter;

TEST(MessageDatabaseThreads, StoresSearchesAndMarksInterleaveCleanly) {
    halvo::test::TempDir dir;
    kutil::sql::SQLiteEncrypted::setKey(dir.file(MessageDatabase::kFileName), halvo::test::makeDatabaseKey(9));
    MessageDatabase db;
    ASSERT_EQ(db.open(dir.path()), 0);

    constexpr int kWriters = 3;
    constexpr int kBatches = 40;
    constexpr int kBatchRows = 25;
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<AlertMessage> rows;
                for (int i = 0; i < kBatchRows; ++i) {
                    AlertMessage m;
                    // Writers overlap by half their ids: a LogID is stored once.
                    m.logId = int64_t(b) * kBatchRows + i + int64_t(w % 2) * kBatchRows / 2 + 1;
                    m.logTime = m.logId;
                    m.projectId = "p1";
                    m.deviceId = "d" + std::to_string(m.logId % 4);
                    rows.push_back(m);
                }
                if (db.insertMessages(rows) != 0) ++failures;
            }
            --writersLeft;
        });
    }
    threads.emplace_back([&] {
        // Marks ids in pairs, over and over while the rows are stored: a
        // pair marked before both of its rows were there is marked again.
        int64_t next = 1;
        while (writersLeft > 0) {
            if (db.setReadMarkByLogIds({next, next + 1}, 1) != 0) ++failures;
            next = next >= 199 ? 1 : next + 2;
        }
        // One whole pass once every row is stored: a slow marker that last
        // passed a pair before its second row came still marks both.
        for (int64_t id = 1; id < 200; id += 2) {
            if (db.setReadMarkByLogIds({id, id + 1}, 1) != 0) ++failures;
        }
    });
    threads.emplace_back([&] {
        while (writersLeft > 0) {
            MessageFilter f;
            f.limit = 0;
            std::vector<AlertMessage> rows;
            int64_t count = -1;
            if (db.queryMessages("p1", {}, f, rows, count) != 0) ++failures;
            if (count != int64_t(rows.size())) ++failures;
            (void)db.getUnreadCount("p1", "d1");
            (void)db.getTotalUnreadCount("");
            AlertMessage latest;
            (void)db.getLatestMessage("p1", "", latest);
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    const int64_t expected = int64_t(kBatches) * kBatchRows + kBatchRows / 2;
    std::vector<AlertMessage> rows;
    int64_t count = 0;
    MessageFilter f;
    f.ascending = true;
    ASSERT_EQ(db.queryMessages("p1", {}, f, rows, count), 0);
    EXPECT_EQ(count, expected);
    ASSERT_EQ(int64_t(rows.size()), expected);
    for (int64_t i = 0; i < expected; ++i) ASSERT_EQ(rows[size_t(i)].logId, i + 1);
    // Every marked row is read, none past them.
    for (int64_t i = 0; i < expected; ++i) EXPECT_EQ(rows[size_t(i)].readMark, i < 200) << "log id " << i + 1;
}

}  // namespace
