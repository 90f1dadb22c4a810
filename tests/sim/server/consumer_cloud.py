"""The consumer cloud: every request must carry a valid "X-Authorization"
(see signing.py); the "/biz/v1/" passthrough endpoints carry a device request
to the device and its reply back, and the device-cache endpoints answer from
the cloud's stored copy of a device's data; "/" answers the newest client
version (scenario "consumer"."newest_version").

Passthrough body: {"deviceId", "requestData": <device request object>,
"timeoutMs": "<ms>" (optional), "veriCode" (optional), "shareList" (share
kind, optional)}; reply {"error_code": 0, "result": {"responseData": <device reply>}}.
"""

import copy

from camera.config_protocol import ConfigProtocol
from server.cloud_common import Refusal, ask_device, device_id_of, parse_json, reply_object, \
    timeout_of
from server.signing import SignatureCheck

DEFAULT_ACCESS_KEY_ID = "d2c9a7e1-6b3f-4c71-9e0d-7c1b5f8a3e26"
DEFAULT_SIGNING_SECRET = "sim-signing-secret"

PASSTHROUGH = {
    "/biz/v1/passthrough": "plain",
    "/biz/v1/passthroughForShare": "share",
    "/biz/v1/passthrough4Trustee": "trustee",
    "/biz/v1/passthroughForSpecDevConf": "spec_dev_conf",
}

# Stored-copy endpoints: the body member holding the device request (None:
# the body is the device request itself) and the "result" member answered.
CACHE = {
    "/biz/v1/getDeviceConfig": ("moduleSectionInfo", "config"),
    "/biz/v1/setDeviceDesiredConfig": ("config", None),
    "/biz/v1/getDeviceModuleSpec": (None, "moduleSpec"),
    "/biz/v1/getDeviceCacheCapabilityList": (None, "moduleCapability"),
    "/biz/v1/getDeviceCapability": (None, "deviceCapability"),
    "/biz/v1/getDeviceStatus": ("moduleSectionInfo", "config"),
}
# Registrations of a push client: accepted when signed (rules reject them).
REGISTRATIONS = ("/biz/v1/postTerminalInfo", "/biz/v1/postPushToken")

# The method calls answered at "/": {"method", "params"}.
NEWEST_VERSION = "getNewestAppVersionWithPlatform"
NEWEST_VERSION_PARAMS = {"appPackageName": str, "currentVersionCode": int, "platform": str,
                         "platformVersion": str, "cloudUserName": str}
DEFAULT_NEWEST_VERSION = {"versionCode": 64, "versionName": "2.0.64", "versionLog": "fixes",
                          "appUrl": "https://download.halvo.test/HalvoClient-2.0.64.exe",
                          "md5": "0123456789abcdef0123456789abcdef", "size": "1048576",
                          "upgradeLevel": 1}

STORED = {"moduleSpec": "module_spec", "moduleCapability": "module_capability",
          "deviceCapability": "device_capability"}


