"""Writing a shaped reply to an aiohttp request, faults included."""

import asyncio
import os
import time

from aiohttp import web

from simcore.rules import HOLD_LIMIT_S


async def hold(path):
    """Waits until `path` exists, at most HOLD_LIMIT_S."""
    end = time.monotonic() + HOLD_LIMIT_S
    while not os.path.exists(path) and time.monotonic() < end:
        await asyncio.sleep(0.01)


async def send_shaped(request, shaped, content_type="application/json"):
    if shaped.hold_until:
        await hold(shaped.hold_until)
    if shaped.delay_ms > 0:
        await asyncio.sleep(shaped.delay_ms / 1000.0)
    if shaped.fault == "drop":
        # Close without a byte of reply.
        request.transport.abort()
        raise asyncio.CancelledError()
    headers = dict(shaped.headers)
    # Say so explicitly: a client may keep the connection only when it reads
    # "keep-alive" in the reply.
    headers.setdefault("Connection", "keep-alive" if request.keep_alive else "close")
    if shaped.fault == "truncate":
        # Promise the whole body, send half of it, then cut the connection.
        resp = web.StreamResponse(status=shaped.status, headers=headers)
        resp.content_type = content_type
        resp.content_length = len(shaped.body) + 1
        await resp.prepare(request)
        await resp.write(shaped.body[: len(shaped.body) // 2])
        await resp.drain()
        request.transport.abort()
        raise asyncio.CancelledError()
    if shaped.fault == "close_after":
        # The whole reply, still saying keep-alive, then the connection ends
        # (as a server that drops an idle kept connection at once).
        resp = web.StreamResponse(status=shaped.status, headers=headers)
        if shaped.body:
            resp.content_type = content_type
        resp.content_length = len(shaped.body)
        await resp.prepare(request)
        await resp.write(shaped.body)
        await resp.write_eof()
        request.transport.close()
        raise asyncio.CancelledError()
    resp = web.Response(status=shaped.status, body=shaped.body, headers=headers)
    if shaped.body:
        resp.content_type = content_type
    return resp
