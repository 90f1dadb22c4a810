"""The business cloud's alarm log: pages of a project's log (version 1,
"start" an offset) and of a device's log (app version 3, "start" a LogID
cursor), the devices a user may query logs of, the devices linked to one
log, and the read marks, which change the simulator's own rows. Answered
from the scenario's "business"."alarm_log":

    {"logs":      [row, ...],   one row per log, in any order
     "permitted": {"PROJECT ID": [{"deviceIndex", "deviceType"}, ...]},
     "union":     {"LOG ID": [{"unionDevId", "unionDevName"}, ...]}}

A row holds the members of an app log ("logId", "logTime", "msgTime",
"msgType", "msgSubType", "screenWarningMark", "readMark", "videoMark",
"cloudStorageStatus", "projectId", "enterpriseId", "devId", "devName",
"devType", "content", "cloudResources", "resources") plus the version-1
members "alarmName", "alarmObj", "alarmSourceType", "triggerSourceType",
"systemType" and "alarmContent"; "logId" and "logTime" are numbers here and
go out as decimal texts. A version-1 log's "sourceId" is the row's "devId".

Queries keep the rows of "filterAnd" (projectId; devId when not empty;
readMark, screenWarningMark and alarmMessageType (= msgType) when present;
logTimeGe, logTimeLe; chooseList against devId), sort them by logTime and
then logId in the asked order, and give "limit" rows: version 1 after
skipping "start" rows, version 3 after the row whose logId is "start" (0:
from the first; a cursor no row has: the rows past it in the order).
"total" counts the filtered rows before paging: text in the log pages, a
number in the permitted devices. Bodies lacking a member the API needs are
refused with the bad-request code and the entry's "refused" names it; the
entry's "marked" counts the rows a read mark changed. Faults come from the
scenario's rules ("wrong_type", "fault", "delay_ms").

An injected alarm (`inject`) is one row added to the log (replacing a row
of the same logId) and the push frame that announces it, built from the
same row (`push_frame`), so the log and the push agree on logId and time:
    {"id": N, "params": {"data": {"msgId", "msgType": "halvoDeviceMsg",
     "time": "<logTime>", "banner": {"title", "content"},
     "inner": {"logId", "msgType", "msgSubType", "devId", "devType",
               "devName", "projectId", "enterpriseId"}}}}
The push part of the request may set "id", "msgId", "msgType", "title" and
"devType" (a push names the device type as text, "NVR" or "IPC")."""

from server.cloud_common import Refusal

QUERY_V1 = "/korrin/logManager/v1/queryAlarmLog"
QUERY_APP = "/korrin/logManager/v3/app/queryAlarmLog"
PERMITTED = "/korrin/deviceManager/v2/getAllDeviceInfoWithPermission"
UNION = "/korrin/logManager/v2/getRecordUnionDeviceInfo"
SET_READ = "/korrin/logManager/v1/setLogRead"
SET_APP_READ = "/korrin/logManager/v2/app/setLogRead"
SET_DEVICE_READ = "/korrin/logManager/v2/app/setLogReadForDevice"
SET_PROJECT_READ = "/korrin/logManager/v1/setLogReadForProject"
SET_APP_PROJECT_READ = "/korrin/logManager/v1/app/setLogReadForProject"
PATHS = (QUERY_V1, QUERY_APP, PERMITTED, UNION, SET_READ, SET_APP_READ, SET_DEVICE_READ,
         SET_PROJECT_READ, SET_APP_PROJECT_READ)

V1_MEMBERS = ("screenWarningMark", "readMark", "videoMark", "projectId", "alarmName",
              "alarmObj", "alarmSourceType", "triggerSourceType", "systemType", "alarmContent")
APP_MEMBERS = ("msgType", "msgSubType", "screenWarningMark", "readMark", "videoMark",
               "cloudStorageStatus", "projectId", "enterpriseId", "devId", "devName", "devType",
               "content", "cloudResources", "resources")


