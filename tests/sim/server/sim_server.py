#!/usr/bin/python3
"""Simulated consumer cloud, business cloud and management server for tests,
over HTTPS (or plain HTTP when no certificate is given).

    sim_server.py --port 0 --cert server.pem --key server.key \\
                  --log requests.jsonl --scenario scenarios/default.json \\
                  --ready-file ready [--camera http://127.0.0.1:PORT] \\
                  [--device ID=http://127.0.0.1:PORT | ID=inproc[:CAMERA_SCENARIO]] \\
                  [--signing-secret S] [--access-key-id K] [--max-clock-skew S] \\
                  [--cookie C] [--expired-cookie C] [--cookie-lifetime N] \\
                  [--refuse-logins] [--fault KIND] [--delay-ms N]

Paths under "/korrin/" and "/halvo/" are the business cloud's (login cookie);
every other path is the consumer cloud's (signed requests). The ready file
names the bound port ("https=..." or "http=..."). The request log gets one
JSON object per request; a business request's also tells whether its body was
`canonical` (compact, keys sorted, raw UTF-8) and how many business requests
were open when it arrived, itself included (`in_flight`).

Control paths, not logged: POST /__sim/scenario (a new scenario), /__sim/mutate
(a region's or project's update time), /__sim/low_power (a simulated battery
camera's wake-up members, camera/low_power.py) and /__sim/alarm, also
/_sim/alarm (one alarm-log row and its push frame through push_server.py's
control port; alarm_log.py).

Scenario file (all members optional):
    {"consumer": {"access_key_id", "signing_secret", "max_clock_skew_s"},
     "business": {see business_cloud.py; device lists: device_lists.py;
                  alarm log: alarm_log.py;
                  cloud storage and tour groups: cloud_storage.py;
                  alarm clip and picture addresses: message_resources.py},
     "devices":  {see device_link.py},
     "statistics": {see statistics_service.py},
     "relay_master": {see relay_master.py},
     "codes":    {see cloud_common.py},
     "rules":    [rule, ...]   (simcore/rules.py; they see "service"
                               ("consumer", "business" or "statistics"), "path", "device"
                               and "auth_ok"; a refused request is shaped
                               only by rules that match on "auth_ok"),
     "defaults": {"delay_ms": 0, "fault": null}}
"""

import argparse
import asyncio
import json
import os
import signal
import ssl
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from aiohttp import web  # noqa: E402

from server.alarm_log import AlarmLog, is_alarm_log_path  # noqa: E402
from server.business_cloud import BusinessCloud, is_business_path  # noqa: E402
from server.cloud_storage import CloudStorage, is_cloud_storage_path  # noqa: E402
from server.cloud_common import DEFAULT_CODES, Refusal, device_id_of, parse_json  # noqa: E402
from server.consumer_cloud import ConsumerCloud  # noqa: E402
from server.device_link import DeviceLinks  # noqa: E402
from server.device_lists import DeviceLists, is_device_list_path  # noqa: E402
# Alarm message resources: getAlarmImages and the analysis pictures.
from server.message_resources import (MessageResources, is_alarm_images_path,  # noqa: E402
                                      is_message_images_path)
