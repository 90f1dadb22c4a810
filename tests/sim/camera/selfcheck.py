#!/usr/bin/python3
"""Self-check of the simulated camera: starts it, talks to it with curl over
HTTP, with a small login client of its own (RSA by the openssl command line)
and with a small CoAP client of its own (AES by the openssl command line)
over UDP, and compares replies and the request log."""

import base64
import hashlib
import json
import time
import threading
import os
import random
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore.peer_process import PeerProcess, curl, need_programs, run_main  # noqa: E402

KEY_TEXT = "0123456789abcdef"
KEY_HEX = KEY_TEXT.encode().hex()
IV_HEX = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"

# A scenario with probe modules that exist only through rules, so each rule
# can be reached without disturbing the normal replies.
SCENARIO = {
    "modules": {
        "video": {"main": {"bitrate": "2048", "resolution": "2560*1440"},
                  "minor": {"bitrate": "256"},
                  "chn2_main": {"bitrate": "1536"}},
        "chm": {"chn_info": [{"name": "Gate"}, {"name": "Yard"}, {"name": "Lane"}],
                "region_info": {"2": {"x": "1"}, "10": {"x": "2"}}},
        "system": {"basic_info": {"usb_slot_num": "1"}},
    },
    "actions": {"system": {"reboot": {"wait_time": 60}}},
    "rules": [
        {"match": {"module": "refused_probe"}, "error_code": -40209},
        {"match": {"module": "counted_probe"}, "skip": 1, "times": 2, "error_code": -40210},
        {"match": {"module": "patched_probe"}, "reply": {"error_code": 0, "a": {"b": 1, "c": [1, 2]}},
         "patch": {"a.b": "x", "a.c.1": 5}, "unset": ["a.c.0"]},
        {"match": {"module": "typed_probe"}, "reply": {"error_code": 0, "n": 5, "s": "7", "o": {}, "l": []},
         "wrong_type": ["error_code", "n", "s", "o", "l"]},
        {"match": {"module": "raw_probe"}, "raw": "error_code=0"},
        {"match": {"module": "non_json_probe"}, "fault": "non_json"},
        {"match": {"module": "empty_probe"}, "fault": "empty"},
        {"match": {"module": "status_probe"}, "status": 500, "headers": {"X-Probe": "1"}},
        {"match": {"module": "drop_probe"}, "fault": "drop"},
        {"match": {"module": "truncate_probe"}, "fault": "truncate"},
        {"match": {"module": "slow_probe"}, "delay_ms": 300},
        {"match": {"method": "get", "section": "minor"}, "times": 1, "patch": {"video.minor.bitrate": "1"}},
        {"match": {"body_contains": "needle"}, "error_code": -1},
        {"match": {"module": "login"}, "reply": {"error_code": -40401, "data": {"code": -40404}}},
        {"match": {"module": "expired_probe", "logged_in": False}, "error_code": -40409},
    ],
}


def post(port, body, path="/", headers=()):
    return curl("http://127.0.0.1:%d%s" % (port, path), body,
                headers=("Content-Type: application/json",) + tuple(headers))


def post_json(port, obj, path="/"):
    reply = post(port, json.dumps(obj), path)
    return reply.json()


class Workdir:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = self.tmp.name

    def write(self, name, obj):
        path = os.path.join(self.path, name)
        with open(path, "w") as f:
            json.dump(obj, f)
        return path


def start_camera(work, name, *args, scenario=None):
    extra = list(args)
    if scenario is not None:
        extra += ["--scenario", work.write(name + ".json", scenario)]
    peer = PeerProcess("camera/sim_camera.py", ["--port", "0", "--coap-port", "0"] + extra,
                       work.path, name)
    peer.wait_ready()
    return peer


class HttpRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_programs("curl")
        cls.work = Workdir()
        cls.release = os.path.join(cls.work.path, "release")
        scenario = dict(SCENARIO, rules=SCENARIO["rules"] + [
            {"match": {"module": "held_probe"}, "hold_until": cls.release}])
        cls.peer = start_camera(cls.work, "camera", "--token", "extra-token", scenario=scenario)
        cls.port = cls.peer.ports["http"]

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        cls.work.tmp.cleanup()

    def test_ready_file_names_both_ports(self):
        self.assertGreater(self.peer.ports["http"], 0)
        self.assertGreater(self.peer.ports["coap"], 0)

    def test_get_answers_sections_channel_sections_and_numbered_rows(self):
        cases = [
            ({"method": "get", "video": {"name": "main"}},
             {"error_code": 0, "video": {"main": {"bitrate": "2048", "resolution": "2560*1440"}}}),
            ({"method": "get", "video": {"name": ["chn2_main"]}},
             {"error_code": 0, "video": {"chn2_main": {"bitrate": "1536"}}}),
            ({"method": "get", "chm": {"table": ["chn_info"]}},
             {"error_code": 0, "chm": {"chn_info": [{"chn_info_1": {"name": "Gate"}},
                                                    {"chn_info_2": {"name": "Yard"}},
                                                    {"chn_info_3": {"name": "Lane"}}]}}),
            ({"method": "get", "chm": {"table": "region_info"}},
             {"error_code": 0, "chm": {"region_info": [{"region_info_2": {"x": "1"}},
                                                       {"region_info_10": {"x": "2"}}]}}),
            ({"method": "get", "system": {"name": "basic_info"}, "video": {"name": "chn2_main"}},
             {"error_code": 0, "system": {"basic_info": {"usb_slot_num": "1"}},
              "video": {"chn2_main": {"bitrate": "1536"}}}),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(post_json(self.port, request), expected)

    def test_refusals(self):
        cases = [
            ('{"method":"get","nosuch":{"name":"x"}}', -40106),
            ('{"method":"get","video":{"name":["main","nosuch"]}}', -40106),
            ('{"method":"get","video":{"table":["main"]}}', -40106),
            ('{"method":"fetch","video":{"name":"main"}}', -40106),
            ('{"method":"set","video":{"nosuch":{"a":"1"}}}', -40106),
            ('{"method":"do","nosuch":{"x":null}}', -40106),
            ('not json at all', -40101),
            ('[1,2,3]', -40101),
        ]
        for body, code in cases:
            with self.subTest(body=body):
                self.assertEqual(post(self.port, body).json(), {"error_code": code})

    def test_set_changes_the_data_and_a_refused_set_changes_nothing(self):
        ok = post_json(self.port, {"method": "set", "video": {"chn2_main": {"bitrate": "1024"}},
                                   "chm": {"chn_info_2": {"name": "Back yard"}}})
        self.assertEqual(ok, {"error_code": 0})
        refused = post_json(self.port, {"method": "set", "system": {"basic_info": {"usb_slot_num": "9"}},
                                        "video": {"nosuch": {"a": "1"}}})
        self.assertEqual(refused, {"error_code": -40106})
        got = post_json(self.port, {"method": "get", "video": {"name": "chn2_main"},
                                    "chm": {"table": ["chn_info"]}, "system": {"name": "basic_info"}})
        self.assertEqual(got["video"]["chn2_main"]["bitrate"], "1024")
        self.assertEqual(got["chm"]["chn_info"][1], {"chn_info_2": {"name": "Back yard"}})
        self.assertEqual(got["system"]["basic_info"]["usb_slot_num"], "1")

    def test_do_answers_the_action_reply(self):
        self.assertEqual(post_json(self.port, {"method": "do", "system": {"reboot": None}}),
                         {"error_code": 0, "wait_time": 60})
        self.assertEqual(post_json(self.port, {"method": "do", "video": {"anything": {}}}),
                         {"error_code": 0})

    def test_tokens_in_the_path(self):
        get = '{"method":"get","system":{"name":"basic_info"}}'
        cases = [("/", 0), ("/stok=sim-token/ds", 0), ("/stok=extra-token/ds", 0),
                 ("/stok=stale/ds", -40401), ("/stok=/ds", -40401)]
        for path, code in cases:
            with self.subTest(path=path):
                self.assertEqual(post(self.port, get, path).json()["error_code"], code)
        for path, method, status in [("/other", "POST", 404), ("/stok=sim-token/x", "POST", 404),
                                     ("/", "GET", 405)]:
            with self.subTest(path=path, method=method):
                reply = curl("http://127.0.0.1:%d%s" % (self.port, path), get if method == "POST" else None,
                             method=method)
                self.assertEqual(reply.status, status)

    def test_rule_replies(self):
        def ask(module):
            return post(self.port, json.dumps({"method": "get", module: {"name": "x"}}))

        self.assertEqual(ask("refused_probe").json(), {"error_code": -40209})
        # skip 1, times 2: the first passes (unknown module), the next two are shaped, then no more.
        self.assertEqual([ask("counted_probe").json()["error_code"] for _ in range(4)],
                         [-40106, -40210, -40210, -40106])
        self.assertEqual(ask("patched_probe").json(), {"error_code": 0, "a": {"b": "x", "c": [5]}})
        self.assertEqual(ask("typed_probe").json(), {"error_code": "0", "n": "5", "s": 7, "o": "{}", "l": {}})
        self.assertEqual(ask("raw_probe").body, "error_code=0")
        non_json = ask("non_json_probe")
        self.assertRaises(ValueError, json.loads, non_json.body)
        self.assertEqual(ask("empty_probe").body, "")
        status = ask("status_probe")
        self.assertEqual((status.status, status.headers.get("x-probe")), (500, "1"))
        self.assertEqual(post(self.port, '{"method":"get","needle":1}').json(), {"error_code": -1})

    def test_rule_edits_the_normal_reply_once(self):
        request = {"method": "get", "video": {"name": ["minor"]}}
        self.assertEqual(post_json(self.port, request)["video"]["minor"]["bitrate"], "1")
        self.assertEqual(post_json(self.port, request)["video"]["minor"]["bitrate"], "256")

    def test_transport_faults(self):
        self.assertEqual(post(self.port, '{"method":"get","drop_probe":{}}').exit_code, 52)  # empty reply
        self.assertEqual(post(self.port, '{"method":"get","truncate_probe":{}}').exit_code, 18)  # partial
        slow = post(self.port, '{"method":"get","slow_probe":{}}')
        self.assertEqual(slow.json(), {"error_code": -40106})
        entry = [e for e in self.peer.wait_log(1) if "slow_probe" in e["body"]][-1]
        self.assertEqual(entry["delay_ms"], 300)

    def test_held_reply_waits_for_its_file(self):
        got = {}
        asking = threading.Thread(target=lambda: got.update(
            reply=post(self.port, '{"method":"get","held_probe":{}}')))
        asking.start()
        deadline = time.monotonic() + 30
        while not any("held_probe" in (e.get("body") or "") for e in self.peer.log()):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertTrue(asking.is_alive())
        with open(self.release, "w") as f:
            f.write("go\n")
        asking.join(60)
        self.assertEqual(got["reply"].json(), {"error_code": -40106})

    def test_request_log_shows_what_was_sent_and_answered(self):
        body = '{"method":"get","video":{"name":"main"},"note":"log-check"}'
        before = len(self.peer.log())
        reply = post(self.port, body, "/stok=sim-token/ds", headers=("User-Agent: probe-agent",))
        entries = self.peer.wait_log(before + 1)
        entry = [e for e in entries if "log-check" in (e.get("body") or "")][-1]
        self.assertEqual(entry["road"], "http")
        self.assertEqual(entry["method"], "POST")
        self.assertEqual(entry["path"], "/stok=sim-token/ds")
        self.assertEqual(entry["token"], "sim-token")
        self.assertEqual(entry["body"], body)
        self.assertEqual(entry["headers"]["User-Agent"], "probe-agent")
        self.assertEqual(entry["headers"]["Content-Type"], "application/json")
        self.assertEqual(entry["reply"], reply.body)
        seqs = [e["seq"] for e in entries]
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))

    def test_refused_requests_are_shaped_only_by_rules_written_for_them(self):
        peer = start_camera(self.work, "strict", "--require-token", scenario=SCENARIO)
        try:
            port = peer.ports["http"]
            # Not logged in: the refusal wins over the rule for this module.
            self.assertEqual(post_json(port, {"method": "get", "refused_probe": {}}), {"error_code": -40401})
            self.assertEqual(post_json(port, {"method": "get", "refused_probe": {}}, "/stok=sim-token/ds"),
                             {"error_code": -40209})
            self.assertEqual(post_json(port, {"method": "get", "expired_probe": {}}), {"error_code": -40409})
            # A login passes the token check; this scenario's rule answers it.
            self.assertEqual(post_json(port, {"method": "do", "login": {"username": "admin"}}),
                             {"error_code": -40401, "data": {"code": -40404}})
        finally:
            peer.stop()

    def test_low_power_camera_sleeps_until_woken(self):
        status = {"method": "get", "low_power": {"name": "wakeup_status"}}
        wake = {"method": "do", "low_power": {"wakeup": "null"}}
        rows = [
            # name, scenario, replies to: status, wake-up, status; then whether it wakes
            ("wakes", {"status": 0, "wake_after_s": 1}, ["0", 0, "1"], True),
            ("never wakes", {"status": 0, "wake_after_s": None}, ["0", 0, "1"], False),
            ("refuses", {"status": 0, "wakeup_error": -40210}, ["0", -40210, "0"], False),
        ]
        for name, conf, replies, wakes in rows:
            with self.subTest(name):
                peer = start_camera(self.work, "lp-" + name.replace(" ", "-"), scenario={"low_power": conf})
                try:
                    port = peer.ports["http"]
                    def read():
                        return post_json(port, status)["low_power"]["wakeup_status"]["status"]
                    self.assertEqual(read(), replies[0])
                    self.assertEqual(post_json(port, wake)["error_code"], replies[1])
                    self.assertEqual(read(), replies[2])
                    deadline = time.monotonic() + 10
                    while wakes and read() != "2" and time.monotonic() < deadline:
                        time.sleep(0.05)
                    if wakes:
                        self.assertEqual(read(), "2")
                    self.assertEqual(post_json(port, {"method": "do", "low_power": {"wakeup": None}})["error_code"],
                                     -40101)
                    self.assertEqual(
                        post_json(port, {"method": "get", "low_power_capability": {"name": "capability"}}),
                        {"error_code": 0, "low_power_capability": {"capability": {"wakeup_supported": "1",
                                                                                  "wakeup_time": "20"}}})
                    logged = [e.get("low_power") for e in peer.log()]
                    self.assertIn("status_0", logged)
                finally:
                    peer.stop()

    def test_scenario_can_be_switched_while_running(self):
        peer = start_camera(self.work, "switched")
        try:
            port = peer.ports["http"]
            new = {"modules": {"video": {"main": {"bitrate": "1"}}},
                   "rules": [{"match": {"module": "video", "method": "set"}, "error_code": -40210}]}
            self.assertEqual(curl("http://127.0.0.1:%d/__sim/scenario" % port, json.dumps(new)).json(),
                             {"ok": True})
            self.assertEqual(post_json(port, {"method": "get", "video": {"name": "main"}}),
                             {"error_code": 0, "video": {"main": {"bitrate": "1"}}})
            self.assertEqual(post_json(port, {"method": "set", "video": {"main": {"bitrate": "2"}}}),
                             {"error_code": -40210})
            self.assertEqual([e["body"] for e in peer.wait_log(2)][0],
                             '{"method": "get", "video": {"name": "main"}}')
            self.assertEqual(len(peer.log()), 2)
        finally:
            peer.stop()


RECORDER = {
    "modules": {"chm": {"chn_info": [{"name": "Gate"}, {"name": "Yard"}]}},
    "channels": {
        "1": {"modules": {"video": {"main": {"bitrate": "2048"}}}},
        "2": {"modules": {"video": {"main": {"bitrate": "3072"}}},
              "rules": [{"match": {"module": "video", "method": "set"}, "error_code": -40209}]},
        "3": {"modules": {}, "rules": [{"match": {}, "fault": "drop"}]},
    },
    "rules": [{"match": {"method": "forward", "channel": "2", "module": "image"}, "unset": ["content"]}],
}


class P2PLinkTest(unittest.TestCase):
    """The "p2p" module linked to a device simulator through two files."""

    @classmethod
    def setUpClass(cls):
        need_programs("curl")
        cls.work = Workdir()
        cls.addresses = os.path.join(cls.work.path, "addresses.json")
        cls.orders = os.path.join(cls.work.path, "orders.json")
        scenario = {"p2p_device": {"sid": "S7", "addresses": cls.addresses, "orders": cls.orders}}
        cls.peer = start_camera(cls.work, "p2p", scenario=scenario)
        cls.port = cls.peer.ports["http"]

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        cls.work.tmp.cleanup()

    def test_request_becomes_the_order_and_the_answer_reports_the_device(self):
        asked = {"pub_ip": "11.0.1.2", "pub_port": 40001, "pri_ip": "192.168.1.2", "pri_port": 50002,
                 "nat_type": 6}
        # Before the device wrote its addresses: not ready, but ordered.
        got = post_json(self.port, {"method": "do", "p2p": {"request_p2p": asked}})
        self.assertEqual(got, {"error_code": 0, "result": {"sid": "S7", "is_ready": 0}})
        with open(self.orders) as f:
            self.assertEqual(json.load(f), asked)
        device = {"pub_ip": "11.0.2.2", "pub_port": 41000, "pri_ip": "192.168.3.2", "pri_port": 41000,
                  "nat_type": 2}
        self.work.write("addresses.json", device)
        got = post_json(self.port, {"method": "do", "p2p": {"is_p2p_ready": {"sid": "S7"}}})
        self.assertEqual(got["result"], dict(device, sid="S7", is_ready=1, dev_imp_version=4))
        got = post_json(self.port, {"method": "do", "p2p": {"isPunchReady": {"sid": "S7"}}})
        self.assertEqual(got["result"], {"sid": "S7", "isReady": 1})


def forward(channel, content, destination="ipc"):
    return {"channel": channel, "content": content, "destination": destination, "method": "forward"}


class RecorderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_programs("curl")
        cls.work = Workdir()
        cls.peer = start_camera(cls.work, "recorder", "--recorder", scenario=RECORDER)
        cls.port = cls.peer.ports["http"]

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        cls.work.tmp.cleanup()

    def test_forward_reaches_the_camera_on_the_channel(self):
        get = {"method": "get", "video": {"name": "main"}}
        cases = [
            (forward("1", get), {"error_code": 0, "content": {"error_code": 0, "video": {"main": {"bitrate": "2048"}}}}),
            (forward("2", get), {"error_code": 0, "content": {"error_code": 0, "video": {"main": {"bitrate": "3072"}}}}),
            # The camera's own refusal is the recorder's code, and its reply the content.
            (forward("2", {"method": "set", "video": {"main": {"bitrate": "1"}}}),
             {"error_code": -40209, "content": {"error_code": -40209}}),
            (forward("1", {"method": "get", "nosuch": {}}), {"error_code": -40106, "content": {"error_code": -40106}}),
            # No camera on the channel, or one that does not answer.
            (forward("9", get), {"error_code": -40106}),
            (forward("3", get), {"error_code": -40106}),
            (forward("1", get, destination="nvr"), {"error_code": -40106}),
            (forward("1", "text"), {"error_code": -40106}),
            # A recorder-level rule takes "content" away.
            (forward("2", {"method": "get", "image": {}}), {"error_code": -40106}),
        ]
        for request, expected in cases:
            with self.subTest(request=request):
                self.assertEqual(post_json(self.port, request), expected)

    def test_recorder_answers_its_own_modules(self):
        self.assertEqual(post_json(self.port, {"method": "get", "chm": {"table": ["chn_info"]}}),
                         {"error_code": 0, "chm": {"chn_info": [{"chn_info_1": {"name": "Gate"}},
                                                                {"chn_info_2": {"name": "Yard"}}]}})

    def test_default_recorder_scenario(self):
        peer = start_camera(self.work, "default-recorder", "--recorder")
        try:
            reply = post_json(peer.ports["http"], forward("2", {"method": "get", "device_info": {"name": "basic_info"}}))
            self.assertEqual(reply["error_code"], 0)
            self.assertEqual(reply["content"]["device_info"]["basic_info"]["dev_name"], "Yard")
        finally:
            peer.stop()


def linkage(method, command, value):
    return {"method": method, "multi_sensor_linkage": {command: value}}


class DeviceSettingsTest(unittest.TestCase):
    """Settings, moves, calibration and tracking: each request checked
    member by member, and a set seen by the next get."""

    @classmethod
    def setUpClass(cls):
        need_programs("curl")
        cls.work = Workdir()

    @classmethod
    def tearDownClass(cls):
        cls.work.tmp.cleanup()

    def run_steps(self, name, steps, settings=None):
        scenario = {"modules": {"system": {"basic_info": {"usb_slot_num": "0"}}},
                    "device_settings": settings or {}}
        peer = start_camera(self.work, name, scenario=scenario)
        try:
            for request, expected in steps:
                with self.subTest(request=request):
                    self.assertEqual(post_json(peer.ports["http"], request), expected)
        finally:
            peer.stop()

    def test_settings_read_back_what_was_set(self):
        bad, out = {"error_code": -40101}, {"error_code": -40105}
        ok = {"error_code": 0}
        media = {"method": "get", "cet": {"name": "media_encrypt"}}
        screen = {"method": "get", "display": {"name": "screen"}}
        ring = {"method": "get", "ringtone": {"name": "info"}}
        self.run_steps("settings", [
            (media, {"error_code": 0, "cet": {"media_encrypt": {"enabled": "off"}}}),
            ({"method": "set", "cet": {"media_encrypt": {"enabled": "on"}}}, ok),
            ({"method": "set", "cet": {"media_encrypt": {"enabled": "ON"}}}, bad),
            ({"method": "set", "cet": {"media_encrypt": {"enabled": True}}}, bad),
            (media, {"error_code": 0, "cet": {"media_encrypt": {"enabled": "on"}}}),
            ({"method": "set", "system": {"basic": {"factory_default": "yes"}}}, ok),
            ({"method": "set", "system": {"basic": {"factory_default": "1"}}}, bad),
            (screen, {"error_code": 0, "display": {"screen": {"brightness": "60", "stretch_mode": "0"}}}),
            ({"method": "set", "display": {"screen": {"brightness": "100", "stretch_mode": "1"}}}, ok),
            ({"method": "set", "display": {"screen": {"brightness": "101", "stretch_mode": "1"}}}, out),
            ({"method": "set", "display": {"screen": {"brightness": "20"}}}, bad),
            ({"method": "set", "display": {"screen": {"brightness": 20, "stretch_mode": "1"}}}, bad),
            (screen, {"error_code": 0, "display": {"screen": {"brightness": "100", "stretch_mode": "1"}}}),
            ({"method": "set", "ringtone": {"info": {"volume": "7"}}}, ok),
            ({"method": "set", "ringtone": {"info": {"volume": "-1"}}}, out),
            ({"method": "set", "ringtone": {"info": {"volume": "7", "selected": "2"}}}, bad),
            (ring, {"error_code": 0, "ringtone": {"info": {"volume": "7", "selected": "1"}}}),
            # Other requests of the same modules stay with the generic protocol.
            ({"method": "get", "system": {"name": "basic_info"}},
             {"error_code": 0, "system": {"basic_info": {"usb_slot_num": "0"}}}),
        ])

    def test_moves_calibration_and_tracking(self):
        ok = {"error_code": 0}
        move = {"method": "do", "ptz": {"absolute_move": {"channel": "2", "position_pan": "0.25",
                                                          "position_tilt": "-0.5", "position_zoom": "1"}}}
        point = {"id": 4, "coor_x": 200, "coor_y": 300, "position_pan": 0.25, "position_tilt": -0.5,
                 "position_zoom": 1.0}
        moved = dict(point, coor_x=10, coor_y=20)
        manual = linkage("get", "table", "manual_calib_point_list")
        tracking = linkage("get", "name", "panoramic_tracking_config")
        self.run_steps("linkage", [
            (move, ok),
            ({"method": "do", "ptz": {"absolute_move": dict(move["ptz"]["absolute_move"], channel="1")}},
             {"error_code": -40106}),
            ({"method": "do", "ptz": {"absolute_move": dict(move["ptz"]["absolute_move"], position_pan="")}},
             {"error_code": -40105}),
            ({"method": "do", "ptz": {"position3D": {"channel": "2", "start_position_pan": "5000",
                                                     "start_position_tilt": "4000", "end_position_pan": "5000",
                                                     "end_position_tilt": "4000"}}}, ok),
            ({"method": "do", "panorama_closeup": {"absolute_move": {"channel": "1", "position_x": "5000",
                                                                     "position_y": "10001"}}},
             {"error_code": -40105}),
            ({"method": "do", "panorama_closeup": {"absolute_move": {"channel": "1", "position_x": "5000",
                                                                     "position_y": "2500"}}}, ok),
            (linkage("set", "calibration", {"calib_mode": "manual"}), ok),
            (linkage("do", "start_calibrating", {"type": "manual"}), ok),
            (linkage("do", "check_calib_status", {}), {"error_code": -40101}),
            (linkage("do", "check_calib_status", 0), {"error_code": 0, "calib_status": 2, "calib_progress": 50.0}),
            (linkage("do", "manual_tracking", {"start_position_x": "100", "start_position_y": "200",
                                               "end_position_x": "300", "end_position_y": "400"}), ok),
            (linkage("do", "add_calib_point", {"id": "4"}), ok),
            (linkage("do", "add_calib_point", {"id": "4"}), {"error_code": -40211}),
            (linkage("do", "add_calib_point", {"id": 5}), {"error_code": -40101}),
            (manual, {"error_code": 0, "multi_sensor_linkage": {
                "manual_calib_point_list": [{"manual_calib_point_list_1": point}]}}),
            (linkage("get", "table", "auto_calib_point_list"),
             {"error_code": 0, "multi_sensor_linkage": {"auto_calib_point_list": []}}),
            (linkage("do", "modify_calib_point", {"id": "4", "coor_x": "10"}), {"error_code": -40101}),
            (linkage("do", "modify_calib_point", {"id": "4", "coor_x": "10", "coor_y": "20"}), ok),
            (linkage("do", "modify_calib_point", {"id": "9"}), {"error_code": -40210}),
            (manual, {"error_code": 0, "multi_sensor_linkage": {
                "manual_calib_point_list": [{"manual_calib_point_list_1": moved}]}}),
            (linkage("do", "check_calib_status", 0), {"error_code": 0, "calib_status": 3, "calib_progress": 100.0}),
            (linkage("do", "stop_calibrating", {"type": "manual"}), ok),
            (linkage("do", "delete_calib_point", {"id": "9"}), {"error_code": -40210}),
            (linkage("do", "delete_calib_point", {"id": "4"}), ok),
            (linkage("do", "clear_calib_point", 0), ok),
            (manual, {"error_code": 0, "multi_sensor_linkage": {"manual_calib_point_list": []}}),
            ({"method": "get", "multi_sensor": {"name": "calib_capability"}},
             {"error_code": 0, "multi_sensor": {"calib_capability": {"calib_point_num": "12"}}}),
            (tracking, {"error_code": 0, "multi_sensor_linkage": {"panoramic_tracking_config": {
                "enabled": "off", "tracking_duration": "30", "scale_rate": "5"}}}),
            (linkage("set", "panoramic_tracking_config", {"enabled": "on", "tracking_duration": "0"}), ok),
            (linkage("set", "panoramic_tracking_config", {"enabled": "on", "scale_rate": "0"}),
             {"error_code": -40105}),
            (tracking, {"error_code": 0, "multi_sensor_linkage": {"panoramic_tracking_config": {
                "enabled": "on", "tracking_duration": "0", "scale_rate": "5"}}}),
            (linkage("do", "set_tracking_initial_position", 0), ok),
            (linkage("get", "name", "tracking_resume_pos"), {"error_code": 0, "multi_sensor_linkage": {
                "tracking_resume_pos": {"track_position_pan": "0.25", "track_position_tilt": "-0.5",
                                        "track_position_zoom": "1"}}}),
        ])

    def test_a_full_point_table_and_a_failed_calibration(self):
        self.run_steps("small", [
            (linkage("do", "add_calib_point", {"id": "1"}), {"error_code": 0}),
            (linkage("do", "add_calib_point", {"id": "2"}), {"error_code": -40212}),
            (linkage("do", "start_calibrating", {"type": "auto"}), {"error_code": 0}),
            (linkage("do", "stop_calibrating", {"type": "auto"}), {"error_code": 0}),
            (linkage("do", "check_calib_status", 0), {"error_code": 0, "calib_status": 0, "calib_progress": 0.0}),
        ], settings={"calib_point_num": "1"})


