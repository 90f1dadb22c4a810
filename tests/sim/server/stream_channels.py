"""The management server's stream channels: a preview or playback channel
is opened per device, its RTSP URL fetched (after a number of "not ready yet"
answers), playback is paused, resumed, sought and sped up, and the channel
closed. Answered from the scenario's "business" section:

    {"stream_devices": {
        "DEV": {"session_id": "s-DEV",          the channel's session id
                "url": "rtsp://...",            the URL handed out
                "not_ready": 0,                 get-URL answers of -80703 before the URL
                                                (top level for a preview, the
                                                channel's errorCode for a playback)
                "not_ready_per_open": false,    true: those answers are counted anew
                                                for every channel opened, not once
                "channel_errors": {"setPlaybackCfg": -5, ...}}}}
                                                a playback path's channel errorCode

A device not listed gets "s-DEV" and "rtsp://127.0.0.1:554/DEV". A battery
camera (a simulated camera of the scenario's "devices" table with a
"low_power" section, device_link.py) has its preview URL only while awake:
its get-URL is answered -69601 while it sleeps and -69603 while it wakes,
and the log entry's "channel" carries the "low_power" status it had. A get, delete
or control request must carry the session id that the device's channel was
given; the log entry's "channel" tells what the server read.
"""

from server.cloud_common import Refusal

NOT_READY = -80703
ASLEEP = -69601
WAKING = -69603

PREVIEW = {
    "/korrin/preview/v1/addPreviewChn": "addPreviewChn",
    "/korrin/preview/v1/getPreviewUrl": "getPreviewUrl",
    "/korrin/preview/v1/delPreviewChn": "delPreviewChn",
}
PLAYBACK = {
    "/korrin/playback/v2/addPlaybackChn": "addPlaybackChn",
    "/korrin/playback/v1/getPlaybackUrl": "getPlaybackUrl",
    "/korrin/playback/v1/deletePlaybackChn": "deletePlaybackChn",
    "/korrin/playback/v1/setPlaybackCfg": "setPlaybackCfg",
    "/korrin/playback/v1/suspendPlayback": "suspendPlayback",
}


def is_stream_path(path):
    return path in PREVIEW or path in PLAYBACK


def _int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class StreamChannels:
    def __init__(self, conf, codes, links=None):
        self.devices = (conf or {}).get("stream_devices", {})
        self.codes = codes
        self.links = links
        self.asked = {}  # device -> get-URL requests so far

    def _device(self, dev):
        d = self.devices.get(dev, {})
        return {"session_id": d.get("session_id", "s-" + dev),
                "url": d.get("url", "rtsp://127.0.0.1:554/" + dev),
                "not_ready": int(d.get("not_ready", 0)),
                "not_ready_per_open": bool(d.get("not_ready_per_open", False)),
                "channel_errors": d.get("channel_errors", {})}

    def _refuse(self, entry, why):
        entry["refused"] = why
        raise Refusal(self.codes["bad_request"], why)

    def handle(self, path, request, entry):
        if not isinstance(request, dict):
            self._refuse(entry, "body")
        if path in PREVIEW:
            return self._preview(PREVIEW[path], request, entry)
        return self._playback(PLAYBACK[path], request, entry)

    def _low_power_status(self, dev):
        """The wake-up status of a battery camera, None for any other device."""
        entry = self.links.entries.get(dev) if self.links is not None else None
        camera = entry.inproc if entry is not None else None
        if camera is None or not camera.low_power.enabled:
            return None
        return camera.low_power.current()

    def _opened(self, dev, d):
        if d["not_ready_per_open"]:
            self.asked[dev] = 0

    def _ready(self, dev, d):
        n = self.asked.get(dev, 0) + 1
        self.asked[dev] = n
        return n > d["not_ready"]

    def _preview(self, word, request, entry):
        dev = request.get("id")
        if not isinstance(dev, str):
            self._refuse(entry, "id")
        d = self._device(dev)
        entry["channel"] = {"command": word, "device": dev}
        if word == "addPreviewChn":
            if not _int(request.get("streamType")):
                self._refuse(entry, "streamType")
            entry["channel"]["streamType"] = request["streamType"]
            self._opened(dev, d)
            return {"error_code": 0, "result": {"sessionId": d["session_id"]}}
        if request.get("sessionId") != d["session_id"]:
            self._refuse(entry, "sessionId")
        if word == "getPreviewUrl":
            status = self._low_power_status(dev)
            if status is not None:
                entry["channel"]["low_power"] = status
                if status != 2:
                    return {"error_code": ASLEEP if status == 0 else WAKING}
            if not self._ready(dev, d):
                return {"error_code": NOT_READY}
            return {"error_code": 0, "result": {"url": d["url"]}}
        return {"error_code": 0}

    def _playback(self, word, request, entry):
        ids = request.get("id")
        if not (isinstance(ids, list) and len(ids) == 1 and isinstance(ids[0], dict)
                and isinstance(ids[0].get("videoDevId"), str)):
            self._refuse(entry, "id")
        item = ids[0]
        dev = item["videoDevId"]
        d = self._device(dev)
        entry["channel"] = {"command": word, "device": dev, "keys": sorted(item)}
        code = int(d["channel_errors"].get(word, 0))
        if word == "addPlaybackChn":
            for name in ("startTime", "endTime"):
                if not _int(request.get(name)):
                    self._refuse(entry, name)
            types = request.get("videoType")
            if not (isinstance(types, list) and types and all(_int(t) for t in types)):
                self._refuse(entry, "videoType")
            if not isinstance(request.get("scale"), str):
                self._refuse(entry, "scale")
            if "sessionId" in item:
                self._refuse(entry, "sessionId")
            self._opened(dev, d)
            return {"error_code": 0, "result": [{"errorCode": code, "sessionId": d["session_id"]}]}
        if item.get("sessionId") != d["session_id"]:
            self._refuse(entry, "sessionId")
        if word == "getPlaybackUrl":
            if code == 0 and not self._ready(dev, d):
                code = NOT_READY
            return {"error_code": 0, "result": [{"errorCode": code, "url": d["url"] if code == 0 else ""}]}
        if word == "suspendPlayback":
            if request.get("suspendOrNot") not in (0, 1) or isinstance(request.get("suspendOrNot"), bool):
                self._refuse(entry, "suspendOrNot")
        if word == "setPlaybackCfg":
            for name in ("startTime", "endTime"):
                if name in request and not _int(request[name]):
                    self._refuse(entry, name)
            if "scale" in request and not isinstance(request["scale"], str):
                self._refuse(entry, "scale")
        if word == "deletePlaybackChn":
            return {"error_code": 0}
        return {"error_code": 0, "result": [{"errorCode": code}]}
