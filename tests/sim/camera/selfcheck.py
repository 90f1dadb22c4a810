#!/usr/bin/python3
"""Self-check of the simulated camera: starts it, talks to it with curl over
HTTP and with a small CoAP client of its own (AES by the openssl command line)
over UDP, and compares replies and the request log."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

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
        cls.peer = start_camera(cls.work, "camera", "--token", "extra-token", scenario=SCENARIO)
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


if __name__ == "__main__":
    run_main()