# A login client of its own, written the way a client of the device logs
# in: probe, read the offer, send the password in the strongest offered
# form, keep the token.
UNRESERVED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
SEED = int(os.environ.get("HALVO_TEST_SEED", "20240611"))


def url_encode(data):
    return "".join(chr(b) if chr(b) in UNRESERVED else "%%%02x" % b for b in data)


def scramble(password, fixed, table, filler, combine):
    out = bytearray()
    for i in range(max(len(password), len(fixed))):
        a = password[i] if i < len(password) else filler
        b = fixed[i] if i < len(fixed) else filler
        out.append(table[((a ^ b) if combine == "xor" else (a + b)) % len(table)])
    return bytes(out)


def make_scrambler(seed):
    rng = random.Random(seed)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
    return {"fixed_value": "".join(rng.choice(alphabet) for _ in range(15)),
            "table": "".join(rng.choice(alphabet) for _ in range(255)),
            "filler": rng.randrange(256), "combine": "xor"}


def rsa_encrypt(key_text, plain, work):
    if "BEGIN PUBLIC KEY" not in key_text:
        body = "\n".join(key_text[i:i + 64] for i in range(0, len(key_text), 64))
        key_text = "-----BEGIN PUBLIC KEY-----\n%s\n-----END PUBLIC KEY-----\n" % body
    with tempfile.NamedTemporaryFile("w", dir=work, suffix=".pem", delete=False) as f:
        f.write(key_text)
    try:
        result = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", f.name,
                                 "-pkeyopt", "rsa_padding_mode:pkcs1"], input=plain, capture_output=True)
    finally:
        os.unlink(f.name)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.decode())
    return base64.b64encode(result.stdout)


GET_INFO = {"method": "get", "system": {"name": "basic_info"}}
LOGIN_NEEDED = (-40401, -40409, -40209)


class LoginClient:
    """`form` forces the password form ("1", "2", "3" or "md5"); without it
    the client picks as a careful client does."""

    def __init__(self, test, port, password, user="admin", scrambler=None, form=None, encode=True):
        self.test = test
        self.port = port
        self.user = user
        self.password = password.encode("utf-8")
        self.scrambler = scrambler
        self.form = form
        self.encode = encode
        self.token = None

    def send(self, obj):
        path = "/stok=%s/ds" % self.token if self.token else "/"
        return post(self.port, json.dumps(obj, separators=(",", ":")), path)

    def login_send(self, body):
        """A login reply, read as the client reads it: percent-decoded
        first, then parsed."""
        reply = post(self.port, json.dumps(body, separators=(",", ":")))
        return reply, json.loads(urllib.parse.unquote_plus(reply.body))

    def probe(self):
        return self.login_send({"method": "do", "login": {"username": "admin"}})[1]

    def choose(self, data):
        offered = [int(t) for t in data.get("encrypt_type", []) if str(t).isdigit()]
        chosen = max([1] + offered)
        if chosen not in (2, 3) or not data.get("key"):
            chosen = 1
        return str(chosen), "1" if data.get("md5_encrypt_type", 0) > 0 else ""

    def password_value(self, data, enc, md5_flag):
        if not self.password:
            return "no_password"
        nonce = data.get("nonce", "").encode("utf-8")
        if md5_flag == "1" or enc == "3":
            value = hashlib.md5(self.password + b":" + nonce).hexdigest().encode("ascii")
        else:
            s = self.scrambler
            value = scramble(self.password, s["fixed_value"].encode(), s["table"].encode(), s["filler"],
                             s["combine"])
            if enc == "2":
                value = rsa_encrypt(data["key"], value + b":" + nonce, self.test.work.path)
        return url_encode(value) if self.encode else value.decode("latin-1")

    def credentials(self, data):
        enc, md5_flag = self.choose(data)
        if self.form == "md5":
            enc, md5_flag = "1", "1"
        elif self.form:
            enc, md5_flag = self.form, ""
        body = {"login": {"encrypt_type": enc, "md5_encrypt_type": md5_flag,
                          "password": self.password_value(data, enc, md5_flag), "username": self.user},
                "method": "do"}
        return body, self.login_send(body)[1]

    def login(self):
        """The reply that ends the login; the token is kept on success."""
        offer = self.probe()
        if offer.get("error_code") not in (-40401, -40414) or offer.get("data", {}).get("code") == -40404:
            return offer
        _, reply = self.credentials(offer["data"])
        if reply.get("error_code") == 0 and reply.get("user_group") == "root" and reply.get("stok"):
            self.token = reply["stok"]
        return reply

    def call(self, obj):
        """One request, with one login when the device asks for it."""
        reply = self.send(obj).json()
        if reply.get("error_code") in LOGIN_NEEDED:
            self.token = None
            result = self.login()
            if not self.token:
                return result
            reply = self.send(obj).json()
        return reply


def login_steps(entries):
    """The request log as (path, step) pairs: a login's step or the
    request's token state, and the outcome or code."""
    out = []
    for e in entries:
        if "login" in e:
            out.append((e["path"], e["login"]["step"], e["login"].get("outcome")))
        else:
            out.append((e["path"], e.get("token_state"), json.loads(e["reply"])["error_code"]))
    return out


