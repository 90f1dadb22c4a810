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

The ready file names "https". The log (JSON lines) gets "connection"
entries (conn: TLS sessions counted from 1), "request" entries (conn,
method, target, path, query, headers, body, status, upgrade), "talk"
entries (conn, bytes, md5) and "closed" entries.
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

    async def serve(self, reader, writer):
        self.connections += 1
        conn = self.connections
        self.log.write({"event": "connection", "conn": conn})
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
        if url.path != "/relayservice":
            entry["status"] = 404
            self.log.write(entry)
            await self.answer(writer, 404, {})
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
        entry["status"] = status
        self.log.write(entry)
        if status in (101, 200):
            self.client_ids += 1
            extra.setdefault("X-Client-Id", "client-%d" % self.client_ids)
            await self.answer(writer, status, extra, endless=True)
            await self.stream(writer, websocket=(status == 101))
            if self.close_after_stream:
                return
            if method == "POST":
                await self.read_talk(conn, reader)
            else:
                await reader.read()  # until the client closes
        else:
            await self.answer(writer, status, extra)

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
    port = server.sockets[0].getsockname()[1]
    relay.port = port
    write_ready_file(args.ready_file, {"https": port})
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()
    log.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
