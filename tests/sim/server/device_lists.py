"""The business platform's device lists of a project: the recorders by
offset, the authorised devices of a project or region subtree by key, the
devices of one region with the user's permissions, and the storages of up to
five devices. Answered from the scenario's "business"."device_lists" (made by
gen_scenario.py), or from the file that "business"."device_lists_file" names:

    {"regions":  [{"regionId", "parentId", "projectId", "regionName"}],
     "devices":  [device record as the lists send it, recorders with
                  "extend"."channelList"],
     "storages": {"DEVICE ID": [{"storageType", "storageDevId",
                                 "storageDevName", "protocol"}]},
     "denied_regions": ["REGION ID"],   the authorised list refuses them
     "repeat_pages": false}             the authorised list ignores "start"

"business"."user_device_lists" ({"USER NAME": lists as above}) gives an
account lists of its own: the requests whose login cookie was issued to that
user are answered from them, the device lists and the resource tree alike
(resource_tree.py), and their log entries name the "user".

Devices are kept in key order: id length, then id. The authorised list gives
the devices whose "deviceIndex" comes after "start" in that order ("0", and
any key no device id follows, start at the beginning). Every body is checked
for the members and JSON kinds the platform needs; a body that lacks one is
refused with the bad-request code and the log entry's "refused" names it.
Wrong-typed members, huge totals, empty pages and dropped replies come from
the scenario's rules ("patch", "wrong_type", "fault")."""

import copy
import json

NVR_LIST = "/korrin/deviceManager/v2/getDeviceList"
AUTH_LIST = "/halvo/deviceManager/v1/getProjectDeviceListByAuthList"
REGION_DEVICES = "/korrin/regionDevice/v1/getDeviceInRegionWithPermission"
STORAGES = "/korrin/playback/v1/getStoragesById"
PATHS = (NVR_LIST, AUTH_LIST, REGION_DEVICES, STORAGES)

MAX_IDS = 5
NO_RIGHTS = -82401


def is_device_list_path(path):
    return path in PATHS


def key_of(device_id):
    return (len(device_id), device_id)


def _int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class Refused(Exception):
    def __init__(self, member):
        super().__init__(member)
        self.member = member


class DeviceLists:
    def __init__(self, conf, codes):
        conf = conf or {}
        data = conf.get("device_lists")
        if data is None and conf.get("device_lists_file"):
            with open(conf["device_lists_file"], encoding="utf-8") as f:
                data = json.load(f)
        data = data or {}
        self.codes = codes
        self.repeat_pages = bool(data.get("repeat_pages", False))
        self.denied = set(data.get("denied_regions", []))
        self.storages = data.get("storages", {})
        self.devices = sorted(data.get("devices", []), key=lambda d: key_of(d["deviceIndex"]))
        self.children = {}
        for region in data.get("regions", []):
            self.children.setdefault(region.get("parentId", ""), []).append(region["regionId"])

    def subtree(self, region_id):
        found, todo = set(), [region_id]
        while todo:
            r = todo.pop()
            if r in found:
                continue
            found.add(r)
            todo.extend(self.children.get(r, []))
        return found

    def handle(self, path, request, entry):
        try:
            if not isinstance(request, dict):
                raise Refused("body")
            if path == NVR_LIST:
                return self._nvrs(request, entry)
            if path == AUTH_LIST:
                return self._authorised(request, entry)
            if path == REGION_DEVICES:
                return self._region_devices(request, entry)
            return self._storages(request, entry)
        except Refused as r:
            entry["refused"] = r.member
            return {"error_code": self.codes["bad_request"], "msg": "needs " + r.member}

    def _nvrs(self, request, entry):
        f = request.get("filterAnd")
        if not isinstance(f, dict) or not isinstance(f.get("projectId"), str):
            raise Refused("filterAnd.projectId")
        types = f.get("deviceTypeList")
        if not isinstance(types, list) or not all(isinstance(t, str) for t in types):
            raise Refused("filterAnd.deviceTypeList")
        start, limit = request.get("start"), request.get("limit")
        if not _int(start) or start < 0:
            raise Refused("start")
        if not _int(limit) or limit <= 0:
            raise Refused("limit")
        chosen = [d for d in self.devices
                  if d.get("projectId") == f["projectId"] and d.get("deviceType") in types]
        page = chosen[start:start + limit]
        entry["page"] = {"start": start, "count": len(page), "total": len(chosen)}
        return {"error_code": 0, "result": {"total": len(chosen), "list": copy.deepcopy(page)}}

    def _authorised(self, request, entry):
        if not isinstance(request.get("projectId"), str):
            raise Refused("projectId")
        start, limit = request.get("start"), request.get("limit")
        if not isinstance(start, str):
            raise Refused("start")
        if not _int(limit) or limit <= 0:
            raise Refused("limit")
        auth = request.get("authList")
        if not isinstance(auth, list) or not all(_int(a) for a in auth):
            raise Refused("authList")
        region = request.get("regionId")
        if "regionId" in request and not isinstance(region, str):
            raise Refused("regionId")
        if region is not None and region in self.denied:
            entry["page"] = {"start": start, "denied": region}
            return {"error_code": NO_RIGHTS, "msg": "no rights on the region"}
        regions = self.subtree(region) if region else None
        chosen = [d for d in self.devices if d.get("projectId") == request["projectId"]
                  and (regions is None or d.get("regionId") in regions)]
        if not self.repeat_pages and start != "0":
            chosen = [d for d in chosen if key_of(d["deviceIndex"]) > key_of(start)]
        page = chosen[:limit]
        entry["page"] = {"start": start, "count": len(page),
                         "ids": [d["deviceIndex"] for d in page]}
        return {"error_code": 0, "result": {"total": len(chosen), "list": copy.deepcopy(page)}}

    def _region_devices(self, request, entry):
        region = request.get("regionId")
        if not isinstance(region, str):
            raise Refused("regionId")
        perms = request.get("permissionList")
        if not isinstance(perms, list) or not all(_int(p) for p in perms):
            raise Refused("permissionList")
        items = []
        for d in self.devices:
            ext = d.get("extend", {})
            if d.get("regionId") == region:
                items.append(self._item(d, ext, None))
            for ch in ext.get("channelList", []) if d.get("deviceType") == "NETWORKVIDEORECORDER" else []:
                if ch.get("regionId") == region:
                    items.append(self._item(ch, ext, ch.get("channel")))
        entry["page"] = {"region": region, "count": len(items)}
        return {"error_code": 0, "result": items}

    @staticmethod
    def _item(record, ext, channel):
        item = {"devId": record["deviceIndex"], "devName": record.get("deviceName", ""),
                "parentId": record.get("parentId", ""), "deviceStatus": record.get("deviceStatus", 0),
                "ethernet": record.get("mac", ""), "deviceCode": record.get("deviceModel", ""),
                "permissionList": copy.deepcopy(record.get("permissionList", []) if channel is not None
                                                else ext.get("permissionList", [])),
                "previewCapabilityVo": copy.deepcopy(ext.get("previewCapability", {})),
                "cloudStorageVersion": ext.get("cloudStorageVersion", "")}
        if channel is not None:
            item["channel"] = channel
        return item

    def _storages(self, request, entry):
        ids = request.get("devIds")
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
            raise Refused("devIds")
        entry["dev_ids"] = ids
        if len(ids) > MAX_IDS:
            entry["refused"] = "devIds"
            return {"error_code": self.codes["bad_request"], "msg": "at most 5 devIds"}
        result = [{"devId": i, "storages": copy.deepcopy(self.storages[i])}
                  for i in ids if i in self.storages]
        return {"error_code": 0, "result": result}