class LoginTest(unittest.TestCase):
    PASSWORD = "Pässwort-länger-als-15"  # past the fixed value, and not ASCII

    @classmethod
    def setUpClass(cls):
        need_programs("curl", "openssl")
        print("login self-check seed:", SEED, flush=True)
        cls.work = Workdir()
        cls.key = os.path.join(cls.work.path, "device-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                        "-out", cls.key], check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", cls.key, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        cls.key_base64 = base64.b64encode(der).decode()
        cls.scrambler = make_scrambler(SEED)
        cls.scrambler_file = cls.work.write("scrambler.json", cls.scrambler)

    @classmethod
    def tearDownClass(cls):
        cls.work.tmp.cleanup()

    def start(self, name, *args, scenario=None, password=None):
        password = self.PASSWORD if password is None else password
        return start_camera(self.work, name, "--require-token", "--account", "admin=" + password,
                            "--scrambler", self.scrambler_file, *args, scenario=scenario)

    def client(self, peer, password=None, **kw):
        password = self.PASSWORD if password is None else password
        return LoginClient(self, peer.ports["http"], password, scrambler=self.scrambler, **kw)

    def assert_no_password(self, peer, password=None):
        password = self.PASSWORD if password is None else password
        for path in (peer.log_path, peer.out_path):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn(password, text)
            self.assertNotIn(json.dumps(password)[1:-1], text)  # nor its JSON escape

    def test_own_scrambler_matches_hand_worked_values(self):
        # fixed "AB", filler 1, table of ten digits: "ab" xor gives 0x20 and
        # 0x20 (2, 2), sum 0xa2 and 0xa4 (2, 4); the third byte meets the
        # filler: 0x63 xor 1 = 98 (8), 0x63 + 1 = 100 (0); an empty password
        # is filler only: 0x40, 0x43 (4, 7); "é" is 0xc3 0xa9: sums 260, 235.
        cases = [(b"ab", "xor", b"22"), (b"ab", "sum", b"24"), (b"abc", "xor", b"228"),
                 (b"abc", "sum", b"240"), (b"", "xor", b"47"), ("é".encode(), "sum", b"05")]
        for password, combine, expected in cases:
            with self.subTest(password=password, combine=combine):
                self.assertEqual(scramble(password, b"AB", b"0123456789", 1, combine), expected)

    def test_each_password_form_logs_in_and_the_request_goes_through(self):
        key = ["--rsa-key", self.key]
        odd_nonce = ["--nonce", "n+o/n%c=e &x"]
        cases = [
            ("scrambled", ["--encrypt-types", "1"], "scrambled", "1", ""),
            ("nothing-offered", ["--encrypt-types", ""], "scrambled", "1", ""),
            ("rsa", ["--encrypt-types", "1,2"] + key, "rsa", "2", ""),
            ("rsa-pem", ["--encrypt-types", "1,2", "--key-form", "pem"] + key + odd_nonce, "rsa", "2", ""),
            ("md5", ["--encrypt-types", "1,2,3"] + key, "md5", "3", ""),
            ("md5-form", ["--encrypt-types", "1,2", "--md5-encrypt-type", "1"] + key + odd_nonce,
             "md5", "2", "1"),
        ]
        for name, args, form, enc, md5_flag in cases:
            with self.subTest(name=name):
                peer = self.start("login-" + name, *args)
                try:
                    client = self.client(peer)
                    reply = client.call(GET_INFO)
                    self.assertEqual(reply["error_code"], 0, reply)
                    self.assertIn("system", reply)
                    entries = peer.wait_log(4)
                    token = client.token
                    self.assertEqual(login_steps(entries), [
                        ("/", "none", -40401), ("/", "probe", "credentials_needed"),
                        ("/", "credentials", "token"), ("/stok=%s/ds" % token, "login", 0)])
                    check = entries[2]["login"]
                    self.assertEqual((check["form"], check["matched"], check["offered"],
                                      check["encrypt_type"], check["md5_encrypt_type"]),
                                     (form, True, True, enc, md5_flag))
                    self.assertEqual(entries[3]["token"], token)
                    self.assert_no_password(peer)
                finally:
                    peer.stop()

    def test_user_management_checks_each_password_form(self):
        peer = self.start("users", "--encrypt-types", "1,2,3", "--rsa-key", self.key)
        try:
            client = self.client(peer)
            s = self.scrambler
            scrambled = scramble(self.PASSWORD.encode(), s["fixed_value"].encode(), s["table"].encode(),
                                 s["filler"], s["combine"])

            def offer():
                reply = client.call({"method": "do", "user_management": {"get_encrypt_info": "null"}})
                return json.loads(urllib.parse.unquote_plus(json.dumps(reply)))

            def check(enc, password, md5=False):
                body = {"username": "admin", "encrypt_type": enc}
                if md5:
                    body["md5_encrypt_type"] = "1"
                body["password"] = password
                return client.call({"method": "do", "user_management": {"check_user_info": body}})

            first = offer()
            self.assertEqual(first["error_code"], 0)
            self.assertEqual(first["encrypt_type"], ["1", "2", "3"])
            forms = [
                ("scrambled", lambda o: check("1", scrambled.decode("latin-1"))),
                ("rsa_scrambled", lambda o: check("2", rsa_encrypt(o["key"], scrambled + b":" + o["nonce"].encode(),
                                                                  self.work.path).decode())),
                ("rsa_plain", lambda o: check("3", url_encode(rsa_encrypt(o["key"], self.PASSWORD.encode(),
                                                                          self.work.path)))),
                ("md5", lambda o: check("1", hashlib.md5(self.PASSWORD.encode() + b":" + o["nonce"].encode())
                                        .hexdigest(), md5=True)),
            ]
            for form, send in forms:
                with self.subTest(form=form):
                    self.assertEqual(send(offer())["error_code"], 0)
                    seen = [e["user_management"] for e in peer.wait_log(1) if "user_management" in e][-1]
                    self.assertEqual((seen["form"], seen["matched"]), (form, True), seen)
            self.assertEqual(check("1", "wrong")["error_code"], -40401)
            self.assertEqual(seen["member_order"][-1], "password")
            self.assert_no_password(peer)
        finally:
            peer.stop()

    def test_scrambler_constants_from_switches(self):
        # The hand-worked constants, given one by one over the file's: the
        # device must scramble "abc" to "240" with them.
        tiny = {"fixed_value": "AB", "table": "0123456789", "filler": 1, "combine": "sum"}
        peer = self.start("login-switches", "--encrypt-types", "1", "--scramble-fixed", "AB",
                          "--scramble-table", "0123456789", "--scramble-filler", "0x01",
                          "--scramble-combine", "sum", password="abc")
        try:
            client = LoginClient(self, peer.ports["http"], "abc", scrambler=tiny)
            body, reply = client.credentials(client.probe()["data"])
            self.assertEqual(body["login"]["password"], "240")
            self.assertEqual(reply["error_code"], 0)
        finally:
            peer.stop()

    def test_empty_password_logs_in_as_no_password(self):
        peer = self.start("login-empty", "--rsa-key", self.key, password="")
        try:
            client = self.client(peer, password="")
            self.assertEqual(client.call(GET_INFO)["error_code"], 0)
            check = peer.wait_log(3)[2]["login"]
            self.assertEqual((check["form"], check["matched"]), ("no_password", True))
            # An account with a password is not opened by "no_password".
            other = self.start("login-empty-refused", "--encrypt-types", "1")
            try:
                refused = self.client(other, password="")
                self.assertEqual(refused.call(GET_INFO)["error_code"], -40401)
                self.assertIsNone(refused.token)
                self.assertEqual(other.wait_log(3)[2]["login"]["reason"], "the account has a password")
            finally:
                other.stop()
        finally:
            peer.stop()

    def test_offer_is_percent_encoded_and_reads_back_after_decoding(self):
        nonce = "a+b/c%d=e f\\"
        peer = self.start("login-offer", "--rsa-key", self.key, "--key-form", "pem", "--nonce", nonce,
                          "--md5-encrypt-type", "1")
        try:
            raw = post(peer.ports["http"], '{"method":"do","login":{}}').body
            wire = json.loads(raw)["data"]
            for member in ("key", "nonce"):
                self.assertTrue(set(wire[member]) <= UNRESERVED | {"%"}, wire[member])
            data = json.loads(urllib.parse.unquote_plus(raw))["data"]
            self.assertEqual(data["nonce"], nonce)
            self.assertTrue(data["key"].startswith("-----BEGIN PUBLIC KEY-----\n"))
            self.assertEqual((data["encrypt_type"], data["md5_encrypt_type"]), (["1", "2", "3"], 1))
            public = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout"], capture_output=True,
                                    check=True).stdout.decode()
            self.assertEqual(data["key"], public)
            entry = peer.wait_log(1)[0]["login"]
            self.assertEqual(entry, {"step": "probe", "user": None, "outcome": "credentials_needed",
                                     "offered": {"encrypt_type": ["1", "2", "3"], "key": True,
                                                 "md5_encrypt_type": 1}})
        finally:
            peer.stop()

    def test_what_the_offer_holds(self):
        cases = [
            ("no-key", ["--encrypt-types", "2,3"], {"encrypt_type": ["2", "3"]}),
            ("key-text", ["--key-text", "not a key"], {"encrypt_type": ["1", "2", "3"], "key": "not a key"}),
            # The bare Base64 body of the public key, on one line.
            ("base64-key", ["--rsa-key", self.key, "--encrypt-types", "2"],
             {"encrypt_type": ["2"], "key": self.key_base64}),
        ]
        for name, args, expected in cases:
            with self.subTest(name=name):
                peer = self.start("offer-" + name, *args, "--nonce", "fixed")
                try:
                    offer = self.client(peer).probe()
                    self.assertEqual(offer["error_code"], -40401)
                    self.assertEqual(offer["data"], dict(expected, nonce="fixed"))
                finally:
                    peer.stop()

    def test_wrong_password_in_each_form_counts_towards_the_lock(self):
        peer = self.start("login-wrong", "--rsa-key", self.key, "--lock-after", "4", "--lock-seconds", "1000")
        try:
            results = []
            for form in ("1", "2", "3", "md5"):
                client = self.client(peer, password="wrong", form=form)
                results.append(client.login())
                self.assertIsNone(client.token)
            for reply, attempt in zip(results[:3], (1, 2, 3)):
                self.assertEqual(reply["error_code"], -40401)
                self.assertEqual((reply["data"]["time"], reply["data"]["max_time"]), (attempt, 4))
                self.assertIn("nonce", reply["data"])  # a fresh offer to try again with
            locked = results[3]
            self.assertEqual((locked["error_code"], locked["data"]["code"], locked["data"]["time"]),
                             (-40401, -40404, 4))
            self.assertEqual(locked["data"]["sec_left"], 1000)
            # While locked even the right password gets the lock, with the seconds left.
            right = self.client(peer)
            again = right.login()
            self.assertEqual((again["error_code"], again["data"]["code"]), (-40401, -40404))
            self.assertTrue(0 < again["data"]["sec_left"] <= 1000)
            self.assertIsNone(right.token)
            checks = [e["login"] for e in peer.wait_log(9) if e["login"]["step"] == "credentials"]
            self.assertEqual([(c["form"], c["matched"], c["outcome"]) for c in checks[:4]],
                             [("scrambled", False, "wrong_password"), ("rsa", False, "wrong_password"),
                              ("md5", False, "wrong_password"), ("md5", False, "locked")])
            self.assertEqual(peer.log()[-1]["login"], {"step": "probe", "user": "admin", "outcome": "locked",
                                                       "sec_left": again["data"]["sec_left"], "failures": 4})
            self.assert_no_password(peer)
        finally:
            peer.stop()

    def test_refused_logins(self):
        cases = [
            # name, switches, client, expected reply code, data.code, outcome of the last login step
            ("code-40414", ["--wrong-password-code", "-40414"], {"password": "wrong"}, -40414, None,
             "wrong_password"),
            ("unknown-user", [], {"user": "guest"}, -40401, None, "unknown_user"),
            ("locked-at-start", ["--locked-for", "600"], {}, -40401, -40404, "locked"),
        ]
        for name, args, kw, code, data_code, outcome in cases:
            with self.subTest(name=name):
                peer = self.start("refused-" + name, "--encrypt-types", "1", *args)
                try:
                    client = self.client(peer, **kw)
                    reply = client.call(GET_INFO)
                    self.assertEqual(reply["error_code"], code)
                    self.assertEqual(reply.get("data", {}).get("code"), data_code)
                    if data_code == -40404:
                        self.assertTrue(0 < reply["data"]["sec_left"] <= 600)
                    self.assertIsNone(client.token)
                    last = peer.wait_log(2)[-1]
                    self.assertEqual(last["login"]["outcome"], outcome)
                    self.assertFalse(any("stok" in e["reply"] for e in peer.log()))
                finally:
                    peer.stop()

    def test_credential_checks_that_fail_say_why(self):
        peer = self.start("login-why", "--rsa-key", self.key)
        bare = start_camera(self.work, "login-no-constants", "--account", "admin=x", "--encrypt-types", "1")
        try:
            port = peer.ports["http"]
            md5 = self.client(peer, form="3")
            offer = md5.probe()["data"]
            body, first = md5.credentials(offer)
            self.assertEqual(first["error_code"], 0)
            replayed = md5.login_send(body)[1]  # the same nonce a second time
            self.assertEqual(replayed["error_code"], -40401)
            unencoded = self.client(peer, form="2", encode=False)
            _, reply = unencoded.credentials(unencoded.probe()["data"])
            self.assertEqual(reply["error_code"], -40401)
            junk = {"login": {"encrypt_type": "2", "md5_encrypt_type": "", "password": "AAAA",
                              "username": "admin"}, "method": "do"}
            typed = {"login": {"encrypt_type": 3, "password": "x", "username": "admin"}, "method": "do"}
            for body in (junk, typed):
                post(port, json.dumps(body))
            reasons = [e["login"]["reason"] for e in peer.wait_log(7) if e["login"]["step"] == "credentials"]
            self.assertEqual(reasons[1:], ["no issued nonce gives this digest",
                                           "password value is not percent-encoded",
                                           "not an RSA PKCS#1 v1.5 block under this key",
                                           "encrypt_type is not a JSON string"])
            no_constants = LoginClient(self, bare.ports["http"], "x", scrambler=self.scrambler)
            self.assertEqual(no_constants.login()["error_code"], -40401)
            self.assertEqual(bare.wait_log(2)[1]["login"]["reason"],
                             "no scrambler constants to check against")
        finally:
            peer.stop()
            bare.stop()

    def test_token_serves_n_requests_then_one_fresh_login(self):
        peer = self.start("login-expiry", "--encrypt-types", "1", "--token-requests", "2")
        try:
            client = self.client(peer)
            self.assertEqual(client.call(GET_INFO)["error_code"], 0)
            first = client.token
            self.assertEqual(client.send(GET_INFO).json()["error_code"], 0)
            self.assertEqual(client.send(GET_INFO).json()["error_code"], -40401)  # expired
            self.assertEqual(client.send(GET_INFO).json()["error_code"], -40401)  # and forgotten
            self.assertEqual(client.call(GET_INFO)["error_code"], 0)
            self.assertNotEqual(client.token, first)
            states = [s for s in login_steps(peer.wait_log(11))]
            self.assertEqual(states, [
                ("/", "none", -40401), ("/", "probe", "credentials_needed"), ("/", "credentials", "token"),
                ("/stok=%s/ds" % first, "login", 0), ("/stok=%s/ds" % first, "login", 0),
                ("/stok=%s/ds" % first, "expired", -40401), ("/stok=%s/ds" % first, "unknown", -40401),
                ("/stok=%s/ds" % first, "unknown", -40401), ("/", "probe", "credentials_needed"),
                ("/", "credentials", "token"), ("/stok=%s/ds" % client.token, "login", 0)])
        finally:
            peer.stop()

    def test_refused_again_after_login(self):
        scenario = {"codes": {"not_logged_in": -40409}, "modules": {"system": {"basic_info": {}}}}
        peer = self.start("login-refused-after", "--encrypt-types", "1", "--refuse-after-login",
                          "--login-token", "handed-out", scenario=scenario)
        try:
            client = self.client(peer)
            self.assertEqual(client.call(GET_INFO), {"error_code": -40409})
            self.assertEqual(client.token, "handed-out")
            self.assertEqual(login_steps(peer.wait_log(4)), [
                ("/", "none", -40409), ("/", "probe", "credentials_needed"), ("/", "credentials", "token"),
                ("/stok=handed-out/ds", "refused_after_login", -40409)])
        finally:
            peer.stop()

    def test_login_reports_the_account_group(self):
        peer = self.start("login-group", "--encrypt-types", "1", "--group", "admin=operator")
        try:
            client = self.client(peer)
            reply = client.login()
            self.assertEqual((reply["error_code"], reply["user_group"]), (0, "operator"))
            self.assertIsNone(client.token)  # a careful client takes no token from outside "root"
        finally:
            peer.stop()

    def test_login_state_outlives_a_scenario_switch(self):
        peer = self.start("login-switch", "--encrypt-types", "1")
        try:
            client = self.client(peer)
            self.assertEqual(client.call(GET_INFO)["error_code"], 0)
            new = {"modules": {"system": {"basic_info": {"usb_slot_num": "2"}}}}
            curl("http://127.0.0.1:%d/__sim/scenario" % peer.ports["http"], json.dumps(new))
            self.assertEqual(client.send(GET_INFO).json()["system"]["basic_info"]["usb_slot_num"], "2")
        finally:
            peer.stop()

    def test_recorder_logs_in_and_forwards(self):
        peer = self.start("login-recorder", "--recorder", "--encrypt-types", "1")
        try:
            client = self.client(peer)
            reply = client.call(forward("1", {"method": "get", "device_info": {"name": "basic_info"}}))
            self.assertEqual(reply["error_code"], 0)
            self.assertEqual(reply["content"]["device_info"]["basic_info"]["dev_name"], "Gate")
            self.assertEqual([s[1] for s in login_steps(peer.wait_log(4))],
                             ["none", "probe", "credentials", "login"])
        finally:
            peer.stop()


