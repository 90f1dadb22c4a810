#!/usr/bin/python3
"""Self-check of the alarm message resources of the simulated clouds: the
clip and snapshot addresses of an alarm (getAlarmImages, login cookie) and
the analysis pictures (/taas/msg/v1/getMsgImgUrl, a business token in the
query), asked with curl over HTTPS."""

import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from selfcheck import COOKIE, CloudTestCase  # noqa: E402
from simcore.peer_process import curl, run_main  # noqa: E402

ALARMS = "/korrin/index/v1/getAlarmImages"
IMAGES = "/taas/msg/v1/getMsgImgUrl"

RESOURCES = {
    "alarms": [{"devId": "d1", "alarmTimestamp": 1767225600999, "liveUrl": "https://a/clip.mp4",
                "snapshotUrl": "https://a/snap.jpg"},
               {"devId": "d1", "alarmTimestamp": 5, "snapshotUrl": "https://a/only.jpg"}],
    "analysis": [{"deviceId": "d1", "channelId": 0, "msgTime": 1767225600, "imgUrl": "https://a/ai1.jpg"},
                 {"deviceId": "d1", "channelId": 0, "msgTime": 1767225600, "imgUrl": "https://a/ai2.jpg"},
                 {"deviceId": "d1", "channelId": 3, "msgTime": 1767225600, "imgUrl": "https://a/ch3.jpg"},
                 {"deviceId": "d2", "channelId": 0, "msgTime": 7, "imgUrl": "https://a/d2.jpg"}],
    "shares": {"s1": ["d1"]},
}


class MessageResourcesTest(CloudTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        scenario = {"business": {"cookies": [COOKIE], "message_resources": RESOURCES}}
        answer = curl(cls.cloud.url("/__sim/scenario"), json.dumps(scenario), cacert=cls.cloud.ca,
                      headers=("Content-Type: application/json",)).json()
        assert answer["ok"], answer

    def images(self, body, query="bizToken=bt"):
        text = body if isinstance(body, str) else json.dumps(body, separators=(",", ":"))
        target = IMAGES + ("?" + query if query else "")
        return curl(self.cloud.url(target), text, cacert=self.cloud.ca,
                    headers=("Content-Type: application/json",)).json()

    def test_an_alarm_gives_its_addresses_and_an_unknown_one_the_final_code(self):
        cases = [
            ({"devId": "d1", "alarmTimestamp": "1767225600999"},
             {"error_code": 0, "result": {"liveUrl": "https://a/clip.mp4", "snapshotUrl": "https://a/snap.jpg"}}),
            ({"devId": "d1", "alarmTimestamp": "5"},
             {"error_code": 0, "result": {"liveUrl": "", "snapshotUrl": "https://a/only.jpg"}}),
        ]
        for body, want in cases:
            with self.subTest(body=body):
                self.assertEqual(self.cloud.business(ALARMS, body).json(), want)
        for body in ({"devId": "d2", "alarmTimestamp": "5"}, {"devId": "d1", "alarmTimestamp": "6"}):
            with self.subTest(body=body):
                self.assertEqual(self.cloud.business(ALARMS, body).json()["error_code"], -81800)

    def test_alarm_requests_need_the_cookie_and_their_members(self):
        good = {"devId": "d1", "alarmTimestamp": "5"}
        self.assertEqual(self.cloud.business(ALARMS, good, cookie=None).json()["error_code"], -82402)
        for body, member in (({"alarmTimestamp": "5"}, "devId"), ({"devId": "d1", "alarmTimestamp": 5},
                                                                  "alarmTimestamp")):
            with self.subTest(member=member):
                self.assertEqual(self.cloud.business(ALARMS, body).json()["error_code"], -80002)
                self.assertEqual(self.cloud.last_server_entry(ALARMS)["refused"], member)

    def test_pictures_of_the_asked_device_channel_and_seconds_in_order(self):
        cases = [
            ("two pictures", {"deviceId": "d1", "channelId": "0", "msgTimeList": ["1767225600"]},
             [{"msgTime": "1767225600", "imgUrl": "https://a/ai1.jpg"},
              {"msgTime": "1767225600", "imgUrl": "https://a/ai2.jpg"}]),
            ("another channel", {"deviceId": "d1", "channelId": "3", "msgTimeList": ["1767225600"]},
             [{"msgTime": "1767225600", "imgUrl": "https://a/ch3.jpg"}]),
            ("times in the order asked", {"deviceId": "d2", "channelId": "0", "msgTimeList": ["1", "7"]},
             [{"msgTime": "7", "imgUrl": "https://a/d2.jpg"}]),
            ("none", {"deviceId": "d1", "channelId": "0", "msgTimeList": ["1767225601"]}, []),
        ]
        for what, body, want in cases:
            with self.subTest(what):
                self.assertEqual(self.images(body), {"error_code": 0, "result": {"imgUrlList": want}})

    def test_picture_requests_are_let_in_by_a_business_token(self):
        body = {"deviceId": "d1", "channelId": "0", "msgTimeList": ["1767225600"]}
        cases = [
            ("no token", "", -82403, None),
            ("an account token is not enough", "token=t", -82403, None),
            ("a share", "shareId=s1&sharerBizToken=bt", 0, "s1"),
            ("a trustee", "trusteeBizToken=bt", 0, None),
            ("a share id without the sharer's token", "shareId=s1&bizToken=bt", -80002, "s1"),
            ("a sharer's token without the share id", "sharerBizToken=bt", -80002, None),
            ("a device not shared under that id", "shareId=s2&sharerBizToken=bt", -82404, "s2"),
        ]
        for what, query, code, share in cases:
            with self.subTest(what):
                self.assertEqual(self.images(body, query)["error_code"], code)
                entry = self.cloud.last_server_entry(IMAGES)
                self.assertEqual(entry["share"], share)
        self.assertEqual(self.cloud.last_server_entry(IMAGES)["token"], {"keys": ["sharerBizToken"]})

    def test_picture_bodies_without_what_the_api_needs_are_refused(self):
        cases = [
            ({"channelId": "0", "msgTimeList": ["1"]}, "deviceId"),
            ({"deviceId": "d1", "channelId": 0, "msgTimeList": ["1"]}, "channelId"),
            ({"deviceId": "d1", "channelId": "0", "msgTimeList": [1]}, "msgTimeList"),
            ("not json", "deviceId"),
        ]
        for body, member in cases:
            with self.subTest(member=member, body=body):
                self.assertEqual(self.images(body)["error_code"], -80002)
                self.assertEqual(self.cloud.last_server_entry(IMAGES)["refused"], member)


if __name__ == "__main__":
    run_main()
