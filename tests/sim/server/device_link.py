"""How the clouds reach the devices they pass requests to.

A device table entry (scenario "devices", keyed by the cloud's device id;
the key "*" stands for every id not listed):

    {"endpoint": "http://127.0.0.1:8080" | "inproc",
     "camera_scenario": "camera scenario file, for inproc",
     "token": "login token to use on the device's HTTP road",
     "offline": false,
     "details_v1": {...}, "details_v2": {...},       device details "result"
     "cache": {"config": {modules}, "status": {modules},
               "module_spec": X, "module_capability": X, "device_capability": X},
     "responses": {"<last path word>": {...}}}       for passthrough kinds
                                                     that carry no device request

"inproc" runs a simulated camera inside the server (the default camera
scenario when no file is named), which is what the benchmark uses.
"""

import asyncio
import json
import os

import aiohttp

from camera.device import Device
from simcore.rules import Defaults

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CAMERA_SCENARIO = os.path.join(os.path.dirname(HERE), "camera", "scenarios", "default.json")


class Answer:
    """status: "ok", "offline" or "timeout"; text: the device's reply."""

    def __init__(self, status, text=None, http_status=None):
        self.status = status
        self.text = text
        self.http_status = http_status


class DeviceEntry:
    def __init__(self, device_id, conf, base_dir, links):
        self.id = device_id
        self.conf = conf
        self.links = links
        self.endpoint = conf.get("endpoint")
        self.token = conf.get("token")
        self.offline = bool(conf.get("offline", False))
        self.inproc = None
        if self.endpoint == "inproc":
            path = conf.get("camera_scenario") or DEFAULT_CAMERA_SCENARIO
            if not os.path.isabs(path):
                path = os.path.join(base_dir, path)
            with open(path, encoding="utf-8") as f:
                camera = json.load(f)
            self.inproc = Device(camera, Defaults(camera.get("defaults")))

    async def ask(self, body, timeout_s):
        if self.offline or not self.endpoint:
            return Answer("offline")
        if self.inproc is not None:
            shaped, _ = self.inproc.answer(body, road="cloud")
            if shaped.delay_ms > 0:
                if shaped.delay_ms / 1000.0 > timeout_s:
                    await asyncio.sleep(timeout_s)
                    return Answer("timeout")
                await asyncio.sleep(shaped.delay_ms / 1000.0)
            if shaped.fault in ("drop", "truncate"):
                return Answer("offline")
            return Answer("ok", shaped.body.decode("utf-8", "replace"), shaped.status)
        url = self.endpoint.rstrip("/") + ("/stok=%s/ds" % self.token if self.token else "/")
        try:
            session = await self.links.session()
            async with session.post(url, data=body, timeout=aiohttp.ClientTimeout(total=timeout_s),
                                    headers={"Content-Type": "application/json"}) as resp:
                text = await resp.text(errors="replace")
                return Answer("ok", text, resp.status)
        except asyncio.TimeoutError:
            return Answer("timeout")
        except aiohttp.ClientError:
            return Answer("offline")


class DeviceLinks:
    def __init__(self, devices, base_dir, overrides=None):
        """devices: the scenario's table; overrides: id -> endpoint from the
        command line ("http://..." or "inproc" or "inproc:<camera scenario>")."""
        table = {k: dict(v) for k, v in (devices or {}).items()}
        for device_id, endpoint in (overrides or {}).items():
            entry = table.setdefault(device_id, {})
            if endpoint.startswith("inproc:"):
                entry["endpoint"], entry["camera_scenario"] = "inproc", endpoint[len("inproc:"):]
            else:
                entry["endpoint"] = endpoint
        self._session = None
        self.entries = {k: DeviceEntry(k, v, base_dir, self) for k, v in table.items()}

    def find(self, device_id):
        if isinstance(device_id, str) and device_id in self.entries:
            return self.entries[device_id]
        return self.entries.get("*")

    async def session(self):
        if self._session is None:
            self._session = aiohttp.ClientSession(connector=aiohttp.TCPConnector(limit=0))
        return self._session

    async def close(self):
        if self._session is not None:
            await self._session.close()
            self._session = None
