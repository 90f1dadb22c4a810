#!/usr/bin/python3
"""Writes the device-load scenarios of this folder: a camera, a 16-channel
and a 70-channel recorder, a multi-sensor camera and a battery camera, each
with the identity, module spec and capability sections that loading a
device asks for. Run it after changing this file; the JSON files it writes
are what the tests read.

    /usr/bin/python3 gen_load_scenarios.py
"""

import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = {"tokens": ["sim-token"], "require_token": False}


def basic_info(name, kind, model, mac, dev_id):
    return {"dev_name": name, "device_alias": name, "device_type": kind, "device_model": model,
            "sw_version": "1.3.0%20Build%20240101", "hw_version": "2.0", "mac": mac, "dev_id": dev_id,
            "device_name": name, "device_info": "SIM%20" + model, "barcode": "BC" + dev_id}


CAMERA_SPEC = {
    "app_version": "2.1.0", "motor": "1", "ptz": "1", "smart_detection": "1", "audio": ["speaker", "microphone"],
    "image_capability": "1", "image_list": ["supplement_lamp", "smart_white_lamp"], "playback_scale": "1",
    "personalized_audio_alarm": "1", "media_encrypt": "1", "system_capability": "1",
    "streaming_support_versions": ["1.0", "2.1"], "preview": ["local", "p2p"], "playback": ["local", "p2p"],
}

CAMERA_SECTIONS = {
    "motor": {"capability": {"x_coord_min": "-180", "x_coord_max": "180", "y_coord_min": "-10",
                             "y_coord_max": "90", "x_max_speed": "9", "preset": "enabled"}},
    "image_capability": {"smart_white_lamp": {"smart_white_lamp_supported": "1"},
                         "capability": {"stitch": "0", "area_compensation": "1",
                                        "advanced_image_scene_mode_support": "0"},
                         "area_compensation": {"custom_area_compensation": "1", "ae_weighting_table_resolution": "16*9"},
                         "supplement_lamp": {"supplement_lamp_type": ["ir", "white"]}},
    "image": {"switch": {"switch_mode": "auto", "wtl_intensity_level": "3"},
              "chn1_image_list": {"supplement_lamp": "1", "smart_white_lamp": "1"},
              "chn1_smart_white_lamp": {"smart_white_lamp_supported": "1"},
              "chn1_supplement_lamp": {"supplement_lamp_type": "ir"}},
    "audio_capability": {"device_microphone": {"sampling_rate": ["8000", "16000"], "mute": "1"},
                         "device_speaker": {"sampling_rate": ["8000"], "mute": "0"}},
    "ptz": {"capability": {"position_pan_range": ["0", "360"], "position_tilt_range": ["-10", "90"],
                           "preset_supported": "1"}},
    "smart_detection": {"capability": {"intrusion_detection": "1", "linecrossing_detection": "1",
                                       "people_detection": "1"}},
    "playback": {"scale_capability": [{"value": "1/2", "change_pts": "1"}, {"value": "1"},
                                      {"value": "2"}]},
    "alarm_audio_type_capability": {"capability": {"alarm_type": ["0", "1"], "usr_def_audio_alarm_support": "1"}},
    "cet": {"media_encrypt": {"enabled": "on"}, "rtsp": {"port": "554"}, "vhttpd": {"port": "8080"}},
    "system": {"basic": {"timing_mode": "ntp", "dev_name": "Front%20Door", "factory_default": "no"}},
    "system_capability": {"capability": {"activate_support": "1"}},
    "ai_capability": {"capability": {"ai_detection_supported_list": [1, 5], "support_app_mall": "1"}},
    "linkage_capability": {"capability": {"sound_alarm_capability": "s1", "light_alarm_capability": "l1",
                                          "msg_push_capability": "m1", "capture_capability": "c1",
                                          "ftp_capability": "f1", "linkage_track_capability": "t1",
                                          "record_capability": "r1"}},
    "smart_msg_push_capability": {"capability": {"support": ["md", "cryd", "alarm_in", "xx", "MD"]}},
    "harddisk_manage": {"extra_long_storage": {"enabled": "on", "type": "2"}},
    "cloud_capability": {"cloud_capability": {"lowpower_cloud": "1", "proxy_upgrade": "0",
                                              "msg_picture_cloud_storage": "1"},
                         "lowpower_cloud": {"cloud_conn_status": "1"},
                         "msg_picture_cloud_storage": {"mpcs_supported": "1"}},
    "playback_capability": {"capability": {"mediaserver_max_playback_chn": "4", "get_event_list_max_num": "100",
                                           "support_universal_event_type": "1"}},
    "lte_capability": {"capability": {"nat_support": "1", "roaming_support": "0"}},
}


def camera():
    modules = {"device_info": {"basic_info": basic_info("Front%20Door", "SURVEILLANCECAMERA", "SC-C210",
                                                         "9c-53-22-10-20-30", "SIMCAM1001")},
               "function": {"module_spec": CAMERA_SPEC}}
    modules.update(copy.deepcopy(CAMERA_SECTIONS))
    return {"auth": AUTH, "modules": modules, "rules": []}


