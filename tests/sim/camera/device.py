"""One simulated device: its configuration data, its scenario rules and, for a
recorder, the cameras on its channels.

Scenario file (all members optional):

    {"modules":  {<module>: {<section>: {...} | [rows]}},
     "actions":  {<module>: {<action>: {extra reply members}}},
     "rules":    [rule, ...],                (see simcore/rules.py)
     "codes":    {"unsupported": -40106, "bad_request": -40101, "no_channel": -40106,
                  and the login's codes, see auth.py},
     "defaults": {"delay_ms": 0, "fault": null},
     "auth":     {"tokens": ["sim-token"], "require_token": false, ...}
                                             (tokens and login: see auth.py)
     "coap":     {"drop_requests": 0, "drop_replies": 0,
                  "duplicate_reply": false, "wrong_token": false},
     "channels": {"1": <device>, "2": <device>},     a recorder's cameras
     "user_management": {"new_passwords": [...]},    see user_management.py
     "device_settings": {...},                        see device_settings.py
     "relay":    {...},                               the relay agent, see relay_agent.py
     "low_power": {...}}                              a battery camera's wake-up, see low_power.py
                                                      (without it, relay requests are
                                                      answered from "actions")

Rules see "method", "module" (list), "section" (list), "road" ("http",
"coap", "cloud" or "forward"), "path", "logged_in" and, for a forward
request, "channel" (the channel number as text) with "module" and "section"
taken from the forwarded "content". A request refused as not
logged in is shaped only by rules that match on "logged_in". A login
request that no rule answers gets the device's own login exchange.
"""

import json

from camera.auth import DeviceAuth
from camera.config_protocol import ConfigProtocol
from camera.device_settings import DeviceSettings
from camera.low_power import LowPower
from camera.p2p_link import P2PLink
from camera.relay_agent import RelayAgent
from camera.user_management import UserManagement
from simcore.rules import Defaults, RuleSet, shape

NO_CHANNEL = -40106


class Device:
    def __init__(self, conf=None, defaults=None, recorder=None, extra_tokens=(),
                 require_token=None, auth_overrides=None, log=None):
        conf = conf or {}
        codes = conf.get("codes", {})
        link = P2PLink(conf["p2p_device"]) if isinstance(conf.get("p2p_device"), dict) else None
        self.protocol = ConfigProtocol(conf.get("modules"), conf.get("actions"), codes, link)
        self.rules = RuleSet(conf.get("rules"))
        self.defaults = defaults or Defaults(conf.get("defaults"))
        self.auth = DeviceAuth(conf.get("auth"), extra_tokens, require_token, codes, auth_overrides)
        self.coap = dict(conf.get("coap", {}))
        self.no_channel_code = int(codes.get("no_channel", NO_CHANNEL))
        self.channels = {str(n): Device(c) for n, c in conf.get("channels", {}).items()}
        self.recorder = bool(self.channels) if recorder is None else recorder
        self.users = UserManagement(self.auth, self.recorder, conf.get("user_management"))
        self.settings = DeviceSettings(conf.get("device_settings"), codes)
        self.relay = RelayAgent(conf["relay"], log) if "relay" in conf else None
        self.low_power = LowPower(conf.get("low_power"))

    def answer(self, body, road, path=None, token=None):
        """The reply to one request body (bytes), as a Shaped, and a dict of
        what happened for the request log."""
        text = body.decode("utf-8", "replace") if body else ""
        try:
            request = json.loads(text)
        except ValueError:
            request = None
        ctx = ConfigProtocol.describe(request)
        ctx.update({"road": road, "path": path, "body_text": text})
        refusal = 0
        login = road == "http" and DeviceAuth.is_login(request)
        info = {"rule": None}
        if road == "http" and not login:
            refusal, info["token_state"] = self.auth.admit(token)
        ctx["logged_in"] = refusal == 0
        forward = isinstance(request, dict) and request.get("method") == "forward"
        if forward:
            # Rules for forwarded requests see the camera's request inside.
            inner = ConfigProtocol.describe(request.get("content"))
            ctx.update({"channel": str(request.get("channel")), "module": inner["module"],
                        "section": inner["section"]})
        extra_delay = 0

        rule = self.rules.find(ctx, needs="logged_in" if refusal else None)
        reply = rule.replacement() if rule else None
        if reply is None:
            if refusal:
                reply = {"error_code": refusal}
            elif login:
                reply, info["login"] = self.auth.login(request)
            elif forward and self.recorder:
                reply, extra_delay, info["channel_rule"] = self._forward(request)
            elif self.users.handles(request):
                reply, info["user_management"] = self.users.answer(request, text)
            elif self.settings.handles(request):
                reply, info["device_settings"] = self.settings.answer(request)
            elif self.relay and self.relay.handles(request):
                reply, info["relay"] = self.relay.answer(request)
            elif self.low_power.handles(request):
                reply, info["low_power"] = self.low_power.answer(request)
            else:
                reply = self.protocol.handle(request)
        shaped = shape(reply, rule, self.defaults)
        shaped.delay_ms += extra_delay
        info["rule"] = shaped.rule
        return shaped, info

    def _forward(self, request):
        """A recorder hands "content" to the camera on "channel" and wraps
        the camera's reply: {"error_code": <the camera's code>, "content": reply}."""
        camera = self.channels.get(str(request.get("channel")))
        content = request.get("content")
        if request.get("destination") != "ipc" or camera is None or not isinstance(content, dict):
            code = self.no_channel_code if camera is None else self.protocol.codes["unsupported"]
            return {"error_code": code}, 0, None
        inner, _ = camera.answer(json.dumps(content).encode("utf-8"), road="forward")
        if inner.fault in ("drop", "truncate"):
            # The camera did not answer the recorder.
            return {"error_code": self.no_channel_code}, inner.delay_ms, inner.rule
        if inner.json_body:
            body = inner.reply
            code = inner.reply.get("error_code", 0) if isinstance(inner.reply, dict) else 0
        else:
            # The camera sent something that is not its JSON reply: pass the text on.
            body = inner.body.decode("utf-8", "replace")
            code = 0
        return {"error_code": code, "content": body}, inner.delay_ms, inner.rule
