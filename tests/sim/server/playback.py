"""The business platform's recording search and download-channel calls,
answered from the scenario's "business" section:

    {"recordings": {"VIDEO|STORAGE": [{"start": 1700000000, "end": 1700000060,
                                         "types": ["4", "0"], "size": "100"}, ...]},
     "server_day_offset": 8,             hours east of UTC of the server's days
     "v2_user_ids": {"VIDEO|STORAGE": 17},   "result"."userId" of v2 searchVideo
     "source_errors": {"VIDEO|STORAGE": -1}, per-source "errorCode" of v3 searchVideo
     "url_busy_calls": 0,                the first K getDownLoadUrl calls give -80703
     "download_url_base": "rtsp://127.0.0.1/download/",  the URL is this + the session id
     "media_user_id": 42}                "result"."userId" of getMediaList

A day search lists, by index, the recordings of a source that overlap the
server day ("searchDay" at the server offset), in the order the scenario
gives them. Version 2: "videos" of one source, "startIdx".."endIdx"
inclusive. Version 3: per requested source its slice of that range; "total"
is the longest slice of the page. searchYear gives, per source, the server
dates "MMDD" of that year on which a recording lies. Request members of the
wrong JSON kind are refused with the bad-request code.
"""

import datetime
import itertools

from server.cloud_common import Refusal

SEARCH_YEAR = "/korrin/playback/v1/searchYear"
SEARCH_V2 = "/korrin/playback/v2/searchVideo"
SEARCH_V3 = "/korrin/playback/v3/searchVideo"
ADD_CHANNEL = "/korrin/playback/v2/addDownloadFileChn"
DOWNLOAD_URL = "/korrin/playback/v1/getDownLoadUrl"
MEDIA_LIST = "/korrin/playback/v1/getMediaList"
PATHS = (SEARCH_YEAR, SEARCH_V2, SEARCH_V3, ADD_CHANNEL, DOWNLOAD_URL, MEDIA_LIST)

BUSY = -80703


def is_playback_path(path):
    return path in PATHS


class Playback:
    def __init__(self, conf, codes):
        self.conf = conf or {}
        self.codes = codes
        self.offset = int(self.conf.get("server_day_offset", 8))
        self.sessions = itertools.count(1)
        self.url_calls = 0

    def _refuse(self, entry, member):
        entry["refused"] = member
        raise Refusal(self.codes["bad_request"], "needs " + member)

    def _text(self, request, name, entry, optional=False):
        value = request.get(name) if isinstance(request, dict) else None
        if value is None and optional:
            return None
        if not isinstance(value, str):
            self._refuse(entry, name)
        return value

    def _day_bounds(self, search_day, entry):
        try:
            day = datetime.datetime.strptime(search_day, "%Y%m%d")
        except ValueError:
            self._refuse(entry, "searchDay")
        zone = datetime.timezone(datetime.timedelta(hours=self.offset))
        start = int(day.replace(tzinfo=zone).timestamp())
        return start, start + 86399

    def _listed(self, key, first, last):
        items = self.conf.get("recordings", {}).get(key, [])
        return [r for r in items if int(r["end"]) >= first and int(r["start"]) <= last]

    def _range(self, request, entry):
        start = self._text(request, "startIdx", entry)
        end = self._text(request, "endIdx", entry)
        if not start.isdigit() or not end.isdigit():
            self._refuse(entry, "startIdx")
        return int(start), int(end)

    def handle(self, path, request, entry):
        if path != SEARCH_YEAR and path in (SEARCH_V2, SEARCH_V3) and not isinstance(request, dict):
            self._refuse(entry, "body")
        if path == SEARCH_V2:
            return self._search_v2(request, entry)
        if path == SEARCH_V3:
            return self._search_v3(request, entry)
        if path == SEARCH_YEAR:
            return self._search_year(request, entry)
        if path == ADD_CHANNEL:
            for name in ("videoDevId", "storageDevId", "storageType"):
                self._text(request, name, entry, optional=True)
            return {"error_code": 0, "result": {"sessionId": "s%d" % next(self.sessions)}}
        if path == DOWNLOAD_URL:
            session = self._text(request, "sessionId", entry)
            self.url_calls += 1
            if self.url_calls <= int(self.conf.get("url_busy_calls", 0)):
                return {"error_code": BUSY}
            base = self.conf.get("download_url_base", "rtsp://127.0.0.1/download/")
            return {"error_code": 0, "result": {"url": base + session}}
        # getMediaList
        if not isinstance(request, dict) or request.get("mediaType") != [0]:
            self._refuse(entry, "mediaType")
        return {"error_code": 0, "result": {"userId": self.conf.get("media_user_id", 42)}}

    def _videos_v2(self, item):
        return {"startTime": str(item["start"]), "endTime": str(item["end"]),
                "videoType": [str(t) for t in item.get("types", [])],
                "size": str(item.get("size", "0")), "sourceType": "0",
                "sourceName": "sim", "sourceId": "0"}

    def _search_v2(self, request, entry):
        video = self._text(request, "videoDevId", entry)
        storage = self._text(request, "storageDevId", entry)
        if "channelId" in request and (not isinstance(request["channelId"], int)
                                       or isinstance(request["channelId"], bool)):
            self._refuse(entry, "channelId")
        first, last = self._day_bounds(self._text(request, "searchDay", entry), entry)
        start, end = self._range(request, entry)
        key = video + "|" + storage
        page = self._listed(key, first, last)[start:end + 1]
        result = {"videos": [self._videos_v2(r) for r in page]}
        user_ids = self.conf.get("v2_user_ids", {})
        if key in user_ids:
            result["userId"] = user_ids[key]
        return {"error_code": 0, "result": result}

    def _search_v3(self, request, entry):
        ids = request.get("id")
        if not isinstance(ids, list):
            self._refuse(entry, "id")
        first, last = self._day_bounds(self._text(request, "searchDay", entry), entry)
        start, end = self._range(request, entry)
        videos, total = [], 0
        for source in ids:
            video = self._text(source, "videoDevId", entry)
            storage = self._text(source, "storageDevId", entry)
            key = video + "|" + storage
            code = self.conf.get("source_errors", {}).get(key, 0)
            page = [] if code else self._listed(key, first, last)[start:end + 1]
            total = max(total, len(page))
            videos.append({"videoDevId": video, "storageDevId": storage, "errorCode": code,
                           "startTime": [str(r["start"]) for r in page],
                           "endTime": [str(r["end"]) for r in page],
                           "videoType": [str((r.get("types") or ["0"])[0]) for r in page],
                           "size": [str(r.get("size", "0")) for r in page]})
        return {"error_code": 0, "result": {"videos": videos, "total": total}}

    def _search_year(self, request, entry):
        year = self._text(request, "year", entry)
        ids = request.get("id")
        if not isinstance(ids, list) or not year.isdigit():
            self._refuse(entry, "id")
        zone = datetime.timezone(datetime.timedelta(hours=self.offset))
        result = []
        for source in ids:
            video = self._text(source, "videoDevId", entry)
            storage = self._text(source, "storageDevId", entry, optional=True) or ""
            dates = set()
            for r in self.conf.get("recordings", {}).get(video + "|" + storage, []):
                for t in (int(r["start"]), int(r["end"])):
                    d = datetime.datetime.fromtimestamp(t, zone)
                    if d.year == int(year):
                        dates.add(d.strftime("%m%d"))
            result.append({"errorCode": 0, "dates": sorted(dates)})
        return {"error_code": 0, "result": result}
