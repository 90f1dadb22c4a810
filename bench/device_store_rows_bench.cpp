// The rows of deviceInfo.db for 1,000 devices (16 recorders of 64 channels
// among them, every cell filled): saveDevices, readAllDevices and the
// channel reads of every recorder, against the same statements prepared
// once and run with the bare SQLite API (bind, step, one transaction) on the
// same keyed file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "business/device/alarm_audio_type_capability.h"
#include "business/device/device_info_sqlite.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/motor_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/speed_scale.h"
#include "util/log/log.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using namespace kbusiness::device;

// Compares the row-level reads and writes of DeviceInfoSQLite with hand-written SQLite calls on
// one shared database file. records() builds the rows in memory once, store() opens the file and
// fills it from them, and Raw opens a second connection with five prepared statements. The
// benchmarks come in pairs that do the same work through one side and then the other. Setup has an
// order: the raw statements can only be prepared once the store has been filled, and main() does
// all of it before any timing.
constexpr int kDevices = 1000;
constexpr int kRecorders = 16;
constexpr int kChannels = 64;
const std::string kRawKey(32, '\x4d');

const std::string& folder() {
    static std::string dir = [] {
        char pattern[] = "/tmp/halvo-store-rows-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

std::string idOf(int i) { return (i < kRecorders ? "nvr-" : "ipc-") + std::to_string(i); }

// Every cell holds the text of a record, so the rows are as long as real ones.
const std::vector<std::shared_ptr<DeviceSaveRecord>>& records() {
    // Built once and kept for the whole run. Both sides save these same objects, and the raw side
    // binds pointers into their strings, so the records must not change or go away while a
    // statement uses them.
    static const auto all = [] {
        DeviceModuleSpec spec;
        spec.vstrP2PSupportVersion = {"1.0", "2.0"};
        spec.supportEvents = {{1, true}, {2, false}};
        // The capability texts are serialised once here and copied into each record, so the timed
        // saves handle finished text only.
        const std::string specText = cellText(spec);
        const std::string motor = cellText(MotorCapability());
        const std::string audio = cellText(IPCAudioCapability());
        const std::string ptz = cellText(PTZCapability());
        const std::string image = cellText(ImageCapability());
        const std::string fish = cellText(FishEyeCapability());
        const std::string smart = cellText(SmartDetectionCapability());
        const std::string scale = cellText(std::vector<SpeedScale>{{1, 2}, {1, 1}, {2, 1}});
        const std::string alarm = cellText(AlarmAudioTypeCapability());
        std::vector<std::shared_ptr<DeviceSaveRecord>> out;
        for (int i = 0; i < kDevices; ++i) {
            auto r = std::make_shared<DeviceSaveRecord>();
            r->deviceId = idOf(i);
            // For i = 0 this gives {"channelID":-1,"cloudDevID":"nvr-0","devInfo":{"alias":"device
            // 0"},"parentID":""}.
            r->row.basicInfo = "{\"channelID\":-1,\"cloudDevID\":\"" + r->deviceId +
                               "\",\"devInfo\":{\"alias\":\"device " + std::to_string(i) + "\"},\"parentID\":\"\"}";
            // The ten texts are matched to members by position. They are all strings, so a swapped
            // pair would still compile and put a text in the wrong column.
            r->row.capabilities = {specText, motor, audio, ptz, image, fish, smart, scale, alarm,
                                   "{\"harddiskCap\":{},\"systemCap\":{}}"};
            r->row.extraValue = "{\"ids\":[]}";
            // Only the first 16 devices get channels, which makes 16 * 64 = 1024 channel rows
            // beside the 1000 device rows.
            if (i < kRecorders) {
                for (int c = 0; c < kChannels; ++c) {
                    ChannelInfoRow ch;
                    ch.channelId = c;
                    ch.channelBaseInfo = "{\"index\":" + std::to_string(c) + ",\"name\":\"channel\"}";
                    ch.moduleSpec = specText;
                    ch.motorCap = motor;
                    ch.ptzCap = ptz;
                    ch.imageCap = image;
                    ch.fishEyeCap = fish;
                    ch.smartDetCap = smart;
                    ch.audioAlarmCap = alarm;
                    ch.extraValue = "{}";
                    r->channels.push_back(ch);
                }
            }
            out.push_back(r);
        }
        return out;
    }();
    return all;
}

DeviceInfoSQLite& store() {
    // The key is registered before open() because the path is the only link between the two. The
    // first save happens here, so the timed saves find their rows already present. A failure
    // aborts, since no benchmark has anything to work on without the filled file.
    static DeviceInfoSQLite* s = [] {
        kutil::sql::SQLiteEncrypted::setKey(DeviceInfoSQLite::databasePath(folder()), kRawKey);
        auto* st = new DeviceInfoSQLite;
        if (st->open(folder()) != 0 || !st->saveDevices(records())) std::abort();
        return st;
    }();
    return *s;
}

// The anchor: a connection of its own on the same file, statements prepared
// once, bound and reset per row.
struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    // Not to be confused with `channels` below: this one writes a single channel row, while
    // `channels` selects all the rows of one device.
    sqlite3_stmt* channel = nullptr;
    sqlite3_stmt* all = nullptr;
    sqlite3_stmt* channels = nullptr;
    Raw() {
        // Makes sure the file and its tables exist, because preparing a statement against a
        // missing table fails and would abort below.
        store();
        const std::string spec = kutil::sql::KeyRegistry::keySpec(kRawKey);
        if (sqlite3_open(DeviceInfoSQLite::databasePath(folder()).c_str(), &db) != SQLITE_OK) std::abort();
        // The key has to be set straight after opening, before anything reads the file. The first
        // prepare reads the schema, so a key that does not fit shows up there.
        sqlite3_key(db, spec.data(), static_cast<int>(spec.size()));
        const char* sql[] = {
            "INSERT OR IGNORE INTO DeviceInfoTable (DeviceID) VALUES (?1);",
            "UPDATE DeviceInfoTable SET BasicInfo = ?2, ModuleSpec = ?3, MotorCap = ?4, AudioCap = ?5, PTZCap = ?6, "
            "ImageCap = ?7, FishEyeCap = ?8, SmartDetCap = ?9, ScaleCap = ?10, AudioAlarmCap = ?11, "
            "ExtraCapability = ?12, ExtraValue = ?13 WHERE DeviceID = ?1;",
            "INSERT OR REPLACE INTO ChannelInfoTable (DeviceID, ChannelID, ChannelBaseInfo, ModuleSpec, MotorCap, "
            "PTZCap, ImageCap, FishEyeCap, SmartDetCap, AudioAlarmCap, ExtraValue) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);",
            "SELECT * FROM DeviceInfoTable;",
            "SELECT * FROM ChannelInfoTable WHERE DeviceID = ?1;",
        };
        // Runs parallel to sql[]: entry i receives the statement compiled from text i, so both
        // lists must be reordered or extended together, along with the loop bound of 5.
        sqlite3_stmt** out[] = {&insert, &update, &channel, &all, &channels};
        for (int i = 0; i < 5; ++i)
            if (sqlite3_prepare_v2(db, sql[i], -1, out[i], nullptr) != SQLITE_OK) std::abort();
    }
    static void text(sqlite3_stmt* s, int i, const std::string& t) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The string must
        // therefore outlive the steps that use it, and a reset does not drop the binding, so each
        // parameter is bound anew before the next run.
        sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    }
    static void done(sqlite3_stmt* s) {
        // For statements that return no rows, so a single step must finish them. The reset is
        // needed before the next bind, which SQLite refuses on a statement that is still active.
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_reset(s);
    }
    void save() {
        // One transaction covers all the devices, so the pass pays for one commit rather than one
        // for each statement. IMMEDIATE takes the write lock at once instead of at the first
        // write.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto& r : records()) {
            text(insert, 1, r->deviceId);
            // Creates the row when the id is new and does nothing when it exists. Either way the
            // update that follows finds exactly one row to fill.
            done(insert);
            const DeviceCapabilityCells& c = r->row.capabilities;
            const std::string* cells[] = {&r->row.basicInfo, &c.moduleSpec,  &c.motorCap,    &c.audioCap,
                                          &c.ptzCap,         &c.imageCap,    &c.fishEyeCap,  &c.smartDetCap,
                                          &c.scaleCap,       &c.audioAlarmCap, &c.extraCapability, &r->row.extraValue};
            text(update, 1, r->deviceId);
            // Parameter ?1 is the device id, so cells[0] goes to ?2 and cells[11] to ?13. The
            // order of cells must follow the SET list of the statement.
            for (int i = 0; i < 12; ++i) text(update, i + 2, *cells[i]);
            done(update);
            for (const ChannelInfoRow& ch : r->channels) {
                text(channel, 1, r->deviceId);
                sqlite3_bind_int(channel, 2, ch.channelId);
                const std::string* v[] = {&ch.channelBaseInfo, &ch.moduleSpec, &ch.motorCap,
                                          &ch.ptzCap,          &ch.imageCap,   &ch.fishEyeCap,
                                          &ch.smartDetCap,     &ch.audioAlarmCap, &ch.extraValue};
                // ?1 and ?2 hold the device id and channel number, so v[0] goes to ?3 and v[8] to
                // ?11.
                for (int i = 0; i < 9; ++i) text(channel, i + 3, *v[i]);
                done(channel);
            }
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    static std::string column(sqlite3_stmt* s, int i) {
        // The text is fetched before its length, so that the byte count refers to the UTF-8 form.
        // SQLite's pointer lasts only until the next step or reset, hence the copy. A NULL cell
        // becomes an empty string.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }
    size_t readAll(std::vector<DeviceInfoRow>& rows) {
        while (sqlite3_step(all) == SQLITE_ROW) {
            rows.emplace_back();
            DeviceInfoRow& r = rows.back();
            DeviceCapabilityCells& c = r.capabilities;
            std::string* cells[] = {&r.basicInfo, &c.moduleSpec, &c.motorCap,    &c.audioCap,
                                    &c.ptzCap,    &c.imageCap,   &c.fishEyeCap,  &c.smartDetCap,
                                    &c.scaleCap,  &c.audioAlarmCap, &c.extraCapability, &r.extraValue};
            // Column 0 is the device id, which is not stored in the row, so cells[0] reads column
            // 1 and cells[11] column 12. With SELECT * this depends on the column order of the
            // table.
            for (int i = 0; i < 12; ++i) *cells[i] = column(all, i + 1);
        }
        sqlite3_reset(all);
        return rows.size();
    }
    size_t readChannels(const std::string& id, std::vector<ChannelInfoRow>& rows) {
        text(channels, 1, id);
        while (sqlite3_step(channels) == SQLITE_ROW) {
            ChannelInfoRow r;
            r.channelId = sqlite3_column_int(channels, 1);
            std::string* v[] = {&r.channelBaseInfo, &r.moduleSpec, &r.motorCap,    &r.ptzCap,    &r.imageCap,
                                &r.fishEyeCap,      &r.smartDetCap, &r.audioAlarmCap, &r.extraValue};
            for (int i = 0; i < 9; ++i) *v[i] = column(channels, i + 2);
            // Rows with a negative channel number are dropped and do not count towards the
            // returned size.
            if (r.channelId >= 0) rows.push_back(std::move(r));
        }
        // Ends the read, so that this connection does not hold a lock against the store's writes,
        // and readies the statement for the next id.
        sqlite3_reset(channels);
        return rows.size();
    }
};

Raw& raw() {
    // Allocated once and kept until the process ends. Opening and preparing therefore happen a
    // single time, on the first call.
    static Raw* r = new Raw;
    return *r;
}

void BM_SaveDevices(benchmark::State& state) {
    for (auto _ : state)
        if (!store().saveDevices(records())) state.SkipWithError("save failed");
}

void BM_RawSave(benchmark::State& state) {
    for (auto _ : state) raw().save();
}

void BM_ReadAllDevices(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh vector for each pass, so growing it is part of the time here as it is in the raw
        // counterpart.
        std::vector<DeviceInfoRow> rows;
        if (!store().readAllDevices(rows) || rows.size() != kDevices) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_RawReadAll(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<DeviceInfoRow> rows;
        // readAll() appends and returns the vector's total size, so the count is right only
        // because the vector starts empty.
        if (raw().readAll(rows) != kDevices) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_ReadChannels(benchmark::State& state) {
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kRecorders; ++i) {
            std::vector<ChannelInfoRow> rows;
            if (!store().readChannels(idOf(i), rows)) state.SkipWithError("read failed");
            n += rows.size();
        }
        // 16 recorders with 64 channels each must give 1024 rows; fewer would make the time
        // meaningless.
        if (n != static_cast<size_t>(kRecorders * kChannels)) state.SkipWithError("channels missing");
    }
}

void BM_RawReadChannels(benchmark::State& state) {
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kRecorders; ++i) {
            // One vector for each recorder: readChannels() returns the total size, so a shared one
            // would count the earlier recorders again (64, then 128, and so on).
            std::vector<ChannelInfoRow> rows;
            n += raw().readChannels(idOf(i), rows);
        }
        if (n != static_cast<size_t>(kRecorders * kChannels)) state.SkipWithError("channels missing");
    }
}

HALVO_ONE_PASS_BENCH(BM_SaveDevices);
HALVO_ONE_PASS_BENCH(BM_RawSave);
BENCHMARK(BM_ReadAllDevices)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_RawReadAll)->Unit(benchmark::kMillisecond)->Apply([](auto* b) { halvo::bench::repeatForFastest(b, 5); });
BENCHMARK(BM_ReadChannels)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});
BENCHMARK(BM_RawReadChannels)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Warning);
    // Both are built here, so the first save, the opening and the preparing stay out of the timed
    // loops.
    store();
    raw();
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    sqlite3_close(raw().db);
    store().close();
    std::remove(DeviceInfoSQLite::databasePath(folder()).c_str());
    ::rmdir(folder().c_str());
    if (!ran) return 1;
    // The exit code is 0 only when the result equals 3, the number of pairs listed. Adding a pair
    // means changing that number as well.
    return halvo::bench::printRatios(reporter, {{"saveDevices", "BM_SaveDevices", "BM_RawSave"},
                                                {"readAllDevices", "BM_ReadAllDevices", "BM_RawReadAll"},
                                                {"readChannels", "BM_ReadChannels", "BM_RawReadChannels"}}) == 3
               ? 0
               : 1;
}