def battery_camera():
    spec = {"app_version": "2.1.0", "audio": ["speaker"], "battery_capability": "1", "low_power_capability": "1",
            "system_capability": "1", "streaming_support_versions": ["1.0"]}
    modules = {
        "device_info": {"basic_info": basic_info("Porch", "VIDEO.BATTERYDOORBELL", "SC-B300", "9c-53-22-10-20-40",
                                                 "SIMBAT1001")},
        "function": {"module_spec": spec},
        "image": {"switch": {"switch_mode": "day"}},
        "audio_capability": {"device_speaker": {"sampling_rate": ["8000"], "mute": "0"}},
        "battery_capability": {"capability": {"battery_num": "1", "battery_type": "li",
                                              "low_to_normal_percent": "25",
                                              "low_percent_range": ["20", "30"]}},
        "cet": {"vhttpd": {"port": "8080"}},
        "low_power_capability": {"capability": {"wakeup_supported": "1", "autoswitch_type": ["power", "time"],
                                                "wakeup_time": "30"}},
        "system": {"basic": {"timing_mode": "ntp", "dev_name": "Porch"}},
        "system_capability": {"capability": {"activate_support": "0"}},
    }
    return {"auth": AUTH, "modules": modules, "rules": []}


def multi_sensor_camera():
    spec = dict(CAMERA_SPEC)
    spec.update({"multi_sensor": "1", "fish_eye": "0", "motor": "0"})
    modules = {
        "device_info": {"basic_info": basic_info("Dual%20Lens", "SURVEILLANCECAMERA", "SC-D400", "9c-53-22-10-20-50",
                                                 "SIMDUO1001")},
        "function": {"module_spec": spec},
    }
    for name, sections in CAMERA_SECTIONS.items():
        if name == "motor":
            continue
        modules[name] = copy.deepcopy(sections)
    modules["multi_sensor"] = {
        "capability": {"sensor_num": "2", "linkage_support_type": ["panorama_closeup"],
                       "support_multi_channel_rule": "0"},
        "common_module_spec": {"app_version": "2.1.0", "audio": ["speaker"]},
        "chn_info": [{"sensor_id": "1", "sensor_type": "fish_eye", "fish_eye": "1"},
                     {"sensor_id": "2", "sensor_type": "ptz", "ptz": "1"}],
    }
    return {"auth": AUTH, "modules": modules, "rules": []}


def channel_row(n):
    return {"id": str(n), "name": "cam_chn_info_%d" % n if n == 7 else "Cam%%20%d" % n,
            "online": "1", "device_status": "1", "mac": "9c-53-22-00-%02x-%02x" % (n // 256, n % 256),
            "ip": "192.168.1.%d" % (n + 10), "port": "80", "type": "SURVEILLANCECAMERA", "capability": "1",
            "conn_status": "1", "ciphertext": "c%d" % n, "uuid": "uuid-%d" % n}


def recorder(channels, paged):
    spec = {"app_version": "2.1.0", "max_channels": str(channels), "playback_scale": "1", "media_encrypt": "1",
            "chm_capability": "1", "system_capability": "1", "audio": ["speaker"],
            "support_get_by_page": ["chn_info"] if paged else ["none"], "preview": ["local"]}
    name = "Recorder%%20%d" % channels
    modules = {
        "device_info": {"basic_info": basic_info(name, "NETWORKVIDEORECORDER", "SR-N%02d" % channels,
                                                 "9c-53-22-40-50-%02d" % channels, "SIMNVR%04d" % channels)},
        "function": {"module_spec": spec},
        "system": {"basic": {"timing_mode": "ntp", "dev_name": name},
                   "basic_info": {"chan_amount": str(channels)}},
        "playback": {"scale_capability": [{"value": "1/2"}, {"value": "1"}, {"value": "4"}]},
        "cet": {"media_encrypt": {"enabled": "off"}},
        "chm_capability": {"capability": {"support_ipc_activate": "1", "password_strength_version": "2"}},
        "audio_capability": {"device_speaker": {"sampling_rate": ["8000"], "mute": "0"}},
        "media_server": {"main": {"port": "8800"}},
        "system_capability": {"capability": {"activate_support": "1"}},
        "chm": {"chn_info": [channel_row(n) for n in range(1, channels + 1)]},
    }
    return {"auth": AUTH, "modules": modules, "rules": []}


SCENARIOS = {
    "camera": camera(),
    "battery_camera": battery_camera(),
    "multi_sensor_camera": multi_sensor_camera(),
    "recorder16": recorder(16, False),
    "recorder70": recorder(70, True),
}


def main():
    for name, scenario in SCENARIOS.items():
        with open(os.path.join(HERE, name + ".json"), "w") as out:
            json.dump(scenario, out, indent=1, sort_keys=True)
            out.write("\n")


if __name__ == "__main__":
    main()
