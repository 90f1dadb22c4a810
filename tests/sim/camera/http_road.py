"""The device's HTTP road: POST of the JSON request to "/" (no login token)
or to "/stok=<token>/ds". Every request is logged with what it carried and
what the device answered."""

import re

from aiohttp import web

from simcore.http_reply import send_shaped
from simcore.request_log import body_fields
from simcore.rules import Shaped

TOKEN_PATH = re.compile(r"/stok=([^/]*)/ds")


def make_app(sim):
    """sim: an object with .device (camera.device.Device) and .log."""

    async def handle(request):
        body = await request.read()
        raw_path = request.raw_path
        entry = {"road": "http", "peer": "%s:%d" % request.transport.get_extra_info("peername")[:2],
                 "method": request.method, "path": raw_path,
                 "headers": dict(request.headers)}
        entry.update(body_fields(body))
        path = raw_path.split("?", 1)[0]
        m = TOKEN_PATH.fullmatch(path)
        if request.method != "POST" or (path != "/" and not m):
            shaped = Shaped(status=404 if request.method == "POST" else 405, body=b"")
            entry["reply_status"] = shaped.status
            sim.log.write(entry)
            return await send_shaped(request, shaped)
        token = m.group(1) if m else None
        entry["token"] = token
        shaped, info = sim.device.answer(body, road="http", path=path, token=token)
        entry.update(info)
        entry.update({"reply_status": shaped.status, "reply": shaped.body.decode("utf-8", "replace"),
                      "fault": shaped.fault, "delay_ms": shaped.delay_ms})
        sim.log.write(entry)
        return await send_shaped(request, shaped)

    async def control_scenario(request):
        # Lets a test switch scenarios between steps without a restart; not
        # part of the device's protocol and not logged.
        sim.load(await request.json())
        return web.json_response({"ok": True})

    async def control_state(request):
        return web.json_response({"modules": sim.device.protocol.modules})

    app = web.Application(client_max_size=16 * 1024 * 1024)
    app.router.add_post("/__sim/scenario", control_scenario)
    app.router.add_get("/__sim/state", control_state)
    app.router.add_route("*", "/{tail:.*}", handle)
    return app