# A CoAP client of its own: header, 8-byte token, payload marker, payload.
def coap_message(mtype, code, mid, token, payload=b""):
    out = bytes([0x40 | (mtype << 4) | len(token), code]) + mid.to_bytes(2, "big") + token
    return out + (b"\xff" + payload if payload else b"")


def coap_parse(data):
    tkl = data[0] & 0x0F
    msg = {"type": (data[0] >> 4) & 3, "code": data[1], "mid": int.from_bytes(data[2:4], "big"),
           "token": data[4:4 + tkl], "payload": b""}
    i = 4 + tkl
    while i < len(data):
        if data[i] == 0xFF:
            msg["payload"] = data[i + 1:]
            break
        delta, length = data[i] >> 4, data[i] & 0x0F
        i += 1
        for n in (delta, length):
            i += {13: 1, 14: 2}.get(n, 0)
        if length == 13:
            length = data[i - 1] + 13
        elif length == 14:
            length = int.from_bytes(data[i - 2:i], "big") + 269
        i += length
    return msg


def openssl_aes(decrypt, mode, padding, data):
    argv = ["openssl", "enc", "-aes-128-" + mode, "-d" if decrypt else "-e", "-K", KEY_HEX]
    if mode != "ecb":
        argv += ["-iv", IV_HEX]
    if padding == "none":
        argv.append("-nopad")
    result = subprocess.run(argv, input=data, capture_output=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr.decode())
    return result.stdout


class CoapClient:
    def __init__(self, port, mode=None, padding="pkcs7"):
        self.addr = ("127.0.0.1", port)
        self.mode = mode
        self.padding = padding
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # A safety net so that a broken peer fails the check instead of hanging it.
        self.sock.settimeout(20)

    def send(self, message):
        wire = openssl_aes(False, self.mode, self.padding, message) if self.mode else message
        self.sock.sendto(wire, self.addr)

    def receive(self):
        data, _ = self.sock.recvfrom(65536)
        return coap_parse(openssl_aes(True, self.mode, self.padding, data) if self.mode else data)

    def close(self):
        self.sock.close()


CON, NON, ACK, RST = 0, 1, 2, 3
POST, GET, CONTENT, METHOD_NOT_ALLOWED = 0x02, 0x01, 0x45, 0x85
TOKEN = bytes.fromhex("0102030405060708")


def aligned_get():
    """A request whose datagram is a whole number of AES blocks (for the
    runs without padding)."""
    body = '{"method":"get","video":{"name":"main"}}'
    while (4 + len(TOKEN) + 1 + len(body)) % 16:
        body += " "
    return body.encode()


class CoapRoadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_programs("openssl")
        cls.work = Workdir()
        # The reply to the probe is sized to whole blocks too, so that the
        # unpadded runs can carry it.
        reply = '{"error_code":0,"video":{"main":{"bitrate":"2048"}}}'
        while (4 + len(TOKEN) + 1 + len(reply)) % 16:
            reply += " "
        cls.scenario = {"modules": {"video": {"main": {"bitrate": "2048"}}},
                        "rules": [{"match": {"road": "coap", "module": "video"}, "raw": reply}]}
        cls.reply = reply

    @classmethod
    def tearDownClass(cls):
        cls.work.tmp.cleanup()

    def start(self, name, *args):
        return start_camera(self.work, name, *args, scenario=self.scenario)

    def test_confirmable_post_gets_a_piggybacked_ack_under_each_cipher(self):
        configs = [(None, "pkcs7", KEY_TEXT), ("ecb", "pkcs7", KEY_TEXT), ("cbc", "pkcs7", KEY_HEX),
                   ("cbc", "none", KEY_TEXT), ("cfb", "pkcs7", KEY_TEXT), ("ofb", "none", KEY_HEX)]
        for mode, padding, key in configs:
            with self.subTest(mode=mode, padding=padding):
                args = [] if mode is None else ["--aes-mode", mode, "--aes-key", key,
                                                "--aes-iv", IV_HEX, "--aes-padding", padding]
                peer = self.start("coap-%s-%s" % (mode, padding), *args)
                client = CoapClient(peer.ports["coap"], mode, padding)
                try:
                    client.send(coap_message(CON, POST, 0x1234, TOKEN, aligned_get()))
                    reply = client.receive()
                    self.assertEqual((reply["type"], reply["code"], reply["mid"], reply["token"]),
                                     (ACK, CONTENT, 0x1234, TOKEN))
                    self.assertEqual(reply["payload"].decode(), self.reply)
                    entry = peer.wait_log(1)[0]
                    self.assertEqual((entry["road"], entry["action"], entry["type"], entry["code"]),
                                     ("coap", "answered", "CON", "0.02"))
                    self.assertEqual((entry["mid"], entry["token"]), (0x1234, TOKEN.hex()))
                    self.assertEqual(entry["body"], aligned_get().decode())
                finally:
                    client.close()
                    peer.stop()

    def test_message_kinds(self):
        peer = self.start("coap-kinds", "--aes-mode", "cbc", "--aes-key", KEY_TEXT, "--aes-iv", IV_HEX)
        client = CoapClient(peer.ports["coap"], "cbc")
        try:
            client.send(coap_message(CON, 0, 0x0101, b""))  # ping
            self.assertEqual((client.receive()["type"]), RST)
            client.send(coap_message(CON, GET, 0x0102, TOKEN, b"{}"))
            reply = client.receive()
            self.assertEqual((reply["type"], reply["code"], reply["token"]), (ACK, METHOD_NOT_ALLOWED, TOKEN))
            client.send(coap_message(NON, POST, 0x0103, TOKEN, b'{"method":"get","nosuch":{}}'))
            reply = client.receive()
            self.assertEqual((reply["type"], reply["code"], reply["token"]), (NON, CONTENT, TOKEN))
            self.assertEqual(json.loads(reply["payload"]), {"error_code": -40106})
            # A datagram the cipher cannot take is logged and dropped.
            client.sock.sendto(b"12345", client.addr)
            entries = peer.wait_log(4)
            self.assertEqual([e["action"] for e in entries], ["ping", "answered", "answered", "undecryptable"])
        finally:
            client.close()
            peer.stop()

    def test_dropped_datagrams_and_replies_are_made_up_by_retransmission(self):
        peer = self.start("coap-drops", "--coap-drop", "2", "--coap-drop-replies", "1")
        client = CoapClient(peer.ports["coap"])
        try:
            request = coap_message(CON, POST, 0x2222, TOKEN, aligned_get())
            for count in (1, 2, 3):
                client.send(request)
                self.assertEqual(len(peer.wait_log(count)), count)
            client.send(request)  # the reply to the third was worked out but not sent
            reply = client.receive()
            self.assertEqual((reply["type"], reply["mid"], reply["payload"].decode()), (ACK, 0x2222, self.reply))
            client.send(request)  # a later retransmission gets the same answer again
            self.assertEqual(client.receive()["payload"].decode(), self.reply)
            entries = peer.wait_log(5)
            self.assertEqual([e["action"] for e in entries],
                             ["dropped", "dropped", "answered", "retransmission", "retransmission"])
            self.assertTrue(entries[2]["reply_dropped"])
            self.assertTrue(entries[3]["answered"])
        finally:
            client.close()
            peer.stop()

    def test_duplicate_reply_and_wrong_token(self):
        peer = self.start("coap-odd", "--coap-duplicate-reply", "--coap-wrong-token")
        client = CoapClient(peer.ports["coap"])
        try:
            client.send(coap_message(CON, POST, 0x3333, TOKEN, aligned_get()))
            first, second = client.receive(), client.receive()
            self.assertEqual(first, second)
            self.assertEqual(first["mid"], 0x3333)
            self.assertNotEqual(first["token"], TOKEN)
        finally:
            client.close()
            peer.stop()


class MediaRoadTest(unittest.TestCase):
    """The stream request road: curl's own Digest answer (over the full
    URI) against the road's hashlib check of the scrambled password."""

    def test_digest_then_stream_and_echo(self):
        need_programs("curl")
        work = Workdir()
        peer = start_camera(work, "media", "--media-port", "0", "--media-auth", "digest",
                            "--account", "admin=secret", "--scramble-fixed", "abc",
                            "--scramble-table", "QRSTUVWXYZ", "--scramble-combine", "sum")
        try:
            port = peer.ports["media"]
            table = b"QRSTUVWXYZ"
            scrambled = bytes(table[(p + f) % len(table)] for p, f in
                              zip(b"secret", b"abc" + b"\0" * 3)).decode()
            url = "http://127.0.0.1:%d/stream/video/h264?resolution=vga" % port
            wrong = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--digest",
                                    "-u", "admin:secret", "--", url], capture_output=True, text=True)
            self.assertEqual(wrong.stdout, "401")
            # The stream never ends: curl is stopped once the greeting came.
            right = subprocess.Popen(["curl", "-s", "-N", "--max-time", "60", "--digest",
                                      "-u", "admin:" + scrambled, "--", url], stdout=subprocess.PIPE)
            try:
                got = right.stdout.readline()
            finally:
                right.kill()
                right.wait()
            self.assertEqual(got, b"stream-start\n")
            entries = [e for e in peer.wait_log(4) if e.get("road") == "media"]
            self.assertEqual([e["status"] for e in entries][-2:], [401, 200])
            self.assertTrue(entries[-1]["auth"]["ok"])
            self.assertEqual(entries[-1]["query"], "resolution=vga")
        finally:
            peer.stop()
            work.tmp.cleanup()


class RtpAvTest(unittest.TestCase):
    """The picture and sound stream of a multitrans unit: packets in time
    order, each stream numbered without gaps, and the payloads carrying
    the files' own NAL units, access units and samples."""

    def test_h265_and_alaw_packets_carry_the_files_in_time_order(self):
        need_programs("ffmpeg")
        from camera.data_channels import rtp_av_packets
        from simcore.rtp_packets import annexb_nal_units
        work = Workdir()
        try:
            video = os.path.join(work.path, "v.hevc")
            audio = os.path.join(work.path, "a.alaw")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2",
                            "-f", "lavfi", "-i", "sine=r=8000:d=2", "-map", "0:v", "-c:v", "libx265",
                            "-x265-params", "log-level=error", "-f", "hevc", video, "-map", "1:a",
                            "-c:a", "pcm_alaw", "-f", "alaw", audio], check=True)
            packets = rtp_av_packets({"video": {"path": video, "codec": "H265", "channel": 2},
                                      "audio": {"path": audio, "codec": "G711alaw", "channel": 3}})
            times = [t for t, _ in packets]
            self.assertEqual(times, sorted(times))
            by_channel = {2: [], 3: []}
            for _, p in packets:
                self.assertEqual(p[0:1], b"$")
                self.assertEqual(int.from_bytes(p[2:4], "big"), len(p) - 4)
                by_channel[p[1]].append(p[4:])
            for rtp in by_channel.values():
                self.assertEqual([int.from_bytes(r[2:4], "big") for r in rtp], list(range(1, len(rtp) + 1)))
            # The sound: 160 samples a packet, stamped by its first sample.
            with open(audio, "rb") as f:
                samples = f.read()
            self.assertEqual(b"".join(r[12:] for r in by_channel[3]), samples)
            self.assertEqual([int.from_bytes(r[4:8], "big") for r in by_channel[3]],
                             list(range(0, len(samples), 160)))
            # The picture: fragments joined again give the NAL units; the
            # 50 pictures are stamped 3600 apart, each ended by a marker.
            nals, current = [], b""
            for r in by_channel[2]:
                payload = r[12:]
                if (payload[0] >> 1) & 0x3F == 49:
                    if payload[2] & 0x80:
                        current = bytes([(payload[0] & 0x81) | ((payload[2] & 0x3F) << 1), payload[1]])
                    current += payload[3:]
                    if payload[2] & 0x40:
                        nals.append(current)
                else:
                    nals.append(payload)
            with open(video, "rb") as f:
                self.assertEqual(nals, annexb_nal_units(f.read()))
            marked = [int.from_bytes(r[4:8], "big") for r in by_channel[2] if r[1] & 0x80]
            self.assertEqual(marked, [3600 * i for i in range(50)])
        finally:
            work.tmp.cleanup()


