"""A battery camera's sleep and wake-up.

    get low_power {"name": "wakeup_status"}
        -> low_power.wakeup_status.status, the text "0" asleep, "1" waking, "2" awake
    do low_power {"wakeup": "null"}               starts waking a sleeping camera
    get low_power_capability {"name": "capability"}
        -> low_power_capability.capability.{wakeup_supported, wakeup_time, ...}

Scenario "low_power" (all members optional):

    {"status": 0,               the status before any wake-up (2: awake already;
                                1: waking since the simulator started)
     "wake_after_s": 3,         seconds of "1" after the wake-up, then "2";
                                null: the camera never wakes (stays "1")
     "wakeup_error": null,      a code: the wake-up is refused with it
     "status_error": null,      a code: every status query is refused with it
     "status_error_after": 0,   status queries answered before status_error applies
     "capability": {"wakeup_supported": "1", "wakeup_time": "20"}}

A wake-up of a camera that is waking or awake changes nothing. The log entry
of each request carries "low_power": the status the camera answered, or the
action it took. `current()` tells the status as the camera would answer it
(for a server that serves the camera's streams), and `change()` lets a test
turn the scenario's members while the camera runs.
"""

import copy
import threading
import time

DEFAULT_CAPABILITY = {"wakeup_supported": "1", "wakeup_time": "20"}


class LowPower:
    def __init__(self, conf=None):
        conf = conf or {}
        self.enabled = bool(conf)
        self.status = int(conf.get("status", 0))
        self.wake_after_s = conf.get("wake_after_s", 3)
        self.wakeup_error = conf.get("wakeup_error")
        self.status_error = conf.get("status_error")
        self.status_error_after = int(conf.get("status_error_after", 0))
        self._answered = 0  # status queries answered so far
        self.capability = copy.deepcopy(conf.get("capability", DEFAULT_CAPABILITY))
        # A camera that starts waking counts its wake-up time from the start.
        self._woken_at = time.monotonic() if self.status == 1 else None
        self._lock = threading.Lock()  # guards status, _woken_at and _answered

    def current(self):
        """The status a query would answer now: 0 asleep, 1 waking, 2 awake."""
        with self._lock:
            return self._current()

    CHANGEABLE = ("status", "wake_after_s", "wakeup_error", "status_error")

    def change(self, conf):
        """Sets the members of `conf` that the scenario names (CHANGEABLE);
        a camera set waking counts its wake-up time from now. False when
        `conf` names anything else."""
        if not isinstance(conf, dict) or any(k not in self.CHANGEABLE for k in conf):
            return False
        with self._lock:
            self.enabled = True
            if "status" in conf:
                self.status = int(conf["status"])
                self._woken_at = time.monotonic() if self.status == 1 else None
            for key in ("wake_after_s", "wakeup_error", "status_error"):
                if key in conf:
                    setattr(self, key, conf[key])
        return True

    def handles(self, request):
        if not self.enabled or not isinstance(request, dict):
            return False
        method = request.get("method")
        low = request.get("low_power")
        cap = request.get("low_power_capability")
        if method == "get" and isinstance(low, dict) and low.get("name") == "wakeup_status":
            return True
        if method == "do" and isinstance(low, dict) and "wakeup" in low:
            return True
        return method == "get" and isinstance(cap, dict) and cap.get("name") == "capability"

    def _current(self):
        if self._woken_at is not None and self.wake_after_s is not None:
            if time.monotonic() - self._woken_at >= float(self.wake_after_s):
                self.status = 2
                self._woken_at = None
        return self.status

    def answer(self, request):
        with self._lock:
            if "low_power_capability" in request:
                return ({"error_code": 0,
                         "low_power_capability": {"capability": copy.deepcopy(self.capability)}},
                        "capability")
            low = request["low_power"]
            if request["method"] == "do":
                if low.get("wakeup") != "null":
                    return {"error_code": -40101}, "bad_wakeup"
                if self.wakeup_error is not None:
                    return {"error_code": int(self.wakeup_error)}, "wakeup_refused"
                if self._current() == 0:
                    self.status = 1
                    self._woken_at = time.monotonic()
                    return {"error_code": 0}, "wakeup"
                return {"error_code": 0}, "wakeup_ignored"
            if self.status_error is not None and self._answered >= self.status_error_after:
                return {"error_code": int(self.status_error)}, "status_refused"
            self._answered += 1
            status = self._current()
            return ({"error_code": 0, "low_power": {"wakeup_status": {"status": str(status)}}},
                    "status_%d" % status)
