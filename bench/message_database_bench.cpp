// message.db as the message pages use it: 10,000 alarm messages stored in
// batches of 100, then 1,000 pages of 20 rows (count and page), through
// MessageDatabase, against the same statements prepared and stepped
// directly on a keyed SQLCipher handle. The ratio is ours / direct.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/ratio_main.h"
#include "business/device/json/dump.h"
#include "business/halvo/message_database.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::message::AlertMessage;
using kbusiness::HalvoBusiness::message::MessageDatabase;
using kbusiness::HalvoBusiness::message::MessageFilter;

// Each benchmark deletes its database, creates it again with the same key, stores the rows from
// messages() batch by batch and then browses them with the offsets from pageOffset(). Both count
// the rows they got back and report an error unless every page was full, so neither can win by
// reading less. The direct side repeats by hand the joining, JSON packing and unpacking of the
// record fields, which keeps the work comparable. Separate folders keep the two databases apart.
constexpr int kRows = 10000;
constexpr int kBatch = 100;
constexpr int kPages = 1000;
constexpr int kPageRows = 20;
const std::string kKey(32, '\x5c');

// The base directory is made once per process and shared by both names. A name other than "ours"
// yields the direct folder.
const std::string& folder(const char* name) {
    static std::string base = [] {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/halvo-message-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    static std::string ours = base + "/ours", direct = base + "/direct";
    ::mkdir(ours.c_str(), 0700);
    ::mkdir(direct.c_str(), 0700);
    return std::string(name) == "ours" ? ours : direct;
}

// The rollback journal has to go with the database, since SQLite could otherwise try to replay a
// stale one into the new file. Files that do not exist are ignored.
void removeFile(const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

const std::vector<AlertMessage>& messages() {
    static const std::vector<AlertMessage> rows = [] {
        std::vector<AlertMessage> v(kRows);
        for (int i = 0; i < kRows; ++i) {
            AlertMessage& m = v[size_t(i)];
            m.logId = 1000000 + i;
            // Times rise by 1000 per row, so ORDER BY LogTime has no ties and the page order is
            // fixed.
            m.logTime = 1700000000000LL + int64_t(i) * 1000;
            m.messageType = 1;
            m.messageSubType = 2 + i % 30;
            m.deviceType = i % 3;
            m.deviceId = "dev-" + std::to_string(i % 50);
            // All rows share one project, so the project filter matches all 10,000 and the count
            // has to go over the whole table.
            m.projectId = "project-1";
            m.enterpriseId = "enterprise-1";
            m.deviceName = "Camera " + std::to_string(i % 50) + " 门口";
            m.messageContent = "移动侦测报警 at gate " + std::to_string(i);
            m.baseUrl = "https://oss.example/alarm/" + std::to_string(i);
            m.names = {"pic.jpg", "clip.mp4"};
            // The direct benchmark reads resources[0] and resources[1] without a size check, so
            // each row needs at least two entries.
            m.resources = {"a.jpg", "b.jpg"};
            m.cloudStorageStatus = 1;
        }
        return v;
    }();
    return rows;
}

// Cycles through the first 50 pages: page 49 starts at offset 980 and page 50 at 0 again. With
// 10,000 rows stored, each of these pages is full.
int64_t pageOffset(int page) { return int64_t(page % 50) * kPageRows; }

void BM_MessageDatabase(benchmark::State& state) {
    const std::string dir = folder("ours");
    const std::string path = dir + "/" + MessageDatabase::kFileName;
    // The key is registered for the path before the first open; later passes recreate the file at
    // that same path.
    kutil::sql::SQLiteEncrypted::setKey(path, kKey);
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass starts without a file, and the deletion is kept out of the timing.
        removeFile(path);
        state.ResumeTiming();
        // Local to the pass, so opening and table setup are timed, and the object is gone before
        // the next pass deletes the file.
        MessageDatabase db;
        if (db.open(dir) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        const auto& all = messages();
        for (int b = 0; b < kRows / kBatch; ++b) {
            // Batch 3, for example, copies rows 300 to 399. The copy is part of the measured time.
            std::vector<AlertMessage> batch(all.begin() + b * kBatch, all.begin() + (b + 1) * kBatch);
            if (db.insertMessages(batch) != 0) state.SkipWithError("insert failed");
        }
        size_t seen = 0;
        for (int p = 0; p < kPages; ++p) {
            MessageFilter f;
            f.limit = kPageRows;
            f.offset = pageOffset(p);
            std::vector<AlertMessage> rows;
            int64_t count = 0;
            db.queryMessages("project-1", {}, f, rows, count);
            seen += rows.size();
        }
        // 1,000 pages of 20 rows must add up to 20,000.
        if (seen != size_t(kPages) * kPageRows) state.SkipWithError("short pages");
    }
    removeFile(path);
}

// The anchor: the statements MessageDatabase runs, on a bare handle keyed
// with the same raw key, rows read into the same record.
void BM_DirectSqlcipher(benchmark::State& state) {
    const std::string path = folder("direct") + "/message.db";
    const std::string keyPragma = "PRAGMA key = \"" + kutil::sql::KeyRegistry::keySpec(kKey) + "\";";
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(path);
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // SQLCipher needs the key before the first statement that touches the file's contents.
        sqlite3_exec(db, keyPragma.c_str(), nullptr, nullptr, nullptr);
        // Taking the table definition from the class keeps both schemas equal, and with them the
        // column order that SELECT * returns below.
        sqlite3_exec(db, MessageDatabase::kCreateTableSql, nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Prepared once and reused for all 10,000 rows, so the SQL is parsed a single time.
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO AlertMessage (LogID, LogTime, DeviceTime, MessageType, "
                           "MessageSubType, ReadMark, ScreenWarningMark, LinkageVideoMark, DeviceType, IconID, "
                           "DeviceID, ProjectID, EnterpriseID, DeviceName, MessageContent, Resources, ExtendedData)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        const auto& all = messages();
        for (int b = 0; b < kRows / kBatch; ++b) {
            // One transaction per batch means one commit for 100 rows; without it each insert
            // would commit on its own.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
                const AlertMessage& m = all[size_t(i)];
                // Gives "a.jpg,b.jpg", which the reading loop splits at the comma again.
                const std::string resources = m.resources[0] + "," + m.resources[1];
                // These three fields have no column of their own and travel together as JSON in
                // ExtendedData.
                nlohmann::json extra{{"baseUrl", m.baseUrl}, {"cloudStorageStatus", m.cloudStorageStatus},
                                     {"names", m.names}};
                const std::string extended = kbusiness::device::json::dumpCompact(extra);
                sqlite3_bind_int64(insert, 1, m.logId);
                sqlite3_bind_int64(insert, 2, m.logTime);
                sqlite3_bind_int64(insert, 3, m.deviceTime);
                sqlite3_bind_int(insert, 4, m.messageType);
                sqlite3_bind_int(insert, 5, m.messageSubType);
                sqlite3_bind_int(insert, 6, m.readMark);
                sqlite3_bind_int(insert, 7, m.screenWarningMark);
                sqlite3_bind_int(insert, 8, m.linkageVideoMark);
                sqlite3_bind_int(insert, 9, m.deviceType);
                sqlite3_bind_int(insert, 10, m.iconId);
                // The order must match columns 11 to 17 of the INSERT. SQLITE_STATIC makes SQLite
                // keep the pointers without copying, so resources and extended have to live until
                // the step is done.
                const std::string* texts[] = {&m.deviceId, &m.projectId, &m.enterpriseId, &m.deviceName,
                                              &m.messageContent, &resources, &extended};
                for (int t = 0; t < 7; ++t)
                    sqlite3_bind_text(insert, 11 + t, texts[t]->data(), int(texts[t]->size()), SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
                // A statement that has been stepped must be reset before new values can be bound
                // to it.
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(insert);
        sqlite3_stmt* count = nullptr;
        sqlite3_stmt* page = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(LogID) AS FilterCount FROM AlertMessage WHERE 1 AND ProjectID = ?", -1,
                           &count, nullptr);
        sqlite3_prepare_v2(db,
                           "SELECT * FROM AlertMessage WHERE 1 AND ProjectID = ? ORDER BY LogTime DESC LIMIT ? "
                           "OFFSET ?",
                           -1, &page, nullptr);
        size_t seen = 0;
        for (int p = 0; p < kPages; ++p) {
            sqlite3_bind_text(count, 1, "project-1", -1, SQLITE_STATIC);
            int64_t total = 0;
            while (sqlite3_step(count) == SQLITE_ROW) total = sqlite3_column_int64(count, 0);
            sqlite3_reset(count);
            // Nothing else uses the count, so this keeps the compiler from dropping it.
            benchmark::DoNotOptimize(total);
            sqlite3_bind_text(page, 1, "project-1", -1, SQLITE_STATIC);
            sqlite3_bind_int64(page, 2, kPageRows);
            sqlite3_bind_int64(page, 3, pageOffset(p));
            std::vector<AlertMessage> rows;
            // Columns are read by position, 0 to 16, in the order the table declares them; a
            // change to the schema has to be carried over to these numbers.
            while (sqlite3_step(page) == SQLITE_ROW) {
                AlertMessage m;
                m.logId = sqlite3_column_int64(page, 0);
                m.logTime = sqlite3_column_int64(page, 1);
                m.deviceTime = sqlite3_column_int64(page, 2);
                m.messageType = sqlite3_column_int(page, 3);
                m.messageSubType = sqlite3_column_int(page, 4);
                m.readMark = sqlite3_column_int(page, 5) == 1;
                m.screenWarningMark = sqlite3_column_int(page, 6) == 1;
                m.linkageVideoMark = sqlite3_column_int(page, 7) == 1;
                m.deviceType = sqlite3_column_int(page, 8);
                m.iconId = sqlite3_column_int(page, 9);
                // Turns a NULL column into an empty string. The byte count is asked for after the
                // text, so it is the length of the UTF-8 form.
                auto text = [&](int c) {
                    const auto* t = sqlite3_column_text(page, c);
                    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(page, c)))
                             : std::string();
                };
                m.deviceId = text(10);
                m.projectId = text(11);
                m.enterpriseId = text(12);
                m.deviceName = text(13);
                m.messageContent = text(14);
                const std::string resources = text(15);
                // For "a.jpg,b.jpg" the first comma is at 5, giving "a.jpg" and pos 6; no further
                // comma is found, so the rest, "b.jpg", is added and the loop ends. An empty
                // column adds no entries.
                for (size_t pos = 0; pos < resources.size();) {
                    const size_t comma = resources.find(',', pos);
                    m.resources.push_back(resources.substr(pos, comma == std::string::npos ? comma : comma - pos));
                    if (comma == std::string::npos) break;
                    pos = comma + 1;
                }
                // With exceptions turned off, malformed or empty text gives a discarded value,
                // which is not an object, and the three fields keep their defaults.
                const nlohmann::json extra = nlohmann::json::parse(text(16), nullptr, false);
                if (extra.is_object()) {
                    m.cloudStorageStatus = extra.value("cloudStorageStatus", 0);
                    m.baseUrl = extra.value("baseUrl", "");
                    m.names = extra.value("names", std::vector<std::string>());
                }
                rows.push_back(std::move(m));
            }
            sqlite3_reset(page);
            seen += rows.size();
        }
        // Both statements must be finalized first, as sqlite3_close refuses to close a handle that
        // still has some.
        sqlite3_finalize(count);
        sqlite3_finalize(page);
        sqlite3_close(db);
        if (seen != size_t(kPages) * kPageRows) state.SkipWithError("short pages");
    }
    removeFile(path);
}

// One run is a whole store-and-browse session of seconds: every page
// sorts the table, which has no index on LogTime.
BENCHMARK(BM_MessageDatabase)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});
BENCHMARK(BM_DirectSqlcipher)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 3);
});

}  // namespace

int main(int argc, char** argv) {
    // The two names have to match the registered benchmarks, since the ratio is looked up by them;
    // the first is ours and the second the anchor.
    return halvo::bench::runRatioMain(argc, argv, {{"message.db store and pages", "BM_MessageDatabase",
                                                    "BM_DirectSqlcipher"}},
                                      [](double ours, double direct) {
                                          std::printf("%d rows in batches of %d, %d pages of %d: "
                                                      "MessageDatabase %.1f ms, direct %.1f ms\n",
                                                      kRows, kBatch, kPages, kPageRows, ours, direct);
                                      });
}
