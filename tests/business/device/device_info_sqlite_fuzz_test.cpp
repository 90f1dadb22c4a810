// Random-mutation run over the capability cells of the device store: cell
// texts written from records, with bytes flipped, cut and repeated and with
// values of every kind put under the cells' own keys, go through both apply
// operations into a device and a channel. Nothing may throw or crash (the
// sanitizer builds run it too), and every record stored writes back as a
// cell that reads cleanly.
//
// HALVO_FUZZ_SECONDS sets the time budget (10 by default); the run also
// stops after a fixed number of inputs. The seed is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "business/device/alarm_audio_type_capability.h"
#include "business/device/channel_info.h"
#include "business/device/device_info.h"
#include "business/device/device_info_sqlite.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/fish_eye_capability.h"
#include "business/device/image_capability.h"
#include "business/device/ipc_audio_capability.h"
#include "business/device/motor_capability.h"
#include "business/device/ptz_capability.h"
#include "business/device/smart_detection_capability.h"
#include "business/device/speed_scale.h"
#include "tests/business/device/json/reply_mutator.h"
#include "tests/support/fixed_seed.h"

namespace {

using namespace kbusiness::device;
namespace json = kbusiness::device::json;

template <class T>
void addNames(std::vector<std::string>& names) {
    json::applyFields([&](const auto&... f) { (names.emplace_back(f.name), ...); }, json::RecordFields<T>::fields);
}

// A stored record writes a cell that reads back without passing anything over.
template <class T>
void expectWritesCleanly(const std::shared_ptr<T>& record, const std::string& input) {
    if (!record) return;
    const std::string text = cellText(record);
    T back;
    CellReadNote note;
    if (!readCapabilityCell(text, back, &note) || note.unreadable || note.dropped.count)
        ADD_FAILURE() << "a stored record wrote an unclean cell " << text << " from " << input;
}

TEST(DeviceCapabilityCellsFuzz, MutatedCellsNeverEscape) {
    const uint32_t seed = halvo::test::testSeed();
    std::printf("capability cell fuzz seed %u\n", seed);
    std::mt19937 rng(seed);
    const char* env = std::getenv("HALVO_FUZZ_SECONDS");
    const double budget = env ? std::atof(env) : 10.0;
    constexpr long kMaxInputs = 100000;
    const auto start = std::chrono::steady_clock::now();

    PTZCapability ptz;
    ptz.piParkSupportList[3] = 1;
    ptz.pfPositionPanRange = {-180.0f, 180.0f};
    FishEyeCapability fish;
    fish.topDisplayMode = {0, 1};
    fish.radius = 0.1f;
    IPCAudioCapability audio;
    audio.micEncodeTypes = {"g711a", "aac"};
    audio.nvrAudioCapabilityValue = -1;
    DeviceModuleSpec spec;
    spec.supportEvents = {{1, true}, {4, false}};
    spec.exStreams = {{"sub", 2}};
    spec.vstrP2PSupportVersion = {"2.0"};
    AlarmAudioTypeCapability alarm;
    alarm.alarmAudioTypes = {1, 2, 3};
    const std::vector<std::string> seeds = {
        cellText(spec),
        cellText(MotorCapability()),
        cellText(audio),
        cellText(ptz),
        cellText(ImageCapability()),
        cellText(fish),
        cellText(SmartDetectionCapability()),
        cellText(std::vector<SpeedScale>{{1, 2}, {4, 1}}),
        cellText(alarm),
    };
    replyfuzz::Vocabulary words;
    words.splices = seeds;
    addNames<DeviceModuleSpec>(words.names);
    addNames<PTZCapability>(words.names);
    addNames<IPCAudioCapability>(words.names);
    addNames<FishEyeCapability>(words.names);
    addNames<SpeedScale>(words.names);
    addNames<AlarmAudioTypeCapability>(words.names);
    words.numbered = "support";

    long inputs = 0;
    long escaped = 0;
    while (inputs < kMaxInputs) {
        if ((inputs & 63) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > budget)
            break;
        // One mutated text in every cell of a device row and a channel row.
        std::vector<std::string> texts;
        for (const std::string& s : seeds) {
            std::string text = rng() % 2 ? replyfuzz::mutateStructure(rng, s, words) : s;
            if (rng() % 2) text = replyfuzz::mutate(rng, text, words);
            texts.push_back(std::move(text));
        }
        ++inputs;
        const std::string all = [&] {
            std::string joined;
            for (const auto& t : texts) joined += t + "\n";
            return joined;
        }();
        try {
            DeviceCapabilityCells cells;
            cells.moduleSpec = texts[0];
            cells.motorCap = texts[1];
            cells.audioCap = texts[2];
            cells.ptzCap = texts[3];
            cells.imageCap = texts[4];
            cells.fishEyeCap = texts[5];
            cells.smartDetCap = texts[6];
            cells.scaleCap = texts[7];
            cells.audioAlarmCap = texts[8];
            auto device = std::make_shared<DeviceInfo>("fuzz");
            DeviceInfoSQLite::applyDeviceCapabilityCells(device, cells);
            DeviceCapabilityCache& cache = device->getCapabilityCache();
            expectWritesCleanly(device->getModuleSpecSlot(-1).copyShared(), all);
            expectWritesCleanly(cache.ptzCapability.load(), all);
            expectWritesCleanly(cache.audioCapability.load(), all);
            expectWritesCleanly(cache.fishEyeCapability.copyShared(), all);
            expectWritesCleanly(cache.speedScales.load(), all);
            expectWritesCleanly(cache.alarmAudioTypeCapability.load(), all);

            ChannelInfoRow row;
            row.channelId = 1;
            row.moduleSpec = texts[0];
            row.motorCap = texts[1];
            row.ptzCap = texts[3];
            row.imageCap = texts[4];
            row.fishEyeCap = texts[5];
            row.smartDetCap = texts[6];
            row.audioAlarmCap = texts[8];
            auto channel = std::make_shared<ChannelInfo>();
            DeviceInfoSQLite::applyChannelCapabilityCells(channel, row);
            expectWritesCleanly(channel->getModuleSpecSlot().copyShared(), all);
            expectWritesCleanly(channel->getFishEyeCapability(), all);
            expectWritesCleanly(channel->records().ptzCapability.load(), all);
        } catch (...) {
            ++escaped;
            ADD_FAILURE() << "an exception escaped for: " << all;
        }
    }
    std::printf("capability cell fuzz: %ld inputs\n", inputs);
    EXPECT_EQ(escaped, 0);
    EXPECT_GT(inputs, 0);
}

}  // namespace