class MultipartStepsTest(unittest.TestCase):
    """A multipart answer's units as steps: units written at once gather,
    a paced stream is a step of its own whose parts carry the file."""

    def test_a_paced_stream_is_a_step_of_its_own_between_the_others(self):
        from camera.data_channels import DataChannels
        work = Workdir()
        try:
            path = os.path.join(work.path, "sound.ts")
            data = bytes(range(256)) * 20
            with open(path, "wb") as f:
                f.write(data)
            channels = DataChannels(None, {})
            reply = {"part": {"type": "application/json", "session": 1, "body": "{}"}}
            paced = {"stream": {"file": path, "type": "audio/mp2t", "session": 1, "part_bytes": 1880,
                                "pace_seconds": 3, "lead_seconds": 1}}
            steps = channels.unit_steps([reply, dict(reply), paced, {"end": True}], "b", None)
            self.assertEqual([(pace, len(parts)) for pace, parts in steps],
                             [((0, 0), 2), ((3, 1), 3), ((0, 0), 1)])
            unpaced = dict(paced["stream"])
            del unpaced["pace_seconds"], unpaced["lead_seconds"]
            self.assertEqual(b"".join(steps[1][1]), channels.unit_bytes({"stream": unpaced}, "b", None))
            bodies = [part.split(b"\r\n\r\n", 1)[1][:-2] for part in steps[1][1]]
            self.assertEqual(b"".join(bodies), data)
        finally:
            work.tmp.cleanup()

    def test_a_close_ends_the_steps_without_the_end_tag(self):
        from camera.data_channels import CLOSE, DataChannels
        channels = DataChannels(None, {})
        reply = {"part": {"type": "application/json", "session": 1, "body": "{}"}}
        steps = channels.unit_steps([reply, {"close": True}, {"end": True}], "b", None)
        self.assertEqual([(step, len(parts)) for step, parts in steps], [((0, 0), 1), (CLOSE, 0)])


class MultipartAnswersTest(unittest.TestCase):
    """A multipart stream whose client's commands are answered: the
    response part carries the command's seq on its session, then the
    answer's units follow; a command without an answer gets none, and the
    list's last answer repeats."""

    def test_commands_get_their_answers_then_the_units(self):
        work = Workdir()
        after = {"part": {"type": "video/mp2t", "session": 5, "body": "after-the-change"}}
        scenario = {"kind": "multipart", "boundary": "bnd", "read_client": True,
                    "units": [{"part": {"type": "video/mp2t", "session": 5, "body": "before"}}],
                    "answers": {"change_resolutions": [{"params": {"error_code": 0}, "then": [after]},
                                                       {"params": {"error_code": -1}, "session": 9}]}}
        peer = start_camera(work, "answers", "--media-port", "0",
                            "--media-scenario", work.write("scenario.json", scenario))
        sock = socket.create_connection(("127.0.0.1", peer.ports["media"]), timeout=20)
        try:
            sock.sendall(b"POST /stream HTTP/1.1\r\nContent-Type: multipart/mixed; boundary=client\r\n\r\n")

            def command(name, seq):
                body = json.dumps({"type": "request", "seq": seq,
                                   "params": {"method": "do", name: {"channels": [0]}}}).encode()
                sock.sendall(b"--client\r\nX-Session-Id: 5\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body + b"\r\n")

            got = b""

            def read_until(marker):
                nonlocal got
                while marker not in got:
                    more = sock.recv(65536)
                    self.assertTrue(more, "closed before %r; got %r" % (marker, got))
                    got += more

            read_until(b"before")
            command("stop_probe", 1)
            command("change_resolutions", 7)
            read_until(b"after-the-change")
            command("change_resolutions", 8)
            read_until(b'"seq": 8')
            sock.sendall(b"--client--\r\n")
            sock.shutdown(socket.SHUT_WR)
            while True:
                more = sock.recv(65536)
                if not more:
                    break
                got += more
            text = got.decode("latin-1")
            first = text.index('"seq": 7')
            self.assertLess(first, text.index("after-the-change"))
            self.assertIn("X-Session-Id: 5", text[text.rindex("--bnd", 0, first):first])
            self.assertIn('"error_code": 0', text[first:text.index("after-the-change")])
            second = text.index('"seq": 8')
            self.assertIn("X-Session-Id: 9", text[text.rindex("--bnd", 0, second):second])
            self.assertIn('"error_code": -1', text[second:])
            self.assertNotIn('"seq": 1', text)
            entries = peer.wait_log(1)
            deadline = time.monotonic() + 20
            while not any(e.get("kind") == "client-parts-end" for e in entries) and time.monotonic() < deadline:
                entries = peer.wait_log(len(entries) + 1, 1)
            answered = [(e["command"], e["seq"], e["units"]) for e in entries if e.get("kind") == "client-answered"]
            self.assertEqual(answered, [("change_resolutions", 7, 1), ("change_resolutions", 8, 0)])
        finally:
            sock.close()
            peer.stop()
            work.tmp.cleanup()


class PlainRelay:
    """A listener standing in for the relay: takes one push, answers 200,
    reads what the device pushes until it has `expect` bytes."""

    def __init__(self, expect):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(20)
        self.port = self.sock.getsockname()[1]
        self.expect = expect
        self.head = b""
        self.body = b""
        self.got_all = threading.Event()
        self.release = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        conn, _ = self.sock.accept()
        conn.settimeout(20)
        data = b""
        while b"\r\n\r\n" not in data:
            data += conn.recv(4096)
        self.head, _, self.body = data.partition(b"\r\n\r\n")
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n")
        while len(self.body) < self.expect:
            chunk = conn.recv(65536)
            if not chunk:
                break
            self.body += chunk
        conn.sendall(b"\x44" * 10)  # talk audio for the device
        self.got_all.set()
        self.release.wait(20)
        conn.close()
        self.sock.close()


class RelayAgentTest(unittest.TestCase):
    def setUp(self):
        need_programs("curl")
        self.work = Workdir()
        self.stream = bytes((i * 13) & 0xFF for i in range(100000))
        path = os.path.join(self.work.path, "stream.bin")
        with open(path, "wb") as f:
            f.write(self.stream)
        self.peer = start_camera(self.work, "camera", scenario={
            "relay": {"stream": path, "cookie": "rk%3D1", "privacy": True}})
        self.port = self.peer.ports["http"]

    def tearDown(self):
        self.peer.stop()
        self.work.tmp.cleanup()

    def do(self, name, fields):
        return post_json(self.port, {"method": "do", "relay": {name: fields}})

    def test_older_agent_runs_its_command_and_pushes(self):
        relay = PlainRelay(len(self.stream))
        target = "/relayservice?deviceid=D1&type=video&resolution=VGA"
        command = ("relayd -u 'ad min' -p 'a'\\''b' -d 'http://127.0.0.1:%d%s' -s 'http://127.0.0.1:80/x' "
                   "-a 'X-token: t' -t 3600 " % (relay.port, target))
        reply = self.do("requestRelay", {"command": urllib.parse.quote(command, safe=""),
                                         "relayUrl": "x", "token": "t"})
        self.assertEqual(reply["error_code"], 0)
        self.assertEqual(reply["result"]["isPrepared"], 0)
        self.assertTrue(relay.got_all.wait(30))
        self.assertTrue(relay.head.startswith(("POST %s HTTP/1.1" % target).encode()))
        self.assertIn(b"X-Relay-Push: S+1", relay.head)
        self.assertEqual(relay.body, self.stream)
        ready = self.do("isRelayPrepared", {"sid": reply["result"]["sid"]})
        self.assertEqual(ready["result"], {"sid": "S%2B1", "isPrepared": 1, "realServerKey": "rk%3D1"})
        # The same relay path again while its push runs.
        again = self.do("requestRelay", {"command": urllib.parse.quote(command, safe=""),
                                         "relayUrl": "x", "token": "t"})
        self.assertEqual(again, {"error_code": -80703})
        relay.release.set()
        relay.thread.join(30)
        entries = [e for e in self.peer.wait_log(1) if e.get("road") == "relay"]
        words = [e for e in entries if e.get("event") == "request"][0]["words"]
        self.assertEqual(words[:5], ["relayd", "-u", "ad min", "-p", "a'b"])
        self.assertTrue(self.wait_for_event("talk"))

    def wait_for_event(self, event):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if any(e.get("event") == event for e in self.peer.log()):
                return True
            self.peer.wait_log(len(self.peer.log()) + 1)
        return False

    def test_privacy_is_asked_for_and_a_failed_push_ends_the_session(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()  # nobody listens: the push is refused
        fields = {"version": "1.3", "relay_req_url": urllib.parse.quote("/relayservice?deviceid=D2", safe=""),
                  "relay_server": "127.0.0.1", "relays_port": port, "token": "t", "stream_type": 0,
                  "protocol": 0}
        self.assertEqual(self.do("request_relay", fields)["error_code"], -52212)
        fields["privary_auth"] = 1
        first = self.do("request_relay", fields)
        self.assertEqual(first["result"], {"sid": "S%2B1", "is_prepared": 0})
        self.assertTrue(self.wait_for_event("push_closed"))
        # The session ended: the same path is taken again.
        self.assertEqual(self.do("request_relay", fields)["result"]["sid"], "S%2B2")
        self.assertEqual(self.do("is_relay_prepared", {"sid": "nobody"})["error_code"], -40210)


if __name__ == "__main__":
    run_main()
