"""The business cloud's cloud-storage side: a camera's events page by page,
their calendar, deleting them, decrypt keys, clip indexes of events,
collected videos and highlights, the storage-service packages of devices,
and the tour groups with their devices. Answered from the scenario's
"business"."cloud_storage":

    {"events":   {"DEVICE ID": {"count": 120, "start": ms, "step": ms,
                                "channel": 0, "duration": ms}},
     "calendar": {"DEVICE ID": ["2026-12-01", ...]},
     "keys":     {"SECRET KEY ID": {"type": 1, "decryptKey": "..", "iv": ".."}},
     "indexes":  {"index"|"collection"|"petDetect": {reply "result"}},
     "packages": {"count": 250, "project": "p1"},
     "groups":   {"GROUP ID": {"name": "..", "devices": 120, "orderStep": 1}},
     "fail_v2_groups": false}

Event pages hold the events of [startTimestamp, endTimestamp] in time
order, at most "limit"; while more events follow, "nextTimestamp" is the
page's last event's time + 1, else "0". Event times, sizes and durations go out as decimal
texts, durations in milliseconds. Package pages count "start" and "limit"
over the packages that "filterAnd" keeps; group device pages give the
devices whose "orderId" is above the asked one, with "currentOrderId" the
group's highest; device n of a configured group has the order number n
times "orderStep" (1 unless given: 1, 2, 3, ...; a group whose members
were removed has gaps). Bodies whose members lack the kinds the API gives are
refused with the bad-request code and the entry's "refused" names the
member; with "fail_v2_groups" every version-2 group call fails."""

from server.cloud_common import Refusal

EVENTS = "/korrin/index/v1/getEventListByPage"
CALENDAR = "/korrin/index/v1/getEventCalendar"
DELETE = "/korrin/index/v1/deleteEvents"
KEY = "/korrin/skm/v1/getDecryptKey"
INDEXES = {"/korrin/index/v1/getEventIndexesByPage": "index",
           "/korrin/collection/v1/getVideoIndexes": "collection",
           "/korrin/petDetect/v1/getHighlightIndexListByPage": "petDetect"}
PACKAGES = "/korrin/storageService/v1/getMonitorDeviceInfoByPage"
GROUP_V2 = ("/korrin/account/v2/addDeviceGroup", "/korrin/account/v2/getDeviceGroupList")
GROUP_V1 = ("/korrin/account/v1/addDeviceGroup", "/korrin/account/v1/getDeviceGroupList",
            "/korrin/account/v1/updateDeviceGroup", "/korrin/account/v1/deleteDeviceGroup",
            "/korrin/account/v1/getDeviceListInGroup")
PATHS = (EVENTS, CALENDAR, DELETE, KEY, PACKAGES) + tuple(INDEXES) + GROUP_V2 + GROUP_V1
V2_GROUP_FAILURE = -80500

STATES = ("USING", "EXPIRED", "UNUSED", "UNPAID", "UNPROBATION")


def is_cloud_storage_path(path):
    return path in PATHS


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_str(value):
    return isinstance(value, str)


def is_digits(value):
    return isinstance(value, str) and value.lstrip("-").isdigit()


