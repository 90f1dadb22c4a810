#!/usr/bin/python3
"""Self-check of the simulated clouds: starts a simulated camera and the
server over HTTPS with a certificate from a test CA, sends requests with curl
(signatures made with the openssl command line), and compares replies and
both request logs."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore.peer_process import SIM_DIR, PeerProcess, curl, need_programs, run_main  # noqa: E402

SECRET = "check-secret-7f3a"
ACCESS_KEY = "d2c9a7e1-6b3f-4c71-9e0d-7c1b5f8a3e26"
COOKIE = "SIMSESSION=check-cookie"
EXPIRED = "SIMSESSION=old-cookie"

CAMERA = {
    "modules": {"video": {"main": {"bitrate": "2048"}},
                "function": {"module_spec": {"max_channel_num": "1"}}},
    "rules": [{"match": {"module": "slow_probe"}, "delay_ms": 3000}],
}

STORED_VIDEO = {"main": {"bitrate": "512"}}


def lists_device(dev_id, region, kind="IPC", channels=()):
    return {"deviceIndex": dev_id, "deviceType": kind, "projectId": "PX", "regionId": region,
            "extend": {"permissionList": [1], "previewCapability": {"fishEye": "1"},
                       "channelList": [{"deviceIndex": c, "regionId": r, "channel": n + 1,
                                        "permissionList": [0]}
                                       for n, (c, r) in enumerate(channels)]}}


# Twelve cameras (ids of two lengths), a recorder with a channel in another
# region, a region tree RA > RB and a region without rights.
DEVICE_LISTS = {
    "regions": [{"regionId": "RA", "parentId": ""}, {"regionId": "RB", "parentId": "RA"},
                {"regionId": "RC", "parentId": ""}],
    "devices": [lists_device("C%d" % n, "RA" if n % 2 else "RB") for n in range(9)]
    + [lists_device("C%d" % n, "RC") for n in range(10, 13)]
    + [lists_device("N1", "RB", "NETWORKVIDEORECORDER", (("N1C1", "RB"), ("N1C2", "RA")))],
    "storages": {"C1": [{"storageType": 1, "storageDevId": "C1", "storageDevName": "c1",
                         "protocol": "rtsp"}]},
    "denied_regions": ["RC"],
}

# The lists of the account "night": one project of its own, one camera.
NIGHT_LISTS = {
    "enterprises": [{"enterpriseId": "EN", "enterpriseName": "Night", "projects": ["PN"]}],
    "projects": [{"projectId": "PN", "projectName": "Night"}],
    "regions": [{"regionId": "RN", "parentId": "", "projectId": "PN"}],
    "devices": [dict(lists_device("NC1", "RN"), projectId="PN")],
}


ALARM_LOG = {
    "logs": [{"logId": 10 + i, "logTime": 1000 * (5 - i), "projectId": "p1", "devId": "d%d" % (i % 2),
              "readMark": 0, "msgType": 1, "alarmName": "n"} for i in range(5)],
    "permitted": {"p1": [{"deviceIndex": "d0", "deviceType": "IPC"}]},
    "union": {"12": [{"unionDevId": "u1", "unionDevName": "U"}]},
}


def scenario():
    return {
        "business": {"cookies": [COOKIE], "expired_cookies": [EXPIRED],
                     "accounts": {"operator": "right-password", "night": "night-password"},
                     "device_lists": DEVICE_LISTS, "user_device_lists": {"night": NIGHT_LISTS},
                     "alarm_log": ALARM_LOG},
        "devices": {
            "SIMCAM0001": {
                "details_v1": {"ethernet": "aa-bb", "deviceName": "Cam", "channel": 0, "ipcList": []},
                "details_v2": {"mac": "aa-bb", "deviceName": "Cam",
                               "extendInfo": {"previewCapability": {"multiSensor": "1", "channelInfoVos": [
                                   {"channelName": "A", "channelId": 1, "sensorType": "panorama", "msgPush": "1"}]}}},
                "cache": {"config": {"video": STORED_VIDEO},
                          "status": {"network": {"wan": {"link_status": "up"}}},
                          "module_spec": {"max_channel_num": "2"},
                          "module_capability": {"video": {"main": "1"}},
                          "device_capability": {"ptz": "1"}},
                "responses": {"passthroughGetMediaEncrypt": {"error_code": 0, "enabled": "on"}},
            },
            "SIMCAM0002": {},
            "SIMCAM0003": {"cache": {"config": {"video": STORED_VIDEO}}},
            "SIMNVR0001": {"endpoint": "inproc",
                           "camera_scenario": os.path.join(SIM_DIR, "camera", "scenarios", "recorder.json")},
            "SIMOFF0001": {"offline": True},
        },
        "rules": [
            {"match": {"device": "NONJSON01"}, "fault": "non_json"},
            {"match": {"device": "WRONGTYPE1"}, "reply": {"error_code": 0, "result": {"responseData": {"a": 1}}},
             "wrong_type": ["error_code", "result.responseData"]},
            {"match": {"device": "DROP000001"}, "fault": "drop"},
            {"match": {"path": "/biz/v1/passthrough4Trustee", "auth_ok": False}, "error_code": -1},
        ],
    }


def openssl(args, data):
    result = subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True)
    return result.stdout


def content_digest(body):
    return openssl(["base64", "-A"], openssl(["dgst", "-md5", "-binary"], body)).decode().strip()


def hmac_sha1_hex(secret, text):
    out = openssl(["dgst", "-sha1", "-hmac", secret, "-r"], text.encode()).decode()
    return out.split()[0]


def canonical(target, extra_info, body, timestamp, nonce):
    first = target[1:] if target.startswith("/") else target
    return "\n".join([first, extra_info, content_digest(body), timestamp, nonce])


def sign(target, extra_info, body, secret=SECRET, access_key=ACCESS_KEY, timestamp=None, nonce="4711"):
    timestamp = str(int(time.time())) if timestamp is None else timestamp
    text = canonical(target, extra_info, body, timestamp, nonce)
    value = "Timestamp=%s,Nonce=%s,AccessKey=%s,Signature=%s" % (
        timestamp, nonce, access_key, hmac_sha1_hex(secret, text))
    return value, text


def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 signed by it."""
    ca_key, ca, key, csr, cert, ext = (os.path.join(folder, n) for n in
                                        ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "ext"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    subprocess.run(["openssl", "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "2",
                    "-subj", "/CN=Simulator Check CA"], check=True, capture_output=True)
    subprocess.run(["openssl", "req"] + ec + ["-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
                   check=True, capture_output=True)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", ext], check=True, capture_output=True)
    return ca, cert, key


class Cloud:
    """A camera and the server in front of it, in one temporary folder."""

    def __init__(self, name, *server_args):
        self.tmp = tempfile.TemporaryDirectory()
        folder = self.tmp.name
        self.ca, cert, key = make_certificates(folder)
        camera_scn = os.path.join(folder, "camera.json")
        with open(camera_scn, "w") as f:
            json.dump(CAMERA, f)
        self.camera = PeerProcess("camera/sim_camera.py", ["--port", "0", "--coap-port", "-1",
                                                           "--scenario", camera_scn], folder, name + "-camera")
        cam_port = self.camera.wait_ready()["http"]
        server_scn = os.path.join(folder, "server.json")
        with open(server_scn, "w") as f:
            json.dump(scenario(), f)
        camera_url = "http://127.0.0.1:%d" % cam_port
        self.server = PeerProcess("server/sim_server.py", [
            "--port", "0", "--cert", cert, "--key", key, "--scenario", server_scn,
            "--signing-secret", SECRET, "--device", "SIMCAM0001=" + camera_url,
            "--device", "SIMCAM0002=" + camera_url] + list(server_args), folder, name)
        self.port = self.server.wait_ready()["https"]

    def url(self, target):
        return "https://127.0.0.1:%d%s" % (self.port, target)

    def signed(self, target, body, extra_info="Term-Id=check", tamper_body=None, **kw):
        data = body.encode() if isinstance(body, str) else body
        value, _ = sign(target, extra_info, data, **kw)
        sent = data if tamper_body is None else tamper_body
        return curl(self.url(target), sent, cacert=self.ca,
                    headers=("X-Authorization: " + value, "X-ExtraInfo: " + extra_info,
                             "Content-Type: application/json; charset=UTF-8"))

    def business(self, path, obj, cookie=COOKIE):
        headers = ("Content-Type: application/json; charset=UTF-8",) + (("Cookie: " + cookie,) if cookie else ())
        body = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
        return curl(self.url(path), body, cacert=self.ca, headers=headers)

    def last_server_entry(self, path):
        return [e for e in self.server.log() if e["path"] == path][-1]

    def stop(self):
        self.server.stop()
        self.camera.stop()
        self.tmp.cleanup()


class CloudTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_programs("curl", "openssl")
        cls.cloud = Cloud(cls.__name__)

    @classmethod
    def tearDownClass(cls):
        cls.cloud.stop()


class ConsumerSignatureTest(CloudTestCase):
    def test_signatures_made_by_openssl_are_accepted(self):
        passthrough = '{"deviceId":"SIMCAM0001","requestData":{"method":"get","video":{"name":"main"}}}'
        cases = [
            ("/biz/v1/passthrough", "Term-Id=", passthrough),
            ("/biz/v1/passthrough?appType=pc&appVer=1.0.0&locale=zh%2DCN", "Account-Token=tok-1,Term-Id=t 9",
             passthrough),
            ("/biz/v1/getDeviceCapability?token=a%2Fb%3D", "Term-Id=x", '{"deviceId":"SIMCAM0001"}'),
            ("//biz/v1/getDeviceCapability", "Term-Id=x", '{"deviceId":"SIMCAM0001"}'),
            ("/biz/v1/getDeviceModuleSpec", "Term-Id=", ""),
        ]
        for target, extra, body in cases:
            with self.subTest(target=target, extra=extra):
                reply = self.cloud.signed(target, body, extra)
                self.assertNotEqual(reply.json()["error_code"], -82401)
                entry = [e for e in self.cloud.server.log() if e["target"] == target][-1]
                value, text = sign(target, extra, body.encode(), timestamp=entry["auth"]["timestamp"])
                self.assertTrue(entry["auth"]["ok"])
                self.assertEqual(entry["auth"]["canonical"], text)
                self.assertEqual(entry["auth"]["expected"], value.rsplit("Signature=", 1)[1])
                self.assertEqual(entry["body"], body)

    def test_requests_that_do_not_check_out_are_refused(self):
        target, body = "/biz/v1/passthrough", '{"deviceId":"SIMCAM0001","requestData":{}}'
        value, _ = sign(target, "Term-Id=a", body.encode())
        cases = [
            ("body changed after signing", dict(tamper_body=body.replace("0001", "0002").encode()), "signature"),
            ("other secret", dict(secret="not-the-secret"), "signature"),
            ("other access key", dict(access_key="00000000-0000-0000-0000-000000000000"), "access_key"),
        ]
        for why, kw, reason in cases:
            with self.subTest(why=why):
                self.assertEqual(self.cloud.signed(target, body, "Term-Id=a", **kw).json(),
                                 {"error_code": -82401, "msg": "signature " + reason})
                self.assertEqual(self.cloud.last_server_entry(target)["auth"]["reason"], reason)
        headers_cases = [
            ("query added after signing", target + "?token=x", ["X-Authorization: " + value, "X-ExtraInfo: Term-Id=a"],
             "signature"),
            ("extra info changed", target, ["X-Authorization: " + value, "X-ExtraInfo: Term-Id=b"], "signature"),
            ("no extra info", target, ["X-Authorization: " + value], "signature"),
            ("no signature", target, ["X-ExtraInfo: Term-Id=a"], "missing"),
            ("malformed", target, ["X-Authorization: Timestamp=1,Nonce", "X-ExtraInfo: Term-Id=a"], "malformed"),
        ]
        for why, sent_target, headers, reason in headers_cases:
            with self.subTest(why=why):
                reply = curl(self.cloud.url(sent_target), body, cacert=self.cloud.ca, headers=headers)
                self.assertEqual(reply.json()["error_code"], -82401)
                self.assertEqual(self.cloud.last_server_entry(target)["auth"]["reason"], reason)

    def test_a_rule_written_for_refused_requests_shapes_them(self):
        target = "/biz/v1/passthrough4Trustee"
        reply = curl(self.cloud.url(target), "{}", cacert=self.cloud.ca)
        self.assertEqual(reply.json(), {"error_code": -1})

    def test_stale_timestamps_are_refused_when_asked_to(self):
        cloud = Cloud("skew", "--max-clock-skew", "600")
        try:
            body = '{"deviceId":"SIMCAM0001"}'
            target = "/biz/v1/getDeviceCapability"
            self.assertEqual(cloud.signed(target, body).json()["error_code"], 0)
            old = str(int(time.time()) - 7200)
            self.assertEqual(cloud.signed(target, body, timestamp=old).json()["error_code"], -82401)
            self.assertEqual(cloud.last_server_entry(target)["auth"]["reason"], "timestamp")
        finally:
            cloud.stop()


class StatisticsServiceTest(CloudTestCase):
    """The statistics uploads, signed with the openssl command line."""

    PATH = "/api/data/appStatistics/uploadBasicData"

    def post(self, body, request_id="100663296", path=PATH, secret=None, key_id=None, sent=None,
             content_type="application/json; charset=UTF-8"):
        from server.statistics_service import DEFAULT_ACCESS_KEY_ID, DEFAULT_SIGNING_SECRET
        data = body.encode()
        text = "%s\n%s\n%s" % (content_digest(data), request_id, path)
        value = "Id=%s, AccessKey=%s, Signature=%s" % (
            request_id, key_id or DEFAULT_ACCESS_KEY_ID, hmac_sha1_hex(secret or DEFAULT_SIGNING_SECRET, text))
        reply = curl(self.cloud.url(path), data if sent is None else sent, cacert=self.cloud.ca,
                     headers=("X-Authorization: " + value, "Content-Type: " + content_type))
        return reply.json(), self.cloud.last_server_entry(path)

    def test_signed_canonical_batches_are_accepted_and_repeats_counted(self):
        body = json.dumps({"el": [{"ct": 1, "dty": "common", "eid": "\u4e2d", "usi": "u"}], "sr": "linux",
                           "srp": {}, "uvi": "g"}, separators=(",", ":"), ensure_ascii=False, sort_keys=True)
        for request_id, duplicates in (("0", 0), ("4294967295", 1)):
            with self.subTest(request_id=request_id):
                reply, entry = self.post(body, request_id)
                self.assertEqual(reply["error_code"], 0)
                self.assertTrue(entry["sig_ok"])
                self.assertTrue(entry["canonical"])
                self.assertEqual(entry["records"], 1)
                self.assertEqual(entry["duplicates"], duplicates)

    def test_uploads_that_do_not_check_out_are_refused(self):
        good = '{"el":[{"ct":2,"eid":"A"}],"uvi":"g"}'
        cases = [
            ("other secret", good, dict(secret="0" * 32), False),
            ("body changed after signing", good, dict(sent=good.replace("A", "B").encode()), False),
            ("id past 32 bits", good, dict(request_id="4294967296"), False),
            ("id with a leading zero", good, dict(request_id="01"), False),
            ("not canonical", '{"uvi":"g", "el":[{"ct":2,"eid":"A"}]}', {}, True),
            ("no records", '{"el":[],"uvi":"g"}', {}, True),
            ("51 records", json.dumps({"el": [{"ct": i} for i in range(51)]}, separators=(",", ":")), {}, True),
            ("wrong content type", good, dict(content_type="text/plain"), True),
        ]
        for why, body, kw, sig_ok in cases:
            with self.subTest(why=why):
                reply, entry = self.post(body, **kw)
                self.assertNotEqual(reply["error_code"], 0)
                self.assertEqual(entry["sig_ok"], sig_ok)


class ConsumerPassthroughTest(CloudTestCase):
    def test_each_passthrough_kind_carries_the_device_request(self):
        inner = {"method": "get", "video": {"name": "main"}}
        for path in ("/biz/v1/passthrough", "/biz/v1/passthroughForShare", "/biz/v1/passthrough4Trustee",
                     "/biz/v1/passthroughForSpecDevConf"):
            with self.subTest(path=path):
                body = {"deviceId": "SIMCAM0001", "requestData": inner, "timeoutMs": "5000", "veriCode": "123456"}
                reply = self.cloud.signed(path, json.dumps(body, separators=(",", ":"), sort_keys=True))
                self.assertEqual(reply.json(), {"error_code": 0, "result": {"responseData": {
                    "error_code": 0, "video": {"main": {"bitrate": "2048"}}}}})
                camera = self.cloud.camera.log()[-1]
                self.assertEqual((camera["path"], json.loads(camera["body"])), ("/", inner))
                entry = self.cloud.last_server_entry(path)
                self.assertEqual((entry["timeout_kind"], entry["device"]["timeout_ms"]), ("str", 5000))

    def test_device_failures(self):
        slow = {"method": "get", "slow_probe": {}}
        cases = [
            ({"deviceId": "SIMCAM0001", "requestData": slow, "timeoutMs": "300"}, -80705),
            ({"deviceId": "SIMOFF0001", "requestData": {}}, -80327),
            ({"deviceId": "NOSUCHDEVICE", "requestData": {}}, -80327),
            ({"deviceId": "SIMCAM0001"}, -80002),
            ({"requestData": {}}, -80002),
        ]
        for body, code in cases:
            with self.subTest(body=body):
                reply = self.cloud.signed("/biz/v1/passthrough", json.dumps(body))
                self.assertEqual(reply.json()["error_code"], code)

    def test_device_cache_answers_from_the_stored_copy_or_the_device(self):
        get_main = json.dumps({"method": "get", "video": {"name": "main"}})
        cases = [
            ("/biz/v1/getDeviceConfig", {"deviceId": "SIMCAM0001", "moduleSectionInfo": get_main},
             {"config": {"video": STORED_VIDEO}}),
            ("/biz/v1/getDeviceConfig", {"deviceId": "SIMCAM0002", "moduleSectionInfo": get_main},
             {"config": {"video": {"main": {"bitrate": "2048"}}}}),
            ("/biz/v1/getDeviceStatus", {"deviceId": "SIMCAM0001",
                                         "moduleSectionInfo": '{"method":"get","network":{"name":"wan"}}'},
             {"config": {"network": {"wan": {"link_status": "up"}}}}),
            ("/biz/v1/getDeviceModuleSpec", {"deviceId": "SIMCAM0001"}, {"moduleSpec": {"max_channel_num": "2"}}),
            ("/biz/v1/getDeviceModuleSpec", {"deviceId": "SIMCAM0002"}, {"moduleSpec": {"max_channel_num": "1"}}),
            ("/biz/v1/getDeviceCacheCapabilityList", {"deviceId": "SIMCAM0001"},
             {"moduleCapability": {"video": {"main": "1"}}}),
            ("/biz/v1/getDeviceCapability", {"deviceId": "SIMCAM0001"}, {"deviceCapability": {"ptz": "1"}}),
            ("/biz/v1/getDeviceCapability", {"deviceId": "SIMCAM0002"}, {}),
        ]
        for path, body, result in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(self.cloud.signed(path, json.dumps(body)).json(),
                                 {"error_code": 0, "result": result})

    def test_desired_config_changes_the_stored_copy(self):
        desired = json.dumps({"method": "set", "video": {"main": {"bitrate": "768"}}})
        reply = self.cloud.signed("/biz/v1/setDeviceDesiredConfig",
                                  json.dumps({"deviceId": "SIMCAM0003", "config": desired}))
        self.assertEqual(reply.json(), {"error_code": 0})
        got = self.cloud.signed("/biz/v1/getDeviceConfig", json.dumps(
            {"deviceId": "SIMCAM0003", "moduleSectionInfo": '{"method":"get","video":{"name":"main"}}'}))
        self.assertEqual(got.json()["result"]["config"]["video"]["main"]["bitrate"], "768")
        refused = self.cloud.signed("/biz/v1/getDeviceConfig", json.dumps(
            {"deviceId": "SIMCAM0003", "moduleSectionInfo": '{"method":"get","nosuch":{}}'}))
        self.assertEqual(refused.json(), {"error_code": -40106})


class BusinessCloudTest(CloudTestCase):
    DETAILS_V2 = "/korrin/deviceManager/v2/getDeviceDetails"

    def test_cookie_is_checked_on_every_call(self):
        cases = [(COOKIE, 0, "ok"), ("lang=zh; " + COOKIE, 0, "ok"), (None, -82402, "missing"),
                 ("SIMSESSION=forged", -82402, "unknown"), (EXPIRED, -82402, "expired")]
        for cookie, code, state in cases:
            with self.subTest(cookie=cookie):
                reply = self.cloud.business(self.DETAILS_V2, {"deviceIndex": "SIMCAM0001"}, cookie)
                self.assertEqual(reply.json()["error_code"], code)
                entry = self.cloud.last_server_entry(self.DETAILS_V2)
                self.assertEqual(entry["cookie"]["state"], state)
                self.assertEqual(entry["headers"].get("Cookie"), cookie)

    def test_login_issues_a_cookie_that_later_calls_carry(self):
        login = "/korrin/account/v2/app/login"
        refused = self.cloud.business(login, {"username": "operator", "password": "wrong"}, None)
        self.assertEqual(refused.json()["error_code"], -80100)
        self.assertNotIn("set-cookie", refused.headers)
        accepted = self.cloud.business(login, {"username": "operator", "password": "right-password"}, None)
        self.assertEqual(accepted.json(), {"error_code": 0})
        cookie = accepted.headers["set-cookie"].split(";")[0]
        self.assertEqual(self.cloud.business(self.DETAILS_V2, {"deviceIndex": "SIMCAM0001"}, cookie)
                         .json()["error_code"], 0)

    def test_cookie_lifetime_and_refused_logins(self):
        cloud = Cloud("lifetime", "--cookie-lifetime", "2", "--refuse-logins")
        try:
            codes = [cloud.business(self.DETAILS_V2, {"deviceIndex": "SIMCAM0001"}).json()["error_code"]
                     for _ in range(3)]
            self.assertEqual(codes, [0, 0, -82402])
            self.assertEqual(cloud.last_server_entry(self.DETAILS_V2)["cookie"]["state"], "expired")
            login = cloud.business("/korrin/account/v1/app/login",
                                   {"username": "operator", "password": "right-password"}, None)
            self.assertEqual(login.json()["error_code"], -80100)
        finally:
            cloud.stop()

    def test_each_passthrough_kind_carries_its_body_member(self):
        inner = {"method": "get", "video": {"name": "main"}}
        camera_reply = {"error_code": 0, "video": {"main": {"bitrate": "2048"}}}
        cases = [
            ("/korrin/devConfig/v1/passthrough", {"devId": "SIMCAM0001", "param": inner, "timeout": "5000"}),
            ("/korrin/deviceManager/v1/passthroughForSpecDevConf",
             {"devId": "SIMCAM0001", "requestData": inner, "veriCode": "123456"}),
            ("/halvo/deviceManager/v1/passthroughForRequestP2P", {"deviceIndex": "SIMCAM0001", "param": inner}),
            ("/halvo/deviceManager/v1/passthroughForCheckUserInfo", {"deviceIndex": "SIMCAM0001", "param": inner}),
            ("/halvo/deviceManager/v1/passthroughContentCheck", {"deviceIndex": "SIMCAM0001", "param": inner}),
        ]
        for path, body in cases:
            with self.subTest(path=path):
                before = len(self.cloud.camera.log())
                reply = self.cloud.business(path, body)
                self.assertEqual(reply.json(), {"error_code": 0, "result": {"responseData": camera_reply}})
                camera = self.cloud.camera.wait_log(before + 1)[-1]
                self.assertEqual(json.loads(camera["body"]), inner)
        bodyless = [("/halvo/deviceManager/v1/passthroughGetMediaEncrypt", {"error_code": 0, "enabled": "on"}),
                    ("/halvo/deviceManager/v1/passthroughForGetEncryptInfo", {"error_code": 0})]
        for path, data in bodyless:
            with self.subTest(path=path):
                reply = self.cloud.business(path, {"deviceIndex": "SIMCAM0001"})
                self.assertEqual(reply.json(), {"error_code": 0, "result": {"responseData": data}})

    def test_bodies_with_the_wrong_members_are_refused(self):
        inner = {"method": "get", "video": {"name": "main"}}
        cases = [
            ("/korrin/devConfig/v1/passthrough", {"deviceIndex": "SIMCAM0001", "param": inner}),
            ("/korrin/devConfig/v1/passthrough", {"devId": "SIMCAM0001", "requestData": inner}),
            ("/korrin/deviceManager/v1/passthroughForSpecDevConf", {"devId": "SIMCAM0001", "param": inner}),
            ("/halvo/deviceManager/v1/passthroughGetMediaEncrypt", {"devId": "SIMCAM0001"}),
            (self.DETAILS_V2, {"devId": "SIMCAM0001"}),
            ("/korrin/deviceManager/v1/getDeviceDetails", {"deviceIndex": "SIMCAM0001"}),
            ("/korrin/devConfig/v1/passthrough", "not json"),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(self.cloud.business(path, body).json()["error_code"], -80002)

    def test_recorder_channels_and_parents(self):
        content = {"method": "get", "device_info": {"name": "basic_info"}}
        envelope = {"channel": "1", "content": content, "destination": "ipc", "method": "forward"}
        reply = self.cloud.business("/korrin/devConfig/v1/passthrough", {"devId": "SIMNVR0001", "param": envelope})
        data = reply.json()["result"]["responseData"]
        self.assertEqual(data["error_code"], 0)
        self.assertEqual(data["content"]["device_info"]["basic_info"]["dev_name"], "Gate")
        # A device the cloud does not know is reached through its parent.
        reply = self.cloud.business("/korrin/devConfig/v1/passthrough",
                                    {"devId": "SIMIPC0099", "parentId": "SIMNVR0001", "param": content})
        self.assertEqual(reply.json()["result"]["responseData"]["device_info"]["basic_info"]["dev_name"],
                         "Eight Channel Recorder")

    def test_device_details_both_versions(self):
        devices = scenario()["devices"]["SIMCAM0001"]
        v1 = self.cloud.business("/korrin/deviceManager/v1/getDeviceDetails", {"devId": "SIMCAM0001"})
        self.assertEqual(v1.json(), {"error_code": 0, "result": devices["details_v1"]})
        v2 = self.cloud.business(self.DETAILS_V2, {"deviceIndex": "SIMCAM0001"})
        self.assertEqual(v2.json(), {"error_code": 0, "result": devices["details_v2"]})
        self.assertEqual(self.cloud.business(self.DETAILS_V2, {"deviceIndex": "NOSUCH"}).json()["error_code"],
                         -80301)

    def test_unknown_paths(self):
        for path, cookie in (("/korrin/nothing/v1/here", COOKIE), ("/biz/v1/nothingHere", None)):
            with self.subTest(path=path):
                if cookie:
                    reply = self.cloud.business(path, {})
                else:
                    reply = self.cloud.signed(path, "{}")
                self.assertEqual((reply.status, reply.json()["error_code"]), (404, -80404))

    def test_faults(self):
        path = "/korrin/devConfig/v1/passthrough"
        non_json = self.cloud.business(path, {"devId": "NONJSON01", "param": {}})
        self.assertRaises(ValueError, json.loads, non_json.body)
        wrong = self.cloud.business(path, {"devId": "WRONGTYPE1", "param": {}}).json()
        self.assertEqual(wrong, {"error_code": "0", "result": {"responseData": '{"a":1}'}})
        self.assertEqual(self.cloud.business(path, {"devId": "DROP000001", "param": {}}).exit_code, 52)

    def test_canonical_bodies(self):
        path = "/korrin/nothing/v1/canonical"
        cases = [("", True), ('{"a":1,"b":"x"}', True), ('{"b":1,"a":2}', False), ('{"a": 1}', False),
                 ('{"n":"\\u540d"}', False), ('{"n":"名"}', True), ("not json", False), ("[1,2]", True)]
        for body, canonical in cases:
            with self.subTest(body=body):
                self.cloud.business(path, body)
                self.assertIs(self.cloud.last_server_entry(path)["canonical"], canonical)

    def test_in_flight_counts_business_requests_on_the_wire(self):
        delayed = [{"match": {"path": "/korrin/slow/v1/call"}, "delay_ms": 3000, "error_code": 0}]
        cloud = Cloud("in-flight")
        try:
            conf = scenario()
            conf["rules"] = delayed
            subprocess.run(["curl", "-sS", "--cacert", cloud.ca, "-H", "Content-Type: application/json",
                            "-d", json.dumps(conf), cloud.url("/__sim/scenario")], check=True,
                           capture_output=True)
            args = ["curl", "-sS", "--parallel", "--parallel-immediate", "--parallel-max", "3",
                    "--cacert", cloud.ca, "-H", "Cookie: " + COOKIE, "-d", "{}"]
            for _ in range(3):
                args += ["-o", "/dev/null", cloud.url("/korrin/slow/v1/call")]
            subprocess.run(args, check=True, capture_output=True, timeout=60)
            entries = [e for e in cloud.server.log() if e["path"] == "/korrin/slow/v1/call"]
            self.assertEqual(sorted(e["in_flight"] for e in entries), [1, 2, 3])
            cloud.business(self.DETAILS_V2, {"deviceIndex": "SIMCAM0001"})
            self.assertEqual(cloud.last_server_entry(self.DETAILS_V2)["in_flight"], 1)
        finally:
            cloud.stop()


class DeviceListsTest(CloudTestCase):
    NVRS = "/korrin/deviceManager/v2/getDeviceList"
    AUTH = "/halvo/deviceManager/v1/getProjectDeviceListByAuthList"
    REGION = "/korrin/regionDevice/v1/getDeviceInRegionWithPermission"
    STORAGES = "/korrin/playback/v1/getStoragesById"

    def auth(self, start, **extra):
        body = dict({"authList": [0, 1, 100], "limit": 5, "projectId": "PX", "start": start}, **extra)
        return self.cloud.business(self.AUTH, body).json()

    def test_recorders_by_offset(self):
        body = {"filterAnd": {"deviceTypeList": ["NETWORKVIDEORECORDER"], "projectId": "PX"}, "limit": 10,
                "start": 0}
        result = self.cloud.business(self.NVRS, body).json()["result"]
        self.assertEqual((result["total"], [d["deviceIndex"] for d in result["list"]]), (1, ["N1"]))
        body["start"] = 1
        self.assertEqual(self.cloud.business(self.NVRS, body).json()["result"]["list"], [])
        body["start"] = "0"
        self.assertEqual(self.cloud.business(self.NVRS, body).json()["error_code"], -80002)

    def test_authorised_devices_by_key_in_length_then_id_order(self):
        ids = [d["deviceIndex"] for d in self.auth("0")["result"]["list"]]
        self.assertEqual(ids, ["C0", "C1", "C2", "C3", "C4"])
        ids = [d["deviceIndex"] for d in self.auth("N1")["result"]["list"]]
        self.assertEqual(ids, ["C10", "C11", "C12"])
        sub = [d["deviceIndex"] for d in self.auth("0", regionId="RB", limit=10)["result"]["list"]]
        self.assertEqual(sub, ["C0", "C2", "C4", "C6", "C8", "N1"])
        self.assertEqual(self.auth("0", regionId="RC")["error_code"], -82401)
        self.assertEqual(self.auth(0)["error_code"], -80002)

    def test_region_devices_with_permissions(self):
        reply = self.cloud.business(self.REGION, {"permissionList": [0, 1, 2], "regionId": "RA"}).json()
        items = {i["devId"]: i for i in reply["result"]}
        self.assertEqual(sorted(items), ["C1", "C3", "C5", "C7", "N1C2"])
        self.assertEqual((items["N1C2"]["channel"], items["N1C2"]["permissionList"]), (2, [0]))
        self.assertNotIn("channel", items["C1"])
        self.assertEqual(items["C1"]["previewCapabilityVo"], {"fishEye": "1"})

    def test_an_account_with_lists_of_its_own_sees_only_them(self):
        login = "/korrin/account/v2/app/login"
        reply = self.cloud.business(login, {"username": "night", "password": "night-password"}, None)
        night = reply.headers["set-cookie"].split(";")[0]
        enterprises = self.cloud.business("/korrin/resource/v1/getEnterpriseList", {}, night).json()["result"]
        self.assertEqual([e["enterpriseId"] for e in enterprises], ["EN"])
        body = {"authList": [0], "limit": 5, "projectId": "PN", "start": "0"}
        ids = [d["deviceIndex"] for d in self.cloud.business(self.AUTH, body, night).json()["result"]["list"]]
        self.assertEqual(ids, ["NC1"])
        self.assertEqual(self.cloud.last_server_entry(self.AUTH)["user"], "night")
        # The others' cookies, one of no login among them, get the lists of all.
        reply = self.cloud.business(login, {"username": "operator", "password": "right-password"}, None)
        for cookie in (reply.headers["set-cookie"].split(";")[0], COOKIE):
            self.assertEqual(self.cloud.business(self.AUTH, body, cookie).json()["result"]["list"], [])
            self.assertEqual(self.auth("0")["result"]["total"], 13)

    def test_storages_five_ids_at_most(self):
        reply = self.cloud.business(self.STORAGES, {"devIds": ["C1", "C2"]}).json()
        self.assertEqual([r["devId"] for r in reply["result"]], ["C1"])
        six = self.cloud.business(self.STORAGES, {"devIds": ["C%d" % n for n in range(6)]}).json()
        self.assertEqual(six["error_code"], -80002)


class PushServerTest(unittest.TestCase):
    """The push server: upgrades signed with the openssl command line are
    accepted, anything else is answered 403; pushed frames and their acks."""

    ACCESS = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"
    SIGNING = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
    QUERY = "ospf=Linux%206.1&appVer=1.0&netType=Unknown&locale=zh-CN&model=B%c3%bcro%20PC&appType=HalvoSystem_Windows"
    SIGNED = ("{Terminal-UUID=CHECK-UUID,appType=HalvoSystem_Windows,appVer=1.0,locale=zh-CN,"
              "model=B\u00fcro PC,netType=Unknown,ospf=Linux 6.1}")

    @classmethod
    def setUpClass(cls):
        need_programs("openssl")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ca, cert, key = make_certificates(cls.tmp.name)
        cls.server = PeerProcess("server/push_server.py", [
            "--port", "0", "--cert", cert, "--key", key, "--access-key", cls.ACCESS,
            "--signing-key", cls.SIGNING, "--token-mode", "new"], cls.tmp.name, "push")
        cls.ports = cls.server.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def connect(self, query, signature, then):
        import asyncio
        import ssl
        import websockets

        async def run():
            context = ssl.create_default_context(cafile=self.ca)
            headers = {"Access-Key": self.ACCESS, "Terminal-UUID": "CHECK-UUID", "Signature": signature}
            url = "wss://127.0.0.1:%d/v1/websocket?%s" % (self.ports["push"], query)
            try:
                async with websockets.connect(url, ssl=context, extra_headers=headers) as ws:
                    return await then(ws)
            except websockets.InvalidStatusCode as e:
                return e.status_code
        return asyncio.run(run())

    def control(self, command):
        import socket
        with socket.create_connection(("127.0.0.1", self.ports["control"])) as s:
            s.sendall((json.dumps(command) + "\n").encode())
            return json.loads(s.makefile().readline())

    def test_a_signed_upgrade_gets_a_token_and_frames(self):
        async def exchange(ws):
            token = ws.response_headers.get("Token")
            await asyncio_to_thread(self.control, {"frames": ['{"id":7,"params":{"data":{}}}']})
            frame = json.loads(await ws.recv())
            await ws.send('{"error_code":0,"id":%d}' % frame["id"])
            await ws.send('{"id":7,"error_code":0}')
            return token

        token = self.connect(self.QUERY, hmac_sha1_hex(self.SIGNING, self.SIGNED), exchange)
        self.assertRegex(token, r"^t1-\d+$")
        entries = self.server.wait_log(5)
        acks = [e for e in entries if e["event"] == "ack"]
        self.assertEqual([a["exact"] for a in acks], [True, False])
        handshake = [e for e in entries if e["event"] == "handshake" and e["status"] == 101][0]
        self.assertTrue(handshake["sigOk"] and handshake["pathOk"] and handshake["accessOk"])

    def test_wrong_signature_or_encoding_is_refused(self):
        good = hmac_sha1_hex(self.SIGNING, self.SIGNED)
        cases = [("wrong key", self.QUERY, hmac_sha1_hex("other", self.SIGNED)),
                 ("upper-case hex", self.QUERY.replace("%c3%bc", "%C3%BC"), good),
                 ("order", self.QUERY.replace("ospf=Linux%206.1&appVer=1.0", "appVer=1.0&ospf=Linux%206.1"), good)]
        for name, query, signature in cases:
            with self.subTest(name):
                self.assertEqual(self.connect(query, signature, None), 403)


def asyncio_to_thread(function, *args):
    import asyncio
    return asyncio.get_running_loop().run_in_executor(None, function, *args)


class AlarmLogTest(CloudTestCase):
    V1 = "/korrin/logManager/v1/queryAlarmLog"
    APP = "/korrin/logManager/v3/app/queryAlarmLog"

    def query(self, path, start=0, limit=100, order="asc", **filters):
        body = {"start": start, "limit": limit, "sort": [{"logTime": order}],
                "filterAnd": dict({"projectId": "p1"}, **filters)}
        result = self.cloud.business(path, body).json()["result"]
        key = "list" if path == self.V1 else "appLogResultVOList"
        return result["total"], [int(log["logId"]) for log in result[key]]

    def test_version_one_pages_by_offset_and_app_by_log_id(self):
        self.assertEqual(self.query(self.V1, start=1, limit=2), ("5", [13, 12]))
        self.assertEqual(self.query(self.V1, order="desc", limit=2), ("5", [10, 11]))
        self.assertEqual(self.query(self.APP, start=13, limit=2, devId=""), ("5", [12, 11]))
        self.assertEqual(self.query(self.APP, start=12, devId="d0"), ("3", [10]))
        self.assertEqual(self.query(self.APP, start=99, devId=""), ("5", []))

    def test_logs_go_out_as_their_version_sends_them(self):
        v1 = self.cloud.business(self.V1, {"start": 0, "limit": 1, "sort": [{"logTime": "asc"}],
                                           "filterAnd": {"projectId": "p1"}}).json()["result"]["list"][0]
        self.assertEqual((v1["logId"], v1["logTime"], v1["sourceId"]), ("14", "1000", "d0"))
        self.assertNotIn("devId", v1)
        devices = self.cloud.business("/korrin/deviceManager/v2/getAllDeviceInfoWithPermission",
                                      {"projectId": "p1", "permissionType": "queryAlarmLog"}).json()
        self.assertEqual(devices["result"], {"total": 1, "list": [{"deviceIndex": "d0", "deviceType": "IPC"}]})
        linked = self.cloud.business("/korrin/logManager/v2/getRecordUnionDeviceInfo",
                                     {"projectId": "p1", "logId": 12}).json()
        self.assertEqual(linked["result"], [{"unionDevId": "u1", "unionDevName": "U"}])

    def test_bodies_without_what_the_api_needs_are_refused(self):
        cases = [
            ("/korrin/logManager/v2/getRecordUnionDeviceInfo", {"projectId": "p1", "logId": "12"}),
            ("/korrin/logManager/v1/setLogRead", {"projectId": "p1", "idList": [10]}),
            ("/korrin/logManager/v1/setLogReadForProject", {"projectId": "p1"}),
            (self.APP, {"start": 0, "limit": 1, "sort": [{"logTime": "asc"}], "filterAnd": {"projectId": "p1"}}),
        ]
        for path, body in cases:
            with self.subTest(path=path):
                self.assertEqual(self.cloud.business(path, body).json()["error_code"], -80002)

    def test_read_marks_change_the_rows(self):
        reply = self.cloud.business("/korrin/logManager/v2/app/setLogRead",
                                    {"projectId": "p1", "devId": "d1", "idList": [10, 11]}).json()
        self.assertEqual(reply["error_code"], 0)
        self.assertEqual(self.cloud.last_server_entry("/korrin/logManager/v2/app/setLogRead")["marked"], 1)
        self.assertEqual(self.query(self.V1, readMark=1), ("1", [11]))


class AlarmInjectionTest(CloudTestCase):
    """/__sim/alarm: one row joins the alarm log and the frame announcing it
    carries the same logId and time (to a push server's control port)."""

    def inject(self, body):
        return curl(self.cloud.url("/__sim/alarm"), json.dumps(body), cacert=self.cloud.ca,
                    headers=("Content-Type: application/json",)).json()

    def test_the_row_and_its_frame_agree(self):
        row = {"logId": 77, "logTime": 5000, "projectId": "p9", "devId": "d9", "devName": "Gate",
               "msgType": 2, "msgSubType": 7, "enterpriseId": "e9", "content": "c"}
        answer = self.inject({"row": row, "push": {"id": 3, "devType": "NVR", "title": "T"}})
        self.assertTrue(answer["ok"])
        self.assertIsNone(answer["push"])
        self.assertEqual(answer["frame"], {"id": 3, "params": {"data": {
            "msgId": "sim-77", "msgType": "halvoDeviceMsg", "time": "5000",
            "banner": {"title": "T", "content": "c"},
            "inner": {"logId": 77, "msgType": 2, "msgSubType": 7, "devId": "d9", "devName": "Gate",
                      "projectId": "p9", "enterpriseId": "e9", "devType": "NVR"}}}})
        body = {"start": 0, "limit": 10, "sort": [{"logTime": "asc"}], "filterAnd": {"projectId": "p9", "devId": ""}}
        logs = self.cloud.business("/korrin/logManager/v3/app/queryAlarmLog", body).json()["result"]
        self.assertEqual([(log["logId"], log["logTime"]) for log in logs["appLogResultVOList"]], [("77", "5000")])
        # Injected again, the row replaces its first form.
        self.inject({"row": dict(row, logTime=6000)})
        logs = self.cloud.business("/korrin/logManager/v3/app/queryAlarmLog", body).json()["result"]
        self.assertEqual([(log["logId"], log["logTime"]) for log in logs["appLogResultVOList"]], [("77", "6000")])

    def test_a_row_without_numbers_or_a_push_server_that_is_not_there_fails(self):
        self.assertFalse(self.inject({"row": {"logId": "78", "logTime": 1}})["ok"])
        with socket_bound_but_closed() as port:
            answer = self.inject({"row": {"logId": 79, "logTime": 1, "projectId": "p8"}, "push": {"control": port}})
        self.assertFalse(answer["ok"])
        self.assertIn("push control", answer["push"]["why"])


def socket_bound_but_closed():
    """A port on 127.0.0.1 that nobody listens on, for the life of the block."""
    import contextlib
    import socket

    @contextlib.contextmanager
    def held():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        try:
            yield s.getsockname()[1]
        finally:
            s.close()
    return held()


if __name__ == "__main__":
    run_main()
