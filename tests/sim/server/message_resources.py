"""An alarm message's resources: the business cloud's clip and snapshot
addresses of one alarm (getAlarmImages, behind the login cookie), and the
cloud-analysis pictures of a device's messages (/taas/msg/v1/getMsgImgUrl,
let in by a business token in its query, as the relay master is). Answered
from the scenario's "business"."message_resources":

    {"alarms":   [{"devId", "alarmTimestamp" (ms, number),
                   "liveUrl", "snapshotUrl"}, ...],
     "analysis": [{"deviceId", "channelId" (number), "msgTime" (s, number),
                   "imgUrl"}, ...],
     "shares":   {"SHARE ID": ["DEVICE ID", ...]}}

getAlarmImages {"devId": text, "alarmTimestamp": decimal text of ms}
  -> {"error_code": 0, "result": {"liveUrl", "snapshotUrl"}} of the row of
     that device and time; a member the row lacks goes out as "". An alarm
     no row names is answered with "no_alarm_resources" (-81800, the code
     after which a client asks no more).
getMsgImgUrl {"deviceId": text, "channelId": decimal text,
              "msgTimeList": [decimal texts of seconds]}
  -> {"error_code": 0, "result": {"imgUrlList": [{"msgTime", "imgUrl"}, ...]}}
     one item per row of that device, channel and an asked time, in the
     order asked ("msgTime" as text); no row: an empty list.
The picture request carries bizToken, or shareId with sharerBizToken (a
shared device), or trusteeBizToken; without one it is refused with
"no_token" (-82403), and a share form half given with "bad_request". When
the scenario lists "shares", a shared request for a device its share id
does not list is refused with "not_shared" (-82404). The log entry's
"token" names the token keys given and "share" the share id (or null).
Bodies lacking a member of the right kind are refused with "bad_request"
and the entry's "refused" names the member."""

from server.cloud_common import Refusal

ALARM_IMAGES = "/korrin/index/v1/getAlarmImages"
MESSAGE_IMAGES = "/taas/msg/v1/getMsgImgUrl"
TOKEN_KEYS = ("bizToken", "sharerBizToken", "trusteeBizToken")
NO_TOKEN = -82403
NOT_SHARED = -82404
NO_ALARM_RESOURCES = -81800


def is_alarm_images_path(path):
    return path == ALARM_IMAGES


def is_message_images_path(path):
    return path == MESSAGE_IMAGES


def is_digits(value):
    return isinstance(value, str) and value.lstrip("-").isdigit() and value not in ("", "-")


class MessageResources:
    def __init__(self, conf, codes):
        conf = (conf or {}).get("message_resources") or {}
        self.codes = codes
        self.alarms = list(conf.get("alarms", []))
        self.analysis = list(conf.get("analysis", []))
        self.shares = conf.get("shares")

    def refuse(self, entry, key):
        entry["refused"] = key
        raise Refusal(self.codes["bad_request"], key)

    def need(self, request, entry, key, check):
        if not isinstance(request, dict) or key not in request or not check(request[key]):
            self.refuse(entry, key)
        return request[key]

    def authenticate(self, query, entry):
        given = [key for key in TOKEN_KEYS if query.get(key)]
        share = query.get("shareId") or None
        entry["token"] = {"keys": given}
        entry["share"] = share
        if not given:
            return self.codes.get("no_token", NO_TOKEN)
        if bool(share) != ("sharerBizToken" in given):
            entry["refused"] = "shareId and sharerBizToken"
            return self.codes["bad_request"]
        return 0

    def alarm_images(self, request, entry):
        device = self.need(request, entry, "devId", lambda v: isinstance(v, str))
        time = int(self.need(request, entry, "alarmTimestamp", is_digits))
        for row in self.alarms:
            if row.get("devId") == device and row.get("alarmTimestamp") == time:
                entry["alarm"] = {"devId": device, "alarmTimestamp": time}
                return {"error_code": 0, "result": {"liveUrl": row.get("liveUrl", ""),
                                                    "snapshotUrl": row.get("snapshotUrl", "")}}
        raise Refusal(self.codes.get("no_alarm_resources", NO_ALARM_RESOURCES), "no such alarm")

    def message_images(self, request, entry):
        device = self.need(request, entry, "deviceId", lambda v: isinstance(v, str))
        channel = int(self.need(request, entry, "channelId", is_digits))
        times = self.need(request, entry, "msgTimeList",
                          lambda v: isinstance(v, list) and all(is_digits(t) for t in v))
        share = entry.get("share")
        if share and isinstance(self.shares, dict) and device not in self.shares.get(share, []):
            raise Refusal(self.codes.get("not_shared", NOT_SHARED), "device not shared")
        found = []
        for text in times:
            for row in self.analysis:
                if row.get("deviceId") == device and row.get("channelId", 0) == channel \
                        and row.get("msgTime") == int(text):
                    found.append({"msgTime": text, "imgUrl": row.get("imgUrl", "")})
        return {"error_code": 0, "result": {"imgUrlList": found}}