from server.platform_login import PlatformLogin, RawBody  # noqa: E402
from server.relay_master import RelayMaster, is_relay_master_path  # noqa: E402
from server.resource_tree import ResourceTree, is_tree_path  # noqa: E402
from server.statistics_service import StatisticsService, is_statistics_path  # noqa: E402
from simcore.http_reply import send_shaped  # noqa: E402
from simcore.ready_file import write_ready_file  # noqa: E402
from simcore.request_log import RequestLog, body_fields  # noqa: E402
from simcore.rules import FAULTS, Defaults, RuleSet, shape  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args(argv):
    p = argparse.ArgumentParser(description="simulated cloud and management server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="port (0: pick one)")
    p.add_argument("--cert", help="server certificate (PEM, may hold the chain)")
    p.add_argument("--key", help="its private key (PEM)")
    p.add_argument("--log", help="request log (JSON lines)")
    p.add_argument("--scenario", help="scenario file (JSON)")
    p.add_argument("--ready-file", help="written with the bound port once listening")
    p.add_argument("--camera", help="endpoint of every device the table does not list")
    p.add_argument("--device", action="append", default=[], metavar="ID=ENDPOINT",
                   help="a device's endpoint: http://host:port, inproc or inproc:<scenario>")
    p.add_argument("--signing-secret", help="consumer cloud signing secret")
    p.add_argument("--access-key-id", help="consumer cloud access key id")
    p.add_argument("--max-clock-skew", type=int, help="refuse signatures older than this (s)")
    p.add_argument("--cookie", action="append", default=[], help="an accepted login cookie")
    p.add_argument("--expired-cookie", action="append", default=[], help="an expired login cookie")
    p.add_argument("--cookie-lifetime", type=int, help="a cookie expires after N requests")
    p.add_argument("--refuse-logins", action="store_true")
    p.add_argument("--fault", choices=FAULTS, help="fault for every request no rule shapes")
    p.add_argument("--delay-ms", type=int, help="delay for every request no rule shapes")
    return p.parse_args(argv)


def is_canonical(body):
    """True when the body is the compact, key-sorted, raw UTF-8 form of the
    JSON it holds (an empty body counts as canonical)."""
    if not body:
        return True
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return False
    text = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text.encode("utf-8") == body


async def send_push(port, frame_text):
    """One frame through the push server's control port; its answer line."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
    except (OSError, asyncio.TimeoutError) as e:
        return {"ok": False, "why": "push control: %s" % e}
    try:
        writer.write((json.dumps({"frames": [frame_text]}) + "\n").encode())
        await writer.drain()
        line = await asyncio.wait_for(reader.readline(), 30)
        return json.loads(line) if line else {"ok": False, "why": "push control closed"}
    except (OSError, ValueError, asyncio.TimeoutError) as e:
        return {"ok": False, "why": "push control: %s" % e}
    finally:
        writer.close()


class ServerSim:
    def __init__(self, args):
        self.args = args
        self.business_open = 0
        self.log = RequestLog(args.log)
        self.links = None
        self.tls_ctx = None  # the listening context, once run() made it
        path = args.scenario or os.path.join(HERE, "scenarios", "default.json")
        with open(path, encoding="utf-8") as f:
            self.load(json.load(f), os.path.dirname(os.path.abspath(path)))

    def load(self, conf, base_dir):
        a = self.args
        overrides = {}
        if a.camera:
            overrides["*"] = a.camera
        for item in a.device:
            device_id, sep, endpoint = item.partition("=")
            if not sep:
                raise SystemExit("--device wants ID=ENDPOINT, not %r" % item)
            overrides[device_id] = endpoint
        defaults = dict(conf.get("defaults", {}))
        if a.fault:
            defaults["fault"] = a.fault
        if a.delay_ms is not None:
            defaults["delay_ms"] = a.delay_ms
        self.codes = dict(DEFAULT_CODES)
        self.codes.update(conf.get("codes", {}))
        old_links = self.links
        self.links = DeviceLinks(conf.get("devices"), base_dir, overrides)
        self.consumer = ConsumerCloud(conf.get("consumer"), self.links, self.codes,
                                      a.signing_secret, a.access_key_id, a.max_clock_skew)
        self.business = BusinessCloud(conf.get("business"), self.links, self.codes, a.cookie,
                                      a.expired_cookie, a.cookie_lifetime, a.refuse_logins)
        self.device_lists = DeviceLists(conf.get("business"), self.codes)
        self.tree = ResourceTree(conf.get("business"), self.codes)
        # The accounts with lists of their own (device_lists.py).
        self.user_lists = {}
        for user, lists in ((conf.get("business") or {}).get("user_device_lists") or {}).items():
            own = {"device_lists": lists}
            self.user_lists[user] = (DeviceLists(own, self.codes), ResourceTree(own, self.codes))
        self.alarm_log = AlarmLog(conf.get("business"), self.codes)
        self.cloud_storage = CloudStorage(conf.get("business"), self.codes)
        # Alarm message resources.
        self.message_resources = MessageResources(conf.get("business"), self.codes)
        self.statistics = StatisticsService(conf.get("statistics"), self.codes)
        self.relay_master = RelayMaster(conf.get("relay_master"), self.codes)
        self.login = PlatformLogin(conf.get("business"), self.business.jar, self.codes)
        self.rules = RuleSet(conf.get("rules"))
        self.defaults = Defaults(defaults)
        return old_links

    async def handle(self, request):
        path = request.raw_path.split("?", 1)[0]
        if not is_business_path(path):
            return await self.answer(request, False)
        # Counted from arrival until the reply is handed to the server (or
        # the connection dropped), so a client's calls on the wire show.
        self.business_open += 1
        try:
            return await self.answer(request, True, self.business_open)
        finally:
            self.business_open -= 1

    async def answer(self, request, business, in_flight=None):
        body = await request.read()
        target = request.raw_path
        path = target.split("?", 1)[0]
        statistics = not business and is_statistics_path(path)
        entry = {"service": "business" if business else "statistics" if statistics else "consumer",
                 "peer": "%s:%d" % request.transport.get_extra_info("peername")[:2],
                 "method": request.method, "target": target, "path": path,
                 "query": dict(request.query), "headers": dict(request.headers)}
        entry.update(body_fields(body))
        if business:
            entry["in_flight"] = in_flight
            entry["canonical"] = is_canonical(body)
            refusal = 0 if self.login.open_path(path) else \
                self.business.authenticate(path, request.headers, entry)
        elif statistics:
            refusal = self.statistics.authenticate(path, request.headers, body, entry)
        elif is_relay_master_path(path):
            refusal = self.relay_master.authenticate(request.query, entry)
        # The analysis pictures: a business token in the query.
        elif is_message_images_path(path):
            refusal = self.message_resources.authenticate(request.query, entry)
        else:
            refusal = self.consumer.authenticate(target, request.headers, body, entry)
        device_lists, tree = self.device_lists, self.tree
        if business:
            user = self.business.jar.owner((entry.get("cookie") or {}).get("cookie"))
            if user is not None:
                entry["user"] = user
                device_lists, tree = self.user_lists.get(user, (device_lists, tree))
        ctx = {"service": entry["service"], "path": path, "device": device_id_of(parse_json(body)),
               "auth_ok": refusal == 0, "body_text": body.decode("utf-8", "replace")}
        rule = self.rules.find(ctx, needs="auth_ok" if refusal else None)
        reply = rule.replacement() if rule else None
        headers, status = {}, 200
        if reply is None:
            try:
                # Alarm message resources.
                if refusal and is_message_images_path(path):
                    raise Refusal(refusal, entry.get("refused", "no business token"))
                if refusal:
                    raise Refusal(refusal, "login cookie " + entry["cookie"]["state"] if business
                                  else "; ".join(entry["problems"]) if statistics
                                  else "signature " + entry["auth"]["reason"])
                if request.method != "POST":
                    raise Refusal(self.codes["unknown_path"], "only POST")
                if business and is_device_list_path(path):
                    reply = device_lists.handle(path, parse_json(body), entry)
                elif business and is_alarm_log_path(path):
                    reply = self.alarm_log.handle(path, parse_json(body), entry)
                elif business and is_cloud_storage_path(path):
                    reply = self.cloud_storage.handle(path, parse_json(body), entry)
                elif business and is_tree_path(path):
                    reply = tree.handle(path, parse_json(body), entry)
                # Alarm message resources.
                elif business and is_alarm_images_path(path):
                    reply = self.message_resources.alarm_images(parse_json(body), entry)
                elif is_message_images_path(path):
                    reply = self.message_resources.message_images(parse_json(body), entry)
                elif statistics:
                    reply = self.statistics.handle(path, body, request.headers, entry)
                elif is_relay_master_path(path):
                    reply = self.relay_master.handle(parse_json(body), entry)
                else:
                    cloud = self.consumer if not business else \
                        self.login if self.login.handles(path) else self.business
                    reply, headers = await cloud.handle(path, body, entry)
            except Refusal as r:
                reply = {"error_code": r.code, "msg": r.why}
                if r.code == self.codes["unknown_path"]:
                    status = 404
        shaped = shape({} if isinstance(reply, RawBody) else reply, rule, self.defaults)
        if isinstance(reply, RawBody) and not rule:
            shaped.body = bytes(reply)
        if not (rule and "status" in rule.conf):
            shaped.status = status
        for name, value in headers.items():
            shaped.headers.setdefault(name, value)
        entry.update({"rule": shaped.rule, "reply_status": shaped.status,
                      "reply": shaped.body.decode("utf-8", "replace"), "fault": shaped.fault,
                      "delay_ms": shaped.delay_ms})
        self.log.write(entry)
        return await send_shaped(request, shaped)

    def make_app(self):
        async def control_scenario(request):
            # Lets a test switch scenarios between steps; not logged.
            old = self.load(await request.json(), os.path.join(HERE, "scenarios"))
            if old:
                await old.close()
            return web.json_response({"ok": True})

        async def control_mutate(request):
            # {"kind": "region"|"project", "id", "updateTime"}; not logged.
            m = await request.json()
            ok = self.tree.mutate(m.get("kind"), m.get("id"), m.get("updateTime"))
            return web.json_response({"ok": ok})

        async def control_low_power(request):
            # {"device": ID, "low_power": {members}}: changes the sleep model
            # of the simulated camera ID of the device table; not logged.
            m = await request.json()
            entry = self.links.entries.get(m.get("device")) if isinstance(m, dict) else None
            camera = entry.inproc if entry is not None else None
            ok = camera is not None and camera.low_power.change(m.get("low_power"))
            return web.json_response({"ok": bool(ok)})

        async def control_alarm(request):
            # {"row": {...}, "push": {"control": PORT, ...}}: one alarm-log row
            # and the frame announcing it, sent to the newest connection of
            # the push server behind control port PORT (push_server.py);
            # answered {"ok", "frame", "push": the push server's answer}. Not logged.
            command = await request.json()
            row = self.alarm_log.inject(command.get("row"))
            if row is None:
                return web.json_response({"ok": False, "why": "row needs numeric logId and logTime"})
            push = command.get("push")
            frame = self.alarm_log.push_frame(row, push)
            answer = None
            if isinstance(push, dict) and "control" in push:
                answer = await send_push(int(push["control"]), json.dumps(frame, ensure_ascii=False))
            ok = answer is None or bool(answer.get("ok"))
            return web.json_response({"ok": ok, "frame": frame, "push": answer})

        async def control_certificate(request):
            # {"cert": PATH, "key": PATH}: later handshakes show this
            # certificate, on the same port (a restart could lose the port to
            # another process); not logged.
            m = await request.json()
            if self.tls_ctx is None or not isinstance(m, dict):
                return web.json_response({"ok": False})
            try:
                self.tls_ctx.load_cert_chain(m.get("cert"), m.get("key"))
            except (OSError, ssl.SSLError, TypeError):
                return web.json_response({"ok": False})
            return web.json_response({"ok": True})

        app = web.Application(client_max_size=16 * 1024 * 1024)
        app.router.add_post("/__sim/certificate", control_certificate)
        app.router.add_post("/__sim/alarm", control_alarm)
        app.router.add_post("/_sim/alarm", control_alarm)  # the same, by its shorter name
        app.router.add_post("/__sim/scenario", control_scenario)
        app.router.add_post("/__sim/mutate", control_mutate)
        app.router.add_post("/__sim/low_power", control_low_power)
        app.router.add_route("*", "/{tail:.*}", self.handle)
        return app

    def tls(self):
        if not self.args.cert:
            return None
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.args.cert, self.args.key)
        return ctx

    async def run(self):
        tls = self.tls_ctx = self.tls()
        runner = web.AppRunner(self.make_app(), access_log=None, handle_signals=False)
        await runner.setup()
        site = web.TCPSite(runner, self.args.host, self.args.port, ssl_context=tls,
                           reuse_address=True)
        await site.start()
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        write_ready_file(self.args.ready_file,
                         {"https" if tls else "http": runner.addresses[0][1]})
        await stop.wait()
        await runner.cleanup()
        await self.links.close()
        self.log.close()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(ServerSim(args).run())


if __name__ == "__main__":
    main()
