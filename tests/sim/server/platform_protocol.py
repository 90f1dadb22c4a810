"""The business platform's protocol requests (module spec, STUN address,
utility browser pages) and its device and rights requests (verification code,
PTZ motion, device right, menu list), answered from the scenario's
"business" section:

    {"module_spec_layout": 1,            1 or 2: which reply layout getModuleSpec gives
     "module_spec": {...},               the "result" object instead of the layout's own
     "stun_ip": "127.0.0.1",             "result"."ip" of getStunUrl
     "utility_pages": ["https://..."],   "result"."utilityBrowserPage"
     "device_accounts": {"DEV": "owner"},  "result"."cloudUserName" by device id
     "device_rights": {"DEV": [1, 2]},   authority types allowed per device (absent: all)
     "menus": [...]}                     "result" of queryUserMenuList (a menu tree)

Every request body is checked for the members and JSON kinds the platform
needs; a body that lacks one is refused with the bad-request code and the log
entry's "refused" names the member. Faults and wrong-typed replies come from
the scenario's rules (simcore/rules.py: "patch", "wrong_type", "fault").
"""

from server.cloud_common import Refusal

MODULE_SPEC_V1 = {
    "version": 1,
    "korrinId": "sim-korrin-1",
    "account": {"app/login": [1, 2], "clientPermissions": [1]},
    "protocol": {"getUtilityBrowserPage": [1]},
    "playback": {"searchVideo": [1, 3, 2]},
    "logManager": {"setLogReadForProject": [1]},
}

MODULE_SPEC_V2 = {
    "version": 2,
    "korrinId": "sim-korrin-2",
    "account": {"app/login": {"encrypted": 1}},
    "logmanager": {"msgpush": 0},
}

DEFAULT_MENUS = [
    {"menuId": "m1", "menuName": "Preview", "menuUrl": "/preview", "sysType": "1",
     "children": [
         {"menuId": "m1.1", "menuName": "Live", "menuUrl": "/preview/live", "sysType": "1",
          "children": [{"menuId": "m1.1.1", "menuName": "Deep", "menuUrl": "/deep",
                        "sysType": "1"}]},
         {"menuId": "m1.2", "menuName": None, "menuUrl": "/preview/tour", "sysType": "1"},
     ]},
    {"menuId": "m2", "menuName": "Playback", "menuUrl": "/playback", "sysType": "2"},
]

# path -> the request members it needs: (name, Python kinds accepted)
NEEDS = {
    "/korrin/protocol/v1/getModuleSpec": (),
    "/korrin/stun/v1/getStunUrl": (),
    "/korrin/protocol/v1/getUtilityBrowserPage": (),
    "/korrin/deviceManager/v1/getSpecDevConfVC": (("devId", (str,)),),
    "/korrin/ptz/v1/motionCtrl": (("direction", (int,)), ("id", (str,)), ("speed", (str,)),
                                  ("startOrNot", (int,))),
    "/korrin/account/v1/deviceAuthorityCheck": (("authType", (int,)), ("devId", (str,))),
    "/korrin/account/v1/queryUserMenuList": (("projectId", (str,)),),
    "/korrin/account/v2/queryUserMenuList": (("enterpriseId", (str,)), ("projectId", (str,))),
}


def is_protocol_path(path):
    return path in NEEDS


class PlatformProtocol:
    def __init__(self, conf, codes):
        self.conf = conf or {}
        self.codes = codes

    def _check(self, path, request, entry):
        if NEEDS[path] and not isinstance(request, dict):
            entry["refused"] = "body"
            raise Refusal(self.codes["bad_request"], "needs a JSON object")
        for name, kinds in NEEDS[path]:
            value = request.get(name)
            # bool is an int to Python; the platform tells them apart.
            if not isinstance(value, kinds) or isinstance(value, bool):
                entry["refused"] = name
                raise Refusal(self.codes["bad_request"], "needs " + name)
        if path.endswith("/v1/queryUserMenuList") and "enterpriseId" in request:
            entry["refused"] = "enterpriseId"
            raise Refusal(self.codes["bad_request"], "v1 takes no enterpriseId")

    def handle(self, path, request, entry):
        self._check(path, request, entry)
        c = self.conf
        if path == "/korrin/protocol/v1/getModuleSpec":
            layout = c.get("module_spec_layout", 1)
            result = c.get("module_spec", MODULE_SPEC_V2 if layout == 2 else MODULE_SPEC_V1)
            return {"error_code": 0, "result": result}
        if path == "/korrin/stun/v1/getStunUrl":
            return {"error_code": 0, "result": {"ip": c.get("stun_ip", "127.0.0.1")}}
        if path == "/korrin/protocol/v1/getUtilityBrowserPage":
            pages = c.get("utility_pages", ["https://help.smbcloud.halvo.test/a",
                                            "https://help.smbcloud.halvo.test/b"])
            return {"error_code": 0, "result": {"utilityBrowserPage": pages}}
        if path == "/korrin/deviceManager/v1/getSpecDevConfVC":
            account = c.get("device_accounts", {}).get(request["devId"], "owner@sim.test")
            entry["verification_code_for"] = request["devId"]
            return {"error_code": 0, "result": {"cloudUserName": account}}
        if path == "/korrin/ptz/v1/motionCtrl":
            entry["ptz"] = {"direction": request["direction"], "speed": request["speed"],
                            "start": request["startOrNot"]}
            return {"error_code": 0}
        if path == "/korrin/account/v1/deviceAuthorityCheck":
            rights = c.get("device_rights", {}).get(request["devId"])
            allowed = rights is None or request["authType"] in rights
            return {"error_code": 0, "result": {"checkResult": allowed}}
        # the two menu list paths
        return {"error_code": 0, "result": c.get("menus", DEFAULT_MENUS)}
