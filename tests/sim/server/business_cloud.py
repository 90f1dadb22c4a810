"""The business cloud and the management server (same API): every request
but the login must carry a login cookie in "Cookie"; the device passthrough
paths carry a device request to the device and its reply back, and
getDeviceDetails answers from the device table.

Scenario "business":
    {"cookies": ["SIMSESSION=abc"],       accepted cookies ("name=value")
     "expired_cookies": [...],            refused with the cookie code
     "cookie_lifetime_requests": null,    a cookie expires after this many requests
     "accounts": {"user": "password"},    logins accepted (none listed: any)
     "refuse_logins": false}
Stream channels of the management server: stream_channels.py.

Passthrough reply: {"error_code": 0, "result": {"responseData": <device reply>}}.
"""

import itertools

from server.cloud_common import Refusal, ask_device, parse_json, reply_object, timeout_of
from server.platform_protocol import PlatformProtocol, is_protocol_path
from server.stream_channels import StreamChannels, is_stream_path
from server.playback import Playback, is_playback_path

# path -> (member naming the device, member carrying the device request)
PASSTHROUGH = {
    "/korrin/devConfig/v1/passthrough": ("devId", "param"),
    "/korrin/deviceManager/v1/passthroughForSpecDevConf": ("devId", "requestData"),
    "/halvo/deviceManager/v1/passthroughForRequestP2P": ("deviceIndex", "param"),
    "/halvo/deviceManager/v1/passthroughGetMediaEncrypt": ("deviceIndex", None),
    "/halvo/deviceManager/v1/passthroughForGetEncryptInfo": ("deviceIndex", None),
    "/halvo/deviceManager/v1/passthroughForCheckUserInfo": ("deviceIndex", "param"),
    "/halvo/deviceManager/v1/passthroughContentCheck": ("deviceIndex", "param"),
}

DETAILS = {
    "/korrin/deviceManager/v1/getDeviceDetails": ("devId", "details_v1"),
    "/korrin/deviceManager/v2/getDeviceDetails": ("deviceIndex", "details_v2"),
}

# Registration of a push client's upload token: accepted with a valid cookie.
PUSH_TOKEN_UPLOAD = "/korrin/logManager/v2/app/uploadAndroidPushToken"

LOGIN = ("/korrin/account/v1/app/login", "/korrin/account/v2/app/login")
COOKIE_NAME = "SIMSESSION"


def is_business_path(path):
    return path.startswith("/korrin/") or path.startswith("/halvo/")


class CookieJar:
    def __init__(self, conf, extra=(), expired=(), lifetime=None):
        self.lifetime = lifetime if lifetime is not None else conf.get("cookie_lifetime_requests")
        self.uses = {c: 0 for c in list(conf.get("cookies", [])) + list(extra)}
        self.expired = set(conf.get("expired_cookies", [])) | set(expired)
        self.counter = itertools.count(1)
        self.owners = {}  # cookie -> the user name it was issued to

    def issue(self, user=None):
        cookie = "%s=sim%06d" % (COOKIE_NAME, next(self.counter))
        self.uses[cookie] = 0
        self.owners[cookie] = user
        return cookie

    def owner(self, cookie):
        """The user a cookie was issued to, also once it expired; None for
        one no login issued."""
        return self.owners.get(cookie)

    def check(self, header):
        """(state, cookie): state "ok", "missing", "unknown" or "expired"."""
        if not header:
            return "missing", None
        pairs = [p.strip() for p in header.split(";") if p.strip()]
        for cookie in pairs + [header.strip()]:
            if cookie in self.expired:
                return "expired", cookie
            if cookie in self.uses:
                if self.lifetime is not None and self.uses[cookie] >= int(self.lifetime):
                    del self.uses[cookie]
                    self.expired.add(cookie)
                    return "expired", cookie
                self.uses[cookie] += 1
                return "ok", cookie
        return "unknown", None


class BusinessCloud:
    def __init__(self, conf, links, codes, cookies=(), expired=(), lifetime=None,
                 refuse_logins=False):
        conf = conf or {}
        self.links = links
        self.codes = codes
        self.jar = CookieJar(conf, cookies, expired, lifetime)
        self.accounts = conf.get("accounts")
        self.refuse_logins = refuse_logins or bool(conf.get("refuse_logins", False))
        self.protocol = PlatformProtocol(conf, codes)
        self.streams = StreamChannels(conf, codes, links)
        self.playback = Playback(conf, codes)

    def authenticate(self, path, headers, entry):
        if path in LOGIN:
            return 0
        state, cookie = self.jar.check(headers.get("Cookie"))
        entry["cookie"] = {"state": state, "cookie": cookie}
        return 0 if state == "ok" else self.codes["cookie_invalid"]

    async def handle(self, path, body, entry):
        request = parse_json(body)
        if path in LOGIN:
            return self._login(request, entry)
        if path in PASSTHROUGH:
            return await self._passthrough(path, request, entry), {}
        if path in DETAILS:
            return self._details(path, request, entry), {}
        if is_protocol_path(path):
            return self.protocol.handle(path, request, entry), {}
        if is_stream_path(path):
            return self.streams.handle(path, request, entry), {}
        if is_playback_path(path):
            return self.playback.handle(path, request, entry), {}
        if path == PUSH_TOKEN_UPLOAD:
            return {"error_code": 0}, {}
        raise Refusal(self.codes["unknown_path"], "unknown path")

    def _login(self, request, entry):
        user = request.get("username") if isinstance(request, dict) else None
        password = request.get("password") if isinstance(request, dict) else None
        refused = self.refuse_logins or not isinstance(user, str) or (
            self.accounts is not None and self.accounts.get(user) != password)
        entry["login"] = {"username": user, "accepted": not refused}
        if refused:
            raise Refusal(self.codes["login_refused"], "login refused")
        cookie = self.jar.issue(user)
        return {"error_code": 0}, {"Set-Cookie": cookie + "; Path=/; HttpOnly"}

    async def _passthrough(self, path, request, entry):
        id_key, body_key = PASSTHROUGH[path]
        if not isinstance(request, dict) or not isinstance(request.get(id_key), str) \
                or (body_key is not None and body_key not in request):
            raise Refusal(self.codes["bad_request"],
                          "needs %s" % (id_key if body_key is None else id_key + " and " + body_key))
        device_id = request[id_key]
        parent_id = request.get("parentId")
        timeout = timeout_of(request.get("timeout"), entry)
        if body_key is None:
            # Nothing for the device to read: the cloud answers for it.
            device = self.links.find(device_id)
            if device is None or device.offline:
                raise Refusal(self.codes["device_offline"], "device offline")
            word = path.rsplit("/", 1)[1]
            data = device.conf.get("responses", {}).get(word, {"error_code": 0})
            return {"error_code": 0, "result": {"responseData": data}}
        entry["request_data_kind"] = type(request[body_key]).__name__
        text = await ask_device(self.links, self.codes, device_id, request[body_key], timeout, entry,
                                parent_id=parent_id if isinstance(parent_id, str) else None)
        return {"error_code": 0, "result": {"responseData": reply_object(text)}}

    def _details(self, path, request, entry):
        id_key, which = DETAILS[path]
        if not isinstance(request, dict) or not isinstance(request.get(id_key), str):
            raise Refusal(self.codes["bad_request"], "needs " + id_key)
        device = self.links.find(request[id_key])
        entry["device_id"] = request[id_key]
        if device is None:
            raise Refusal(self.codes["no_such_device"], "no such device")
        return {"error_code": 0, "result": device.conf.get(which, {})}