class ConsumerCloud:
    def __init__(self, conf, links, codes, secret=None, access_key_id=None, max_skew_s=None):
        conf = conf or {}
        self.links = links
        self.codes = codes
        self.check = SignatureCheck(
            access_key_id or conf.get("access_key_id", DEFAULT_ACCESS_KEY_ID),
            secret or conf.get("signing_secret", DEFAULT_SIGNING_SECRET),
            max_skew_s if max_skew_s is not None else conf.get("max_clock_skew_s"))
        self.stores = {}  # device id -> {"config"|"status": ConfigProtocol}
        self.newest_version = conf.get("newest_version", DEFAULT_NEWEST_VERSION)

    def authenticate(self, target, headers, body, entry):
        ok, details = self.check.verify(target, headers, body)
        entry["auth"] = details
        return 0 if ok else self.codes["bad_signature"]

    async def handle(self, path, body, entry):
        request = parse_json(body)
        if path in PASSTHROUGH:
            return await self._passthrough(PASSTHROUGH[path], request, entry), {}
        if path in CACHE:
            return await self._cache(path, request, entry), {}
        if path in REGISTRATIONS:
            return {"error_code": 0}, {}
        if path == "/" and isinstance(request, dict) and request.get("method") == NEWEST_VERSION:
            return self._newest_version(request, entry), {}
        raise Refusal(self.codes["unknown_path"], "unknown path")

    async def _passthrough(self, kind, request, entry):
        entry["kind"] = kind
        if not isinstance(request, dict) or not isinstance(request.get("deviceId"), str) \
                or "requestData" not in request:
            raise Refusal(self.codes["bad_request"], "needs deviceId and requestData")
        entry["request_data_kind"] = type(request["requestData"]).__name__
        timeout = timeout_of(request.get("timeoutMs"), entry)
        text = await ask_device(self.links, self.codes, request["deviceId"], request["requestData"],
                                timeout, entry)
        return {"error_code": 0, "result": {"responseData": reply_object(text)}}

    def _newest_version(self, request, entry):
        params = request.get("params")
        wrong = [k for k, kind in NEWEST_VERSION_PARAMS.items()
                 if isinstance(params, dict) and k in params
                 and (not isinstance(params[k], kind) or isinstance(params[k], bool))]
        missing = [k for k in NEWEST_VERSION_PARAMS if k != "cloudUserName"
                   and not (isinstance(params, dict) and k in params)]
        if not isinstance(params, dict) or wrong or missing:
            entry["refused"] = (wrong + missing) or ["params"]
            raise Refusal(self.codes["bad_request"], "params")
        return {"error_code": 0, "result": dict(self.newest_version)}

    def _store(self, device_id, which):
        """The stored copy of a device's modules, when its scenario has one."""
        device = self.links.find(device_id)
        cache = device.conf.get("cache", {}) if device else {}
        if which not in cache:
            return None
        stores = self.stores.setdefault(device_id, {})
        if which not in stores:
            stores[which] = ConfigProtocol(cache[which])
        return stores[which]

    async def _cache(self, path, request, entry):
        member, answer = CACHE[path]
        if not isinstance(request, dict):
            raise Refusal(self.codes["bad_request"], "body is not a JSON object")
        device_id = device_id_of(request)
        entry["device_id"] = device_id
        if member is None:
            device = self.links.find(device_id)
            if device is None:
                raise Refusal(self.codes["device_offline"], "unknown device")
            stored = device.conf.get("cache", {}).get(STORED[answer])
            if stored is None and answer == "moduleSpec":
                text = await ask_device(self.links, self.codes, device_id,
                                        {"method": "get", "function": {"name": "module_spec"}},
                                        timeout_of(None, {}), entry)
                reply = reply_object(text)
                stored = reply.get("function", {}).get("module_spec") \
                    if isinstance(reply, dict) else None
            return {"error_code": 0, "result": {} if stored is None else {answer: copy.deepcopy(stored)}}

        inner = request.get(member)
        entry["inner_kind"] = type(inner).__name__
        inner_request = reply_object(inner) if isinstance(inner, str) else inner
        if not isinstance(inner_request, dict) or not isinstance(device_id, str):
            raise Refusal(self.codes["bad_request"], "needs deviceId and %s" % member)
        which = "status" if path.endswith("getDeviceStatus") else "config"
        store = self._store(device_id, which)
        if answer is None:
            # A desired configuration: kept in the stored copy when there is one.
            if store is not None:
                store.handle(inner_request)
            return {"error_code": 0}
        if store is not None:
            reply = store.handle(inner_request)
        else:
            # No stored copy: the cloud's copy is what the device says now.
            reply = reply_object(await ask_device(self.links, self.codes, device_id, inner_request,
                                                  timeout_of(None, {}), entry))
        if not isinstance(reply, dict):
            raise Refusal(self.codes["device_offline"], "device reply is not JSON")
        code = reply.get("error_code", 0)
        if code != 0:
            return {"error_code": code}
        return {"error_code": 0, "result": {answer: {k: v for k, v in reply.items() if k != "error_code"}}}
