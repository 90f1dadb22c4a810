"""The device's own settings and its close-up sensor: media encryption,
the factory-default flag, display and ringtone, the PTZ and close-up moves,
calibration points and status, and panoramic tracking.

Each request is checked member by member: the module object holds exactly
the members named below, each a JSON string unless said otherwise (a bare
number 0 where the command takes no arguments). A request of a wrong shape
is refused with "bad_request"; a value the device cannot take with
"out_of_range"; a sensor it does not have with "no_channel"; an unknown
calibration point with "no_such_point", one that exists already with
"point_exists" and one too many with "points_full" (codes below, each
overridable in the scenario's "codes").

    get cet {"name": "media_encrypt"}            -> cet.media_encrypt.enabled
    set cet {"media_encrypt": {"enabled": "on"|"off"}}
    set system {"basic": {"factory_default": "yes"|"no"}}
    get display {"name": "screen"}               -> display.screen.{brightness, stretch_mode}
    set display {"screen": {"brightness": 0..100, "stretch_mode": 0..3}}
    get ringtone {"name": "info"}                -> ringtone.info.{volume, selected}
    set ringtone {"info": {"volume": 0..100}}
    do ptz {"absolute_move": {"channel", "position_pan", "position_tilt", "position_zoom"}}
    do ptz {"position3D": {"channel", "start_position_pan", "start_position_tilt",
                           "end_position_pan", "end_position_tilt"}}
    do panorama_closeup {"absolute_move": {"channel", "position_x", "position_y"}}  0..10000
    do multi_sensor_linkage {"start_calibrating"|"stop_calibrating": {"type": "manual"|"auto"}}
    set multi_sensor_linkage {"calibration": {"calib_mode": "manual"|"auto"}}
    do multi_sensor_linkage {"check_calib_status": 0}  -> top-level calib_status, calib_progress
    get multi_sensor {"name": "calib_capability"}      -> calib_point_num
    get multi_sensor_linkage {"table": "manual_calib_point_list"|"auto_calib_point_list"}
    do multi_sensor_linkage {"add_calib_point": {"id"}} / {"modify_calib_point": {"id"
                             [, "coor_x", "coor_y"]}} / {"delete_calib_point": {"id"}} /
                            {"clear_calib_point": 0}
    do multi_sensor_linkage {"manual_tracking": {"start_position_x", "start_position_y",
                                                 "end_position_x", "end_position_y"}}
    get/set multi_sensor_linkage "panoramic_tracking_config" {"enabled" [, "tracking_duration" >= 0]
                                                              [, "scale_rate" > 0]}
    do multi_sensor_linkage {"set_tracking_initial_position": 0}
    get multi_sensor_linkage {"name": "tracking_resume_pos"}

Scenario: "device_settings" sets the starting state (keys of DEFAULT_STATE,
"ptz_channels" the sensors that move). A set is seen by the next get of the
same scenario. A calibration in progress advances by "calib_step" percent
with each status check and ends calibrated (status 3) at 100; stopping it
earlier leaves it failed (status 0). A point added takes the panorama
point last aimed at by manual tracking and the close-up's present position.
"""

import copy
import re

DEFAULT_CODES = {"bad_request": -40101, "out_of_range": -40105, "no_channel": -40106,
                 "no_such_point": -40210, "point_exists": -40211, "points_full": -40212}

DEFAULT_STATE = {
    "media_encrypt": "off",
    "factory_default": "no",
    "screen": {"brightness": "60", "stretch_mode": "0"},
    "ringtone": {"volume": "5", "selected": "1"},
    "ptz_channels": ["2"],
    "position": {"pan": "0.000000", "tilt": "0.000000", "zoom": "1.000000"},
    "closeup_target": None,
    "aimed_at": [0, 0],
    "calib_mode": "auto",
    "calib_status": 1,
    "calib_progress": 0.0,
    "calib_step": 50.0,
    "calibrating": None,
    "calib_point_num": "12",
    "manual_calib_point_list": [],
    "auto_calib_point_list": [],
    "tracking": {"enabled": "off", "tracking_duration": "30", "scale_rate": "5"},
    "resume": {"track_position_pan": "0.000000", "track_position_tilt": "0.000000",
               "track_position_zoom": "1.000000"},
}

CALIBRATION_STATUS_DONE = 3
CALIBRATION_STATUS_FAILED = 0
CALIBRATION_STATUS_RUNNING = 2