def is_alarm_log_path(path):
    return path in PATHS


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class AlarmLog:
    def __init__(self, conf, codes):
        conf = (conf or {}).get("alarm_log") or {}
        self.codes = codes
        self.logs = [dict(row) for row in conf.get("logs", [])]
        self.permitted = conf.get("permitted", {})
        self.union = conf.get("union", {})

    def inject(self, row):
        """Adds one log row; the row as stored, or None for a row without
        numeric logId and logTime."""
        if not isinstance(row, dict) or not is_int(row.get("logId")) or not is_int(row.get("logTime")):
            return None
        row = dict(row)
        self.logs = [r for r in self.logs if r.get("logId") != row["logId"]]
        self.logs.append(row)
        return row

    @staticmethod
    def push_frame(row, push):
        push = push if isinstance(push, dict) else {}
        inner = {k: row[k] for k in ("msgType", "msgSubType", "devId", "devName", "projectId", "enterpriseId")
                 if k in row}
        inner["logId"] = row["logId"]
        if "devType" in push or "devType" in row:
            inner["devType"] = push.get("devType", row.get("devType"))
        content = row.get("content", "")
        data = {"msgId": push.get("msgId", "sim-%d" % row["logId"]),
                "msgType": push.get("msgType", "halvoDeviceMsg"),
                "time": str(row["logTime"]),
                "banner": {"title": push.get("title", content), "content": content},
                "inner": inner}
        return {"id": push.get("id", 1), "params": {"data": data}}

    def refuse(self, entry, why):
        entry["refused"] = why
        raise Refusal(self.codes["bad_request"], why)

    def need(self, request, entry, key, check):
        if not isinstance(request, dict) or key not in request or not check(request[key]):
            self.refuse(entry, key)
        return request[key]

    def handle(self, path, request, entry):
        project = self.need(request, entry, "projectId", lambda v: isinstance(v, str)) \
            if path not in (QUERY_V1, QUERY_APP) else None
        if path in (QUERY_V1, QUERY_APP):
            return self.query(path, request, entry)
        if path == PERMITTED:
            self.need(request, entry, "permissionType", lambda v: v == "queryAlarmLog")
            devices = self.permitted.get(project, [])
            return {"error_code": 0, "result": {"total": len(devices), "list": devices}}
        if path == UNION:
            log_id = self.need(request, entry, "logId", is_int)
            return {"error_code": 0, "result": self.union.get(str(log_id), [])}
        rows = [r for r in self.logs if r.get("projectId") == project]
        if path in (SET_READ, SET_APP_READ):
            ids = self.need(request, entry, "idList",
                            lambda v: isinstance(v, list) and all(is_int(i) for i in v))
            if path == SET_READ:
                self.need(request, entry, "readMark", lambda v: v == 1)
            elif "devId" in request:
                device = self.need(request, entry, "devId", lambda v: isinstance(v, str))
                rows = [r for r in rows if r.get("devId") == device]
            rows = [r for r in rows if r.get("logId") in set(ids)]
        elif path == SET_DEVICE_READ:
            devices = self.need(request, entry, "devIdList",
                                lambda v: isinstance(v, list) and all(isinstance(d, str) for d in v))
            rows = [r for r in rows if r.get("devId") in set(devices)]
        else:
            self.need(request, entry, "containChildProject", lambda v: v == 0)
        entry["marked"] = sum(1 for r in rows if r.get("readMark") != 1)
        for r in rows:
            r["readMark"] = 1
        return {"error_code": 0}

    def query(self, path, request, entry):
        start = self.need(request, entry, "start", is_int)
        limit = self.need(request, entry, "limit", is_int)
        f = self.need(request, entry, "filterAnd", lambda v: isinstance(v, dict))
        sort = self.need(request, entry, "sort", lambda v: isinstance(v, list) and len(v) == 1
                         and isinstance(v[0], dict) and v[0].get("logTime") in ("asc", "desc"))
        descending = sort[0]["logTime"] == "desc"
        project = self.need(f, entry, "projectId", lambda v: isinstance(v, str))
        rows = [r for r in self.logs if r.get("projectId") == project]
        if path == QUERY_APP:
            device = self.need(f, entry, "devId", lambda v: isinstance(v, str))
            if device:
                rows = [r for r in rows if r.get("devId") == device]
            if "chooseList" in f:
                rows = [r for r in rows if r.get("devId") in set(f["chooseList"])]
            if "alarmMessageType" in f:
                rows = [r for r in rows if r.get("msgType") == f["alarmMessageType"]]
            if "screenWarningMark" in f:
                rows = [r for r in rows if r.get("screenWarningMark", 0) == f["screenWarningMark"]]
        if "readMark" in f:
            rows = [r for r in rows if r.get("readMark", 0) == f["readMark"]]
        if "logTimeGe" in f:
            rows = [r for r in rows if r.get("logTime", 0) >= f["logTimeGe"]]
        if "logTimeLe" in f:
            rows = [r for r in rows if r.get("logTime", 0) <= f["logTimeLe"]]
        rows.sort(key=lambda r: (r.get("logTime", 0), r.get("logId", 0)), reverse=descending)
        total = len(rows)
        if path == QUERY_V1:
            page = rows[max(start, 0):][:max(limit, 0)]
            return {"error_code": 0, "result": {"total": str(total),
                                                "list": [self.v1_log(r) for r in page]}}
        if start:
            ids = [r.get("logId") for r in rows]
            if start in ids:
                rows = rows[ids.index(start) + 1:]
            else:
                rows = [r for r in rows
                        if (r.get("logId", 0) < start if descending else r.get("logId", 0) > start)]
        page = rows[:max(limit, 0)]
        return {"error_code": 0, "result": {"total": str(total),
                                            "appLogResultVOList": [self.app_log(r) for r in page]}}

    @staticmethod
    def texts(row, out):
        for key in ("logId", "logTime", "msgTime"):
            if key in row:
                out[key] = str(row[key])
        return out

    def v1_log(self, row):
        out = {k: row[k] for k in V1_MEMBERS if k in row}
        if "devId" in row:
            out["sourceId"] = row["devId"]
        self.texts({k: row[k] for k in ("logId", "logTime") if k in row}, out)
        return out

    def app_log(self, row):
        return self.texts(row, {k: row[k] for k in APP_MEMBERS if k in row})
