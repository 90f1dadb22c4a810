#!/usr/bin/python3
"""Simulated relay server: the HTTPS (and WebSocket) endpoint that joins a
device's pushed stream to the client's stream request.

    sim_relay.py --port 0 --cert server.pem --key server.key \\
                 --log relay.jsonl --ready-file ready [--scenario JSON-file]

The scenario is a JSON object:
    {"answers": [{"status": 204}, {"status": 301, "headers": {...}}, ...],
     "stream": "path of the bytes the device pushes",
     "chunk": 16384,
     "close_after_stream": false}
Each stream request on "/relayservice?..." takes the next answer (the last
repeats; none: 200); "{self}" in a header value stands for
"localhost:<this relay's port>". An answer of 200 (or 101 after a WebSocket upgrade
that asks for "rtsp-rtp" with version 13) carries "X-Client-Id", then the
stream's bytes: raw after an HTTP head without a length, or as unmasked
binary frames on the WebSocket; with "close_after_stream" the connection
then ends (a reader sees the end of the stream), else it stays open. Other statuses answer with an empty body
and close. Requests on other paths are answered 404. A talk POST ("audio/basic")
carries an HTTP head as its body, which is logged; what follows on any POST
(talk audio, multipart parts) is read until the client closes and logged
with its length and MD5.

A device pushes its stream with a request on the same path that carries
"X-Relay-Push: <relay session id>" (on the HTTPS port, or on the plain one
the ready file names "http"); the relay answers it 200 at once and holds
the push until a client's stream request for the same target arrives
(with "join": true in the scenario, which then has no "stream"). The client's "X-Client-SessionID" must
name the push's session, else 404; a client that comes first waits up to
"push_wait_ms" (10000) for its push, then gets 504. The pushed bytes go
to the client as they come; what the client sends on a talk POST goes
down to the device.

The ready file names "https" and "http". The log (JSON lines) gets
"connection" entries (conn: connections counted from 1, tls), "request"
entries (conn, method, target, path, query, headers, body, status,
upgrade), "control" entries (the same, for relay-control commands on
"/relaycontrol", answered 200 on a kept connection, or 400 when the body
is not a "passthrough" command), "push" entries (conn, target, sid), "joined" entries (conn, push
conn), "talk" entries (conn, bytes, md5) and "closed" entries.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import os
import signal
import ssl
import struct
import sys
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore.ready_file import write_ready_file  # noqa: E402
from simcore.request_log import RequestLog  # noqa: E402

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
REASONS = {101: "Switching Protocols", 200: "OK", 204: "No Content", 301: "Moved Permanently",
           400: "Bad Request", 404: "Not Found", 410: "Gone", 504: "Gateway Timeout"}
MAX_HEAD = 65536


def parse_args(argv):
    p = argparse.ArgumentParser(description="simulated relay server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--http-port", type=int, default=0, help="plain port of device pushes")
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log")
    p.add_argument("--ready-file")
    p.add_argument("--scenario")
    return p.parse_args(argv)


class Relay:
    def __init__(self, scenario, log):
        self.answers = list(scenario.get("answers", []))
        self.stream_path = scenario.get("stream")
        self.chunk = int(scenario.get("chunk", 16384))
        self.close_after_stream = bool(scenario.get("close_after_stream", False))
        self.join_pushes = bool(scenario.get("join", False))
        self.push_wait_s = int(scenario.get("push_wait_ms", 10000)) / 1000.0
        self.pushes = {}  # target -> Push waiting for its client
        self.push_arrived = asyncio.Condition()
        self.log = log
        self.connections = 0
        self.requests = 0
        self.client_ids = 0
        self.port = 0

    def next_answer(self):
        self.requests += 1
        if not self.answers:
            return {"status": 200}
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]

    async def read_head(self, reader):
        data = await reader.readuntil(b"\r\n\r\n")
        if len(data) > MAX_HEAD:
            raise ValueError("head too long")
        lines = data.decode("latin-1").split("\r\n")
        method, target, _version = lines[0].split(" ", 2)
        headers = {}
        order = []
        for line in lines[1:]:
            if not line:
                continue
            name, _, value = line.partition(":")
            headers[name.strip()] = value.strip()
            order.append(name.strip())
        return method, target, headers, order

    async def serve(self, reader, writer, tls=True):
        self.connections += 1
        conn = self.connections
        self.log.write({"event": "connection", "conn": conn, "tls": tls})
        try:
            await self.exchange(conn, reader, writer)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, ValueError):
            pass
        finally:
            self.log.write({"event": "closed", "conn": conn})
            try:
                writer.close()
                await writer.wait_closed()
            except (ConnectionError, ssl.SSLError, OSError):
                pass

    async def exchange(self, conn, reader, writer):
        method, target, headers, order = await self.read_head(reader)
        url = urllib.parse.urlsplit(target)
        upgrade = headers.get("Upgrade", "").lower() == "websocket"
        entry = {"event": "request", "conn": conn, "method": method, "target": target,
                 "path": url.path, "query": urllib.parse.parse_qs(url.query),
                 "headers": headers, "header_order": order, "upgrade": upgrade}
        if url.path == "/relaycontrol" and method == "POST":
            await self.control(conn, entry, headers, reader, writer)
            return
        if url.path != "/relayservice":
            entry["status"] = 404
            self.log.write(entry)
            await self.answer(writer, 404, {})
            return
        if "X-Relay-Push" in headers:
            await self.take_push(conn, target, headers["X-Relay-Push"], reader, writer)
            return
        answer = self.next_answer()
        status = int(answer.get("status", 200))
        extra = {name: str(value).replace("{self}", "localhost:%d" % self.port)
                 for name, value in answer.get("headers", {}).items()}
        body = b""
        talk = headers.get("Content-Type") == "audio/basic"
        if method == "POST" and talk and status == 200 and not upgrade:
            # The talk request's own body is an HTTP head the device reads
            # as the start of an endless response; it ends at its blank line.
            body = await reader.readuntil(b"\r\n\r\n")
        entry["body"] = body.decode("latin-1")
        entry["body_length"] = len(body)
        if upgrade and status in (101, 200):
            ok = (headers.get("Sec-WebSocket-Protocol") == "rtsp-rtp"
                  and headers.get("Sec-WebSocket-Version") == "13"
                  and "Sec-WebSocket-Key" in headers)
            if not ok:
                status = 400
            else:
                status = 101
                accept = base64.b64encode(hashlib.sha1(
                    (headers["Sec-WebSocket-Key"] + WS_GUID).encode()).digest()).decode()
                extra.update({"Upgrade": "websocket", "Connection": "Upgrade",
                              "Sec-WebSocket-Accept": accept, "Sec-WebSocket-Protocol": "rtsp-rtp"})
        push = None
        if status in (101, 200) and self.join_pushes:
            push = await self.find_push(target)
            if push is None:
                status = 504
            elif push.sid != headers.get("X-Client-SessionID"):
                push.claimed = False
                push = None
                status = 404
        entry["status"] = status
        self.log.write(entry)
        if status in (101, 200):
            self.client_ids += 1
            extra.setdefault("X-Client-Id", "client-%d" % self.client_ids)
            await self.answer(writer, status, extra, endless=True)
            if push is not None:
                self.log.write({"event": "joined", "conn": conn, "push": push.conn})
                await self.join(conn, push, reader, writer, websocket=(status == 101),
                                talk=(method == "POST"))
                return
            await self.stream(writer, websocket=(status == 101))
            if self.close_after_stream:
                return
            if method == "POST":
                await self.read_talk(conn, reader)
            else:
                await reader.read()  # until the client closes
        else:
            await self.answer(writer, status, extra)

    async def control(self, conn, entry, headers, reader, writer):
        """Relay-control commands: a JSON body each, answered on a kept
        connection until the client ends it."""
        while True:
            length = int(headers.get("Content-Length", "0"))
            if length < 0 or length > MAX_HEAD:
                raise ValueError("bad control length")
            body = await reader.readexactly(length)
            entry.update({"event": "control", "body": body.decode("utf-8", "replace")})
            try:
                command = json.loads(body)
                ok = isinstance(command, dict) and command.get("service") == "passthrough"
            except ValueError:
                ok = False
            entry["status"] = 200 if ok else 400
            self.log.write(entry)
            reply = json.dumps({"error_code": 0 if ok else -1}).encode()
            writer.write(("HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n"
                          "Content-Length: %d\r\n\r\n" % (entry["status"], REASONS[entry["status"]],
                                                            len(reply))).encode() + reply)
            await writer.drain()
            method, target, headers, order = await self.read_head(reader)
            url = urllib.parse.urlsplit(target)
            entry = {"event": "control", "conn": conn, "method": method, "target": target,
                     "path": url.path, "query": urllib.parse.parse_qs(url.query),
                     "headers": headers, "header_order": order}

    async def take_push(self, conn, target, sid, reader, writer):
        """A device's push: held until its client comes, then joined."""
        self.log.write({"event": "push", "conn": conn, "target": target, "sid": sid})
        await self.answer(writer, 200, {}, endless=True)
        push = Push(conn, target, sid, reader, writer)
        async with self.push_arrived:
            self.pushes[target] = push
            self.push_arrived.notify_all()
        await push.done.wait()

    async def find_push(self, target):
        """The push for this target, claimed; None when none came in time."""
        def unclaimed():
            push = self.pushes.get(target)
            return push if push is not None and not push.claimed else None
        try:
            async with self.push_arrived:
                await asyncio.wait_for(self.push_arrived.wait_for(unclaimed), self.push_wait_s)
                push = unclaimed()
                push.claimed = True
                return push
        except asyncio.TimeoutError:
            return None

    async def join(self, conn, push, reader, writer, websocket, talk):
        """Device bytes to the client; a talk client's bytes to the device.
        Ends when either side closes."""
        async def down():
            while True:
                data = await push.reader.read(self.chunk)
                if not data:
                    break
                writer.write(frame(data) if websocket else data)
                await writer.drain()

        async def up():
            digest = hashlib.md5()
            total = 0
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                if talk:
                    digest.update(data)
                    total += len(data)
                    self.log.write({"event": "talk", "conn": conn, "bytes": total,
                                    "md5": digest.hexdigest()})
                    push.writer.write(data)
                    await push.writer.drain()

        tasks = [asyncio.ensure_future(down()), asyncio.ensure_future(up())]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            if self.pushes.get(push.target) is push:
                del self.pushes[push.target]
            push.done.set()

    async def answer(self, writer, status, headers, endless=False):
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        if not endless:
            headers = dict(headers)
            headers["Content-Length"] = "0"
            headers["Connection"] = "close"
        for name, value in headers.items():
            lines.append("%s: %s" % (name, value))
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        await writer.drain()

    async def stream(self, writer, websocket):
        if not self.stream_path:
            return
        with open(self.stream_path, "rb") as f:
            while True:
                data = f.read(self.chunk)
                if not data:
                    break
                if websocket:
                    data = frame(data)
                writer.write(data)
                await writer.drain()

    async def read_talk(self, conn, reader):
        digest = hashlib.md5()
        total = 0
        while True:
            data = await reader.read(65536)
            if not data:
                break
            digest.update(data)
            total += len(data)
            self.log.write({"event": "talk", "conn": conn, "bytes": total, "md5": digest.hexdigest()})


class Push:
    def __init__(self, conn, target, sid, reader, writer):
        self.conn = conn
        self.target = target
        self.sid = sid
        self.reader = reader
        self.writer = writer
        self.claimed = False
        self.done = asyncio.Event()


def frame(payload):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x82, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x82, 126, n)
    else:
        head = struct.pack("!BBQ", 0x82, 127, n)
    return head + payload


async def main(argv):
    args = parse_args(argv)
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    log = RequestLog(args.log)
    relay = Relay(scenario, log)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = await asyncio.start_server(relay.serve, args.host, args.port, ssl=context,
                                        limit=MAX_HEAD * 2)
    plain = await asyncio.start_server(lambda r, w: relay.serve(r, w, tls=False), args.host,
                                       args.http_port, limit=MAX_HEAD * 2)
    port = server.sockets[0].getsockname()[1]
    relay.port = port
    write_ready_file(args.ready_file, {"https": port, "http": plain.sockets[0].getsockname()[1]})
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server, plain:
        await stop.wait()
    log.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
