// Applying recorders' whole-capability replies as the capability loading
// does (parseNormalisedReply into a fresh reply record, then the dispatcher's
// eighteen appliers storing into a DeviceInfo), 1,000 replies, against jq
// pulling the same eighteen sections out of the same replies in one file.
// A second pair weighs one reply read and applied against the JSON
// library's bare parse of its text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/json_parse_anchor.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "bench/support/reply_lines_file.h"
#include "business/device/basic_info_dev_comm.h"
#include "business/device/capability_replies.h"
#include "business/device/channel_context.h"
#include "business/device/device_response.h"
#include "business/device/json/normalised_reply.h"

namespace {

namespace device = kbusiness::device;

constexpr int kReplies = 1000;

// A recorder's whole-capability reply: every section the dispatcher applies.
// `seed` varies the numbers so that no two replies are the same text.
std::string makeReply(int seed) {
    const std::string n = std::to_string(seed % 97);
    return R"({"error_code":0,
 "motor":{"capability":{"x_coord_min":"-180","x_coord_max":")" + n + R"(","y_coord_min":"-20","y_coord_max":"90","x_max_speed":"9","y_max_speed":"5","simultaneous":"1","preset":"enabled","calibrate":"disabled","scan_tour":"enabled","multipoint_tour":"1","panorama":"enabled","picture_number":"8","overlap_width_percent":"12.5","panorama_x_coord_start":"-170","panorama_x_coord_end":"170","distortion_correction_k1":"-0.25","distortion_correction_k2":"0.125"}},
 "image_capability":{"supplement_lamp":{"supplement_lamp_type":["infrared_lamp","white_lamp"],"night_vision_mode_range":["auto","md_night_vision"],"full_color_people_support":"1"},"smart_white_lamp":{"smart_white_lamp_supported":"1","smartwtl_digital_level_supported":"2"},"image_scene_mode":{"scene_para_independent":"1","image_scene_mode_range":["common","shed"],"common_scene_range":["day"]},"focus":{"focus_supported":"1"},"stitch":{"dual_stitching":"0"}},
 "image":{"switch":{"switch_mode":"auto","rotate_type":"0","flip_type":"off","schedule_start_time":"420","schedule_end_time":"1140","night_vision_mode":"inf_night_vision","wtl_intensity_level":")" + n + R"(","clear_licence_plate_mode":"on"}},
 "wlan":{"default_ap":{"ssid":"Gate AP","status":"1"}},
 "audio_capability":{"device_speaker":{"sampling_rate":["8","16","32","44.1","48","96","192"],"decode_type":["G711A"],"volume":"1","mute":"0","output_device_type":"1","output_device_list":["speaker"]},"device_microphone":{"sampling_rate":["8","16"],"encode_type":["G711A","AAC"],"volume":"1","mute":"1","vad":"1","input_device_type":"0","noise_cancelling":"1","aec":"1","input_device_support_auto":"1"},"quick_audio_play":{"usrdefine_capability":"10","sysaudio_location":"1"},"capability":{"capability_value":"6"}},
 "ptz":{"capability":{"position_pan_range":["0","360"],"position_tilt_range":["-10","90"],"position_zoom_range":["1","30"],"speed_pan_max":"100.5","speed_tilt_max":"60","speed_zoom_max":"7","home_position_mode":"2","absolute_move_supported":"1","relative_move_supported":"1","continuous_move_supported":"1","preset_supported":"1","preset_number_max":")" + n + R"(","tour_supported":"1","tour_spots_number_max":"32","tour_stay_time_range":["5","600"],"park_supported":"1","park_support_mode_list":["preset","disable","spin"],"park_time_range":["10","3600"],"plan_supported":"1","plan_support_type_list":["1","2","3"],"plan_number_of_oneday_max":"4","extend_zoom_method":["direct","smooth"]}},
 "smart_detection":{"capability":{"intrusion_detection":"1","people_detection":"1","linecrossing_detection":"1","car_detection_capability":"1","fallingobject_detection":"1","cry_detection":"1"}},
 "cet":{"media_encrypt":{"enabled":"on"}},
 "fish_eye":{"capability":{"set_mode":["top"],"top_display_mode":["360D","spin","cylinder"],"wall_display_mode":["longitude"],"center_calibration":"0","circle_center_x":"5012.5","circle_center_y":"4987.5","radius":"4700.25","osd_in_video":"1","video_type":"circle"}},
 "ai_enhance_capability":{"traditional_enhance":{"people_enhance_ver":"2","vehicle_enhance_ver":"3","non_vehicle_enhance_ver":"1"}},
 "playback":{"scale_capability":[{"scale_1":{"value":"1/2"}},{"scale_2":{"value":"2%2F1"}},{"scale_3":{"value":"4"}},{"scale_4":{"value":"8"}}]},
 "low_power_capability":{"capability":{"wakeup_supported":"1","wakeup_time":"30","autoswitch_type":["time"],"lan_wakeup_unsupported":"1"}},
 "detection_capability":{"capability":{"box_display_capability":"1","raw_box_data_capability":"1"}},
 "solar_controller_capability":{"capability":{"battery_display_num":"2","load_independent_control_num":"1","senser_added":["light","env_ntc"]}},
 "battery_capability":{"capability":{"battery_num":"2","battery_type":"li-ion","charge_supported":"1","low_percent_range":["20","30"],"low_to_normal_percent":"35","battery_manage_entry_unsupported":"0"}},
 "lte_capability":{"capability":{"nat_support":"1","roaming_support":"0","plugin_upgrade_support":"1"}},
 "korrin_capability":{"capability":{"ai_firmware_upgrade":true}},
 "alarm_audio_type_capability":{"capability":{"alarm_type":["0","1","5"],"event_separate_audio_alarm_support":"1","usr_def_audio_alarm_support":"1","usr_def_audio_alarm_max_num":"4"}}})";
}