class CloudStorage:
    def __init__(self, conf, codes):
        conf = (conf or {}).get("cloud_storage") or {}
        self.codes = codes
        self.events = {}
        for device, spec in conf.get("events", {}).items():
            start, step = spec.get("start", 1767225600000), spec.get("step", 60000)
            self.events[device] = [{
                "channel": spec.get("channel", 0), "time": start + i * step,
                "duration": spec.get("duration", 12000), "size": 1048576 + i,
                "types": [1, 3], "key": "key-%d" % i} for i in range(spec.get("count", 0))]
        self.calendar = conf.get("calendar", {})
        self.keys = conf.get("keys", {})
        self.indexes = conf.get("indexes", {})
        packages = conf.get("packages", {})
        self.packages = [{
            "devId": "dev%03d" % i, "channel": 0, "deviceName": "Camera %d" % i,
            "serviceId": "svc%d" % i, "productId": 7, "productName": "30 days",
            "availPackageNum": i % 3, "serviceEndTimestamp": 1767225600000 + i,
            "remainTime": 30 - i % 30, "storageStatus": STATES[i % len(STATES)],
            "expand": [{"productName": "extra", "startTimestamp": "1", "endTimestamp": "2"}],
            "ipAddress": "10.0.0.%d" % (i % 250), "parentId": "r1", "parentName": "Hall",
            "deviceStatus": "online", "deviceType": "IPC",
            "projectId": packages.get("project", "p1"), "regionId": "r1"}
            for i in range(packages.get("count", 0))]
        self.groups = {}
        for group_id, spec in conf.get("groups", {}).items():
            self.groups[group_id] = {
                "deviceGroupId": group_id, "deviceGroupName": spec.get("name", group_id),
                "screenCount": spec.get("screenCount", 4), "touringInterval": 10,
                "devices": [{"devId": "g%d" % n, "deviceName": "Cam %d" % n,
                             "orderId": n * spec.get("orderStep", 1),
                             "projectName": "P", "regionName": "R"}
                            for n in range(1, spec.get("devices", 0) + 1)]}
        self.fail_v2 = bool(conf.get("fail_v2_groups"))
        self.next_group = 1

    def need(self, request, entry, key, check, optional=False):
        if isinstance(request, dict) and optional and key not in request:
            return None
        if not isinstance(request, dict) or key not in request or not check(request[key]):
            entry["refused"] = key
            raise Refusal(self.codes["bad_request"], key)
        return request[key]

    def handle(self, path, request, entry):
        if path in (EVENTS, CALENDAR, DELETE):
            device = self.need(request, entry, "devId", is_str)
            channel = self.need(request, entry, "channelId", is_int, optional=True)
            events = [e for e in self.events.get(device, [])
                      if channel is None or e["channel"] == channel]
            if path == EVENTS:
                return self.event_page(request, entry, events)
            if path == CALENDAR:
                self.need(request, entry, "startDate", is_str)
                self.need(request, entry, "endDate", is_str)
                return {"error_code": 0, "result": {"dateList": self.calendar.get(device, [])}}
            wanted = self.need(request, entry, "timestampList",
                               lambda v: isinstance(v, list) and all(is_str(t) for t in v))
            times = {str(e["time"]) for e in events}
            failed = [t for t in wanted if t not in times]
            self.events[device] = [e for e in self.events.get(device, [])
                                   if not (e in events and str(e["time"]) in wanted)]
            return {"error_code": 0, "result": {"failedTimestampList": failed}}
        if path == KEY:
            key_id = self.need(request, entry, "secretKeyId", is_str)
            key = self.keys.get(key_id)
            if key is None:
                raise Refusal(self.codes["bad_request"], "unknown key")
            return {"error_code": 0, "result": {"type": key.get("type", 0),
                                                "decryptKey": key.get("decryptKey", ""),
                                                "extraParams": {"iv": key.get("iv", "")}}}
        if path in INDEXES:
            return self.index_page(INDEXES[path], request, entry)
        if path == PACKAGES:
            return self.package_page(request, entry)
        return self.group_call(path, request, entry)

    def event_page(self, request, entry, events):
        start = int(self.need(request, entry, "startTimestamp", is_digits))
        end = int(self.need(request, entry, "endTimestamp", is_digits))
        limit = int(self.need(request, entry, "limit", is_digits))
        found = sorted((e for e in events if start <= e["time"] <= end), key=lambda e: e["time"])
        page = found[:max(limit, 0)]
        more = limit > 0 and len(found) > len(page)
        return {"error_code": 0, "result": {
            "nextTimestamp": str(page[-1]["time"] + 1) if more else "0",
            "eventList": [{"timestamp": str(e["time"]), "baseUrl": "https://oss.test/clips/",
                           "snapshotUrl": "https://oss.test/snap/%d.jpg" % e["time"],
                           "duration": str(e["duration"]), "eventType": e["types"],
                           "encryptionKey": e["key"], "fileSize": str(e["size"])}
                          for e in page]}}

    def index_page(self, module, request, entry):
        if module == "collection":
            self.need(request, entry, "fileId", is_int)
        else:
            self.need(request, entry, "devId", is_str)
            self.need(request, entry, "timestamp", is_digits)
            self.need(request, entry, "channelId", is_int, optional=True)
        self.need(request, entry, "limit", is_int)
        self.need(request, entry, "start", is_int, optional=True)
        self.need(request, entry, "startTimestamp", is_int, optional=True)
        result = self.indexes.get(module, {"nextIndex": -1, "urls": []})
        return {"error_code": 0, "result": result}

    def package_page(self, request, entry):
        start = self.need(request, entry, "start", is_int)
        limit = self.need(request, entry, "limit", is_int)
        if not isinstance(request, dict) or "filterAnd" not in request:
            entry["refused"] = "filterAnd"
            raise Refusal(self.codes["bad_request"], "filterAnd")
        f = request["filterAnd"]
        if f is not None and not (isinstance(f, dict) and f and all(is_str(v) for v in f.values())):
            entry["refused"] = "filterAnd"
            raise Refusal(self.codes["bad_request"], "filterAnd")
        rows = [p for p in self.packages
                if all(p.get(k) == v for k, v in (f or {}).items())]
        page = rows[max(start, 0):][:max(limit, 0)]
        keep = [{k: v for k, v in p.items() if k not in ("projectId", "regionId")} for p in page]
        return {"error_code": 0, "result": {"total": len(rows), "list": keep}}

    def group_body(self, request, entry, with_id):
        if with_id:
            self.need(request, entry, "deviceGroupId", is_str)
        self.need(request, entry, "deviceGroupName", is_str)
        self.need(request, entry, "screenCount", is_int)
        self.need(request, entry, "touringInterval", is_int)
        return self.need(request, entry, "devIdList",
                         lambda v: isinstance(v, list) and all(is_str(d) for d in v))

    def group_call(self, path, request, entry):
        if path in GROUP_V2:
            if self.fail_v2:
                raise Refusal(V2_GROUP_FAILURE, "version 2 group calls switched off")
            self.need(request, entry, "enterpriseId", is_str)
            if "projectId" in request:
                entry["refused"] = "projectId"
                raise Refusal(self.codes["bad_request"], "projectId")
        elif path.endswith(("/addDeviceGroup", "/getDeviceGroupList")):
            self.need(request, entry, "projectId", is_str, optional=True)
        if path.endswith("/addDeviceGroup"):
            devices = self.group_body(request, entry, False)
            group_id = "new%d" % self.next_group
            self.next_group += 1
            self.groups[group_id] = {
                "deviceGroupId": group_id, "deviceGroupName": request["deviceGroupName"],
                "screenCount": request["screenCount"], "touringInterval": request["touringInterval"],
                "devices": [{"devId": d, "orderId": n + 1} for n, d in enumerate(devices)]}
            return {"error_code": 0, "result": {"deviceGroupId": group_id}}
        if path.endswith("/getDeviceGroupList"):
            return {"error_code": 0, "result": {"deviceGroupList": [
                {"deviceGroupId": g["deviceGroupId"], "deviceGroupName": g["deviceGroupName"],
                 "screenCount": g["screenCount"], "touringInterval": g["touringInterval"],
                 "deviceGroupSize": len(g["devices"])} for g in self.groups.values()]}}
        group_id = self.need(request, entry, "deviceGroupId", is_str)
        group = self.groups.get(group_id)
        if group is None:
            raise Refusal(self.codes["bad_request"], "unknown group")
        if path.endswith("/deleteDeviceGroup"):
            del self.groups[group_id]
            return {"error_code": 0}
        if path.endswith("/updateDeviceGroup"):
            devices = self.group_body(request, entry, True)
            group.update({"deviceGroupName": request["deviceGroupName"],
                          "screenCount": request["screenCount"],
                          "touringInterval": request["touringInterval"],
                          "devices": [{"devId": d, "orderId": n + 1} for n, d in enumerate(devices)]})
            return {"error_code": 0}
        order = self.need(request, entry, "orderId", is_int)
        limit = self.need(request, entry, "limit", is_int)
        rest = [d for d in group["devices"] if d["orderId"] > order][:max(limit, 0)]
        top = max((d["orderId"] for d in group["devices"]), default=0)
        return {"error_code": 0, "result": {"deviceList": rest, "currentOrderId": top}}