DECIMAL = re.compile(r"-?[0-9]+")
NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?")
POINT_LISTS = ("manual_calib_point_list", "auto_calib_point_list")
LINKAGE = "multi_sensor_linkage"


class Refused(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def _decimal(value, low=None, high=None, out_of_range=None):
    if not isinstance(value, str) or not DECIMAL.fullmatch(value):
        return None
    n = int(value)
    if (low is not None and n < low) or (high is not None and n > high):
        raise Refused(out_of_range)
    return n


class DeviceSettings:
    def __init__(self, conf=None, codes=None):
        self.codes = dict(DEFAULT_CODES)
        self.codes.update({k: int(v) for k, v in (codes or {}).items() if k in DEFAULT_CODES})
        self.state = copy.deepcopy(DEFAULT_STATE)
        for key, value in (conf or {}).items():
            if key in self.state:
                self.state[key] = copy.deepcopy(value)

    # -- which requests are ours: (module, section or command); the generic
    # protocol answers every other request of these modules.

    GETS = {("cet", "media_encrypt"), ("display", "screen"), ("ringtone", "info"),
            ("multi_sensor", "calib_capability"), (LINKAGE, "panoramic_tracking_config"),
            (LINKAGE, "tracking_resume_pos")}
    SETS = {("cet", "media_encrypt"), ("system", "basic"), ("display", "screen"),
            ("ringtone", "info"), (LINKAGE, "calibration"), (LINKAGE, "panoramic_tracking_config")}
    DOS = {("ptz", "absolute_move"), ("ptz", "position3D"), ("panorama_closeup", "absolute_move"),
           (LINKAGE, "start_calibrating"), (LINKAGE, "stop_calibrating"), (LINKAGE, "check_calib_status"),
           (LINKAGE, "add_calib_point"), (LINKAGE, "modify_calib_point"), (LINKAGE, "delete_calib_point"),
           (LINKAGE, "clear_calib_point"), (LINKAGE, "manual_tracking"),
           (LINKAGE, "set_tracking_initial_position")}

    @staticmethod
    def _target(request):
        """(method, module, command) of a request this module may answer, or None."""
        if not isinstance(request, dict) or len(request) != 2:
            return None
        method = request.get("method")
        module = next((k for k in request if k != "method"), None)
        body = request.get(module)
        if not isinstance(body, dict) or len(body) != 1:
            return None
        key, value = next(iter(body.items()))
        if method == "get" and not isinstance(value, str):
            return None
        if method == "get" and key == "name" and (module, value) in DeviceSettings.GETS:
            return method, module, value
        if method == "get" and module == LINKAGE and key == "table" and value in POINT_LISTS:
            return method, module, value
        if method == "set" and (module, key) in DeviceSettings.SETS:
            if module == "system" and not (isinstance(value, dict) and "factory_default" in value):
                return None
            return method, module, key
        if method == "do" and (module, key) in DeviceSettings.DOS:
            return method, module, key
        return None

    def handles(self, request):
        return self._target(request) is not None

    def answer(self, request):
        method, module, command = self._target(request)
        value = request[module] if method == "get" else request[module][command]
        info = {"command": "%s %s %s" % (method, module, command)}
        name = "closeup_move" if module == "panorama_closeup" else command.lower()
        handler = getattr(self, "_%s_%s" % (method, name))
        try:
            reply = handler(value)
        except Refused as r:
            info["refused"] = r.code
            return {"error_code": r.code}, info
        reply = dict({"error_code": 0}, **(reply or {}))
        info["state"] = self._visible(command)
        return reply, info

    def _visible(self, command):
        """The part of the state a request touched, for the request log."""
        s = self.state
        if command == "media_encrypt":
            return {"media_encrypt": s["media_encrypt"]}
        if command == "basic":
            return {"factory_default": s["factory_default"]}
        if command == "screen":
            return copy.deepcopy(s["screen"])
        if command == "info":
            return copy.deepcopy(s["ringtone"])
        if command == "panoramic_tracking_config":
            return copy.deepcopy(s["tracking"])
        if command in ("absolute_move", "position3D"):
            return {"position": copy.deepcopy(s["position"]), "closeup_target": s["closeup_target"]}
        return {"calib_mode": s["calib_mode"], "calib_status": s["calib_status"],
                "manual_points": [p["id"] for p in s["manual_calib_point_list"]]}

    # -- checks ------------------------------------------------------------

    def _bad(self):
        return Refused(self.codes["bad_request"])

    def _members(self, value, required, optional=()):
        """The members of an object holding every required one, optional ones
        and nothing else, all JSON strings."""
        if not isinstance(value, dict) or not set(required) <= set(value) \
                or not set(value) <= set(required) | set(optional):
            raise self._bad()
        if not all(isinstance(v, str) for v in value.values()):
            raise self._bad()
        return value

    def _int(self, value, low=None, high=None):
        n = _decimal(value, low, high, self.codes["out_of_range"])
        if n is None:
            raise self._bad()
        return n

    def _choice(self, value, choices):
        if value not in choices:
            raise self._bad()
        return value

    def _zero(self, value):
        # Commands without arguments carry the JSON number 0.
        if type(value) is not int or value != 0:
            raise self._bad()

    def _sensor(self, channel):
        self._int(channel)
        if channel not in self.state["ptz_channels"]:
            raise Refused(self.codes["no_channel"])

    def _position(self, value):
        if not NUMBER.fullmatch(value):
            raise Refused(self.codes["out_of_range"])
        return value

    # -- media encryption and factory default -------------------------------

    def _get_media_encrypt(self, value):
        return {"cet": {"media_encrypt": {"enabled": self.state["media_encrypt"]}}}

    def _set_media_encrypt(self, value):
        v = self._members(value, ("enabled",))
        self.state["media_encrypt"] = self._choice(v["enabled"], ("on", "off"))

    def _set_basic(self, value):
        v = self._members(value, ("factory_default",))
        self.state["factory_default"] = self._choice(v["factory_default"], ("yes", "no"))

    # -- display and ringtone ----------------------------------------------

    def _get_screen(self, value):
        return {"display": {"screen": copy.deepcopy(self.state["screen"])}}

    def _set_screen(self, value):
        v = self._members(value, ("brightness", "stretch_mode"))
        brightness = self._int(v["brightness"], 0, 100)
        stretch = self._int(v["stretch_mode"], 0, 3)
        self.state["screen"] = {"brightness": str(brightness), "stretch_mode": str(stretch)}

    def _get_info(self, value):
        return {"ringtone": {"info": copy.deepcopy(self.state["ringtone"])}}

    def _set_info(self, value):
        v = self._members(value, ("volume",))
        self.state["ringtone"]["volume"] = str(self._int(v["volume"], 0, 100))

    # -- moves ---------------------------------------------------------------

    def _do_closeup_move(self, value):
        v = self._members(value, ("channel", "position_x", "position_y"))
        # The close-up aimed at a panorama point; the channel is the linked
        # panorama sensor's, any the device numbers.
        self._int(v["channel"], 1)
        self.state["closeup_target"] = [self._int(v["position_x"], 0, 10000),
                                        self._int(v["position_y"], 0, 10000)]

    def _do_absolute_move(self, value):
        v = self._members(value, ("channel", "position_pan", "position_tilt", "position_zoom"))
        self._sensor(v["channel"])
        pan, tilt, zoom = (self._position(v[k]) for k in ("position_pan", "position_tilt", "position_zoom"))
        self.state["position"] = {"pan": pan, "tilt": tilt, "zoom": zoom}

    def _do_position3d(self, value):
        v = self._members(value, ("channel", "start_position_pan", "start_position_tilt",
                                  "end_position_pan", "end_position_tilt"))
        self._sensor(v["channel"])
        for key in ("start_position_pan", "start_position_tilt", "end_position_pan", "end_position_tilt"):
            self._int(v[key], 0, 10000)

    # -- calibration -----------------------------------------------------------

    def _set_calibration(self, value):
        v = self._members(value, ("calib_mode",))
        self.state["calib_mode"] = self._choice(v["calib_mode"], ("manual", "auto"))

    def _do_start_calibrating(self, value):
        v = self._members(value, ("type",))
        self.state["calibrating"] = self._choice(v["type"], ("manual", "auto"))
        self.state["calib_status"] = CALIBRATION_STATUS_RUNNING
        self.state["calib_progress"] = 0.0

    def _do_stop_calibrating(self, value):
        v = self._members(value, ("type",))
        if self._choice(v["type"], ("manual", "auto")) != self.state["calibrating"]:
            return None
        self.state["calibrating"] = None
        if self.state["calib_status"] != CALIBRATION_STATUS_DONE:
            self.state["calib_status"] = CALIBRATION_STATUS_FAILED
        return None

    def _do_check_calib_status(self, value):
        self._zero(value)
        s = self.state
        if s["calibrating"] and s["calib_status"] == CALIBRATION_STATUS_RUNNING:
            s["calib_progress"] = min(100.0, s["calib_progress"] + float(s["calib_step"]))
            if s["calib_progress"] >= 100.0:
                s["calib_status"] = CALIBRATION_STATUS_DONE
        return {"calib_status": s["calib_status"], "calib_progress": s["calib_progress"]}

    def _get_calib_capability(self, value):
        return {"multi_sensor": {"calib_capability": {"calib_point_num": self.state["calib_point_num"]}}}

    def _rows(self, table):
        return [{"%s_%d" % (table, i + 1): copy.deepcopy(p)}
                for i, p in enumerate(self.state[table])]

    def _get_manual_calib_point_list(self, value):
        return {LINKAGE: {"manual_calib_point_list": self._rows("manual_calib_point_list")}}

    def _get_auto_calib_point_list(self, value):
        return {LINKAGE: {"auto_calib_point_list": self._rows("auto_calib_point_list")}}

    def _find_point(self, point_id):
        for p in self.state["manual_calib_point_list"]:
            if p["id"] == point_id:
                return p
        raise Refused(self.codes["no_such_point"])

    def _take_position(self, point):
        pos = self.state["position"]
        point.update({"position_pan": float(pos["pan"]), "position_tilt": float(pos["tilt"]),
                      "position_zoom": float(pos["zoom"])})

    def _do_add_calib_point(self, value):
        point_id = self._int(self._members(value, ("id",))["id"], 0)
        points = self.state["manual_calib_point_list"]
        if any(p["id"] == point_id for p in points):
            raise Refused(self.codes["point_exists"])
        if len(points) >= int(self.state["calib_point_num"]):
            raise Refused(self.codes["points_full"])
        x, y = self.state["aimed_at"]
        point = {"id": point_id, "coor_x": x, "coor_y": y}
        self._take_position(point)
        points.append(point)

    def _do_modify_calib_point(self, value):
        if isinstance(value, dict) and ("coor_x" in value) != ("coor_y" in value):
            raise self._bad()
        v = self._members(value, ("id",), ("coor_x", "coor_y"))
        point = self._find_point(self._int(v["id"]))
        if "coor_x" in v:
            point["coor_x"] = self._int(v["coor_x"], 0, 10000)
            point["coor_y"] = self._int(v["coor_y"], 0, 10000)
        else:
            # Saved again where the close-up now looks.
            self._take_position(point)

    def _do_delete_calib_point(self, value):
        point = self._find_point(self._int(self._members(value, ("id",))["id"]))
        self.state["manual_calib_point_list"].remove(point)

    def _do_clear_calib_point(self, value):
        self._zero(value)
        self.state["manual_calib_point_list"] = []

    # -- tracking ----------------------------------------------------------------

    def _do_manual_tracking(self, value):
        keys = ("start_position_x", "start_position_y", "end_position_x", "end_position_y")
        v = self._members(value, keys)
        sx, sy, ex, ey = (self._int(v[k], 0, 10000) for k in keys)
        self.state["aimed_at"] = [(sx + ex) // 2, (sy + ey) // 2]

    def _get_panoramic_tracking_config(self, value):
        return {LINKAGE: {"panoramic_tracking_config": copy.deepcopy(self.state["tracking"])}}

    def _set_panoramic_tracking_config(self, value):
        v = self._members(value, ("enabled",), ("tracking_duration", "scale_rate"))
        enabled = self._choice(v["enabled"], ("on", "off"))
        duration = self._int(v["tracking_duration"], 0) if "tracking_duration" in v else None
        rate = self._int(v["scale_rate"], 1, 10) if "scale_rate" in v else None
        self.state["tracking"]["enabled"] = enabled
        if duration is not None:
            self.state["tracking"]["tracking_duration"] = str(duration)
        if rate is not None:
            self.state["tracking"]["scale_rate"] = str(rate)

    def _do_set_tracking_initial_position(self, value):
        self._zero(value)
        pos = self.state["position"]
        self.state["resume"] = {"track_position_pan": pos["pan"], "track_position_tilt": pos["tilt"],
                                "track_position_zoom": pos["zoom"]}

    def _get_tracking_resume_pos(self, value):
        return {LINKAGE: {"tracking_resume_pos": copy.deepcopy(self.state["resume"])}}