// The eighteen sections, as a user would pull them out with jq.
const char* const kJqFilter =
    "[.motor.capability, .image_capability, .image, .wlan.default_ap, .audio_capability, .ptz.capability,"
    " .smart_detection.capability, .cet.media_encrypt, .fish_eye.capability, .ai_enhance_capability,"
    " .playback.scale_capability, .low_power_capability.capability, .detection_capability.capability,"
    " .solar_controller_capability.capability, .battery_capability.capability, .lte_capability.capability,"
    " .korrin_capability.capability, .alarm_audio_type_capability.capability]";

halvo::bench::ReplyLines gLines;

std::shared_ptr<device::DeviceInfo> makeRecorder() {
    auto info = std::make_shared<device::DeviceInfo>("bench");
    info->setDeviceType(device::kKindRecorder);
    auto spec = std::make_shared<device::DeviceModuleSpec>();
    spec->maxChannelNum = 16;
    spec->audio = 0x3;
    spec->imageCapability = true;
    spec->imageList = 0x4 | 0x8;
    info->setMainModuleSpec(spec);
    info->initChannels();
    return info;
}

// Reads and applies one reply; false when it was not read.
bool readAndApply(const device::DeviceResponse& response, const std::shared_ptr<device::DeviceInfo>& info,
                  const device::BasicInfoDevComm& comm) {
    static const std::vector<std::string> tables{"scale_"};
    static const std::vector<std::string> sections{"capability"};
    device::CombinedCapabilityReply reply;
    if (device::parseNormalisedReply(reply, response, device::ChannelContext{}, tables, sections,
                                     device::json::FreshRecord{}) != 0)
        return false;
    comm.applyWholeCapability(reply, info, -1);
    return true;
}

void BM_ApplyWholeCapabilities(benchmark::State& state) {
    auto info = makeRecorder();
    const device::BasicInfoDevComm comm;
    for (auto _ : state) {
        for (const device::DeviceResponse& response : gLines.replies) {
            if (!readAndApply(response, info, comm)) {
                state.SkipWithError("a reply was not read");
                return;
            }
        }
    }
    if (!info->getPTZCapability(-1) || info->getSpeedScaleList()->size() != 4) state.SkipWithError("not applied");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLines.bytes));
}

void BM_JqSections(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"jq", "-c", kJqFilter, gLines.file})) {
            state.SkipWithError("jq failed (is it installed?)");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLines.bytes));
}

void BM_ApplyOneReply(benchmark::State& state) {
    auto info = makeRecorder();
    const device::BasicInfoDevComm comm;
    for (auto _ : state) {
        if (!readAndApply(gLines.replies.front(), info, comm)) {
            state.SkipWithError("the reply was not read");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLines.replies.front().body.size()));
}

void BM_ParseOneReply(benchmark::State& state) {
    halvo::bench::parseWithJsonLibrary<kbusiness::device::json::Json>(state, gLines.replies.front().body);
}

// jq runs as a child, so both sides of the first pair go by the wall clock.
HALVO_ONE_PASS_BENCH(BM_ApplyWholeCapabilities);
HALVO_ONE_PASS_BENCH(BM_JqSections);
BENCHMARK(BM_ApplyOneReply)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});
BENCHMARK(BM_ParseOneReply)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
    halvo::bench::repeatForFastest(b);
});

}  // namespace

int main(int argc, char** argv) {
    if (!gLines.write("capability-appliers-bench", kReplies, makeReply)) return 1;
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"applying 1,000 whole-capability replies", "BM_ApplyWholeCapabilities", "BM_JqSections"},
         {"one reply read and applied, against its bare parse", "BM_ApplyOneReply", "BM_ParseOneReply"}},
        [](double ours, double anchor) {
            std::printf("%d replies of %.1f KB; throughput %.1f times jq's\n", kReplies,
                        double(gLines.bytes) / kReplies / 1024.0, anchor / ours);
        });
}
