#!/usr/bin/python3
"""Simulated push server: the cloud's WebSocket long connection over TLS.

    push_server.py --port 0 --cert server.pem --key server.key \\
                   --log push.jsonl --ready-file ready \\
                   [--access-key K] [--signing-key S] \\
                   [--token-mode none|same|new] [--token T] [--plan JSON]

The upgrade request must go to "/v1/websocket?" with the query parameters
ospf, appVer, netType, locale, model, appType in that order (empty ones left
out, values percent-encoded with lower-case hex digits), carry "Access-Key"
and "Terminal-UUID", and "Signature": the lower-case hex HMAC-SHA1, under the
signing key, of "{Terminal-UUID=..,appType=..,appVer=..,locale=..,model=..,
netType=..,ospf=..}" with the raw values. Anything else is answered 403.
A 101 answer carries "Token" as --token-mode says: none, the same text on
every connection, or a new one per connection ("<token>-<n>").

--plan is a JSON list with one fault per connection, the last repeating:
null (serve), "close" (end the TCP connection after the handshake), "close_frame"
(close frame 1000), "reset" (TCP reset), "silence" (send and read nothing),
"status200" (answer 200 instead of 101), "forbidden" (403).

The ready file names "push" (the TLS listener) and "control": a plain TCP
port on 127.0.0.1 taking one JSON object per line, answered by one line:
    {"frames": [text, ...]}              send to the newest open connection
    {"template": "..{id}..", "count": N, "first_id": K, "wait_acks": true}
                                          N frames, ids K.., answered once all
                                          N acks are in ({"elapsed_s": ..})
    {"plan": [...]}                      a new fault plan from the next connection
    {"token_mode": "...", "token": "..."}
    {"close": true}                      close frame on the newest connection

The log (JSON lines) gets "handshake" entries (conn, target, path, query,
pathOk, accessOk, sigOk, status, token, fault; no key, token header or
signature is written), "ack" entries (conn, bytes, exact: the text is exactly
{"error_code":0,"id":N} for an id this server sent), "frame" entries for the
frames sent (not for templates), and "closed" entries.
"""

import argparse
import asyncio
import hashlib
import hmac
import http
import json
import os
import signal
import socket
import ssl
import struct
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import websockets  # noqa: E402

from simcore.ready_file import write_ready_file  # noqa: E402
from simcore.request_log import RequestLog  # noqa: E402

QUERY_ORDER = ("ospf", "appVer", "netType", "locale", "model", "appType")
SIGNED_ORDER = ("Terminal-UUID", "appType", "appVer", "locale", "model", "netType", "ospf")
DEFAULT_ACCESS_KEY = "7d4c2b1a-9e8f-4a6b-8c5d-3e2f1a0b9c8d"
DEFAULT_SIGNING_KEY = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"
FAULTS = (None, "close", "close_frame", "reset", "silence", "status200", "forbidden")
SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def encode(value):
    return "".join(chr(b) if b in SAFE else "%%%02x" % b for b in value.encode("utf-8"))


def parse_args(argv):
    p = argparse.ArgumentParser(description="simulated push server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log")
    p.add_argument("--ready-file")
    p.add_argument("--access-key", default=DEFAULT_ACCESS_KEY)
    p.add_argument("--signing-key", default=DEFAULT_SIGNING_KEY)
    p.add_argument("--token-mode", choices=("none", "same", "new"), default="same")
    p.add_argument("--token", default="t1")
    p.add_argument("--plan", default="[null]", help="JSON list of per-connection faults")
    return p.parse_args(argv)


def check_plan(plan):
    if not isinstance(plan, list) or not plan or any(f not in FAULTS for f in plan):
        raise ValueError("a plan is a non-empty list of %r" % (FAULTS,))
    return plan


class PushSim:
    def __init__(self, args):
        self.args = args
        self.log = RequestLog(args.log)
        self.plan = check_plan(json.loads(args.plan))
        self.plan_index = 0
        self.token_mode = args.token_mode
        self.token = args.token
        self.connections = 0
        self.open = {}        # conn -> websocket
        self.fault_of = {}    # conn -> fault, decided at the handshake
        self.sent_ids = set()
        self.ack_waiters = []  # [remaining, future]

    # ---- handshake ----

    def check(self, target, headers):
        """(pathOk, accessOk, sigOk, query) of an upgrade request."""
        path, _, raw_query = target.partition("?")
        pairs = [p.partition("=") for p in raw_query.split("&")] if raw_query else []
        values = {name: urllib.parse.unquote(value) for name, _, value in pairs}
        rebuilt = "&".join("%s=%s" % (n, encode(values[n])) for n in QUERY_ORDER
                           if values.get(n))
        path_ok = path == "/v1/websocket" and raw_query == rebuilt and \
            all(n in QUERY_ORDER for n, _, _ in pairs)
        if values.get(QUERY_ORDER[0], "") == "" and rebuilt:
            # An empty first parameter leaves the query starting with "&".
            path_ok = path == "/v1/websocket" and raw_query == "&" + rebuilt
        signed = dict(values)
        signed["Terminal-UUID"] = headers.get("Terminal-UUID", "")
        text = "{" + ",".join("%s=%s" % (n, signed.get(n, "")) for n in SIGNED_ORDER) + "}"
        expected = hmac.new(self.args.signing_key.encode(), text.encode("utf-8"),
                            hashlib.sha1).hexdigest()
        sig_ok = hmac.compare_digest(headers.get("Signature", ""), expected)
        access_ok = headers.get("Access-Key", "") == self.args.access_key
        return path_ok, access_ok, sig_ok, values, text

    def next_fault(self):
        fault = self.plan[min(self.plan_index, len(self.plan) - 1)]
        self.plan_index += 1
        return fault

    def token_for(self, conn):
        if self.token_mode == "none":
            return None
        return self.token if self.token_mode == "same" else "%s-%d" % (self.token, conn)

    async def process_request(self, target, headers):
        self.connections += 1
        conn = self.connections
        fault = self.next_fault()
        path_ok, access_ok, sig_ok, values, text = self.check(target, headers)
        token = self.token_for(conn)
        status = 101
        if not (path_ok and access_ok and sig_ok) or fault == "forbidden":
            status = 403
        elif fault == "status200":
            status = 200
        self.log.write({"event": "handshake", "conn": conn, "target": target,
                        "path": target.partition("?")[0], "query": values, "signedText": text,
                        "terminalUuid": headers.get("Terminal-UUID"), "pathOk": path_ok,
                        "accessOk": access_ok, "sigOk": sig_ok, "status": status,
                        "token": token if status == 101 else None, "fault": fault})
        if status == 403:
            return http.HTTPStatus.FORBIDDEN, [], b"forbidden\n"
        if status == 200:
            return http.HTTPStatus.OK, [("Content-Type", "text/plain")], b"not a push server\n"
        headers["X-Sim-Conn"] = str(conn)
        self.fault_of[conn] = fault
        return None

    def extra_headers(self, target, headers):
        conn = int(headers.get("X-Sim-Conn", "0"))
        token = self.token_for(conn)
        return [("Token", token)] if token is not None else []

    # ---- connections ----

    async def handler(self, ws, path=None):
        conn = int(ws.request_headers.get("X-Sim-Conn", "0"))
        fault = self.fault_of.pop(conn, None)
        if fault == "close":
            ws.transport.close()
            self.log.write({"event": "closed", "conn": conn, "how": "close"})
            return
        if fault == "reset":
            sock = ws.transport.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            ws.transport.abort()
            self.log.write({"event": "closed", "conn": conn, "how": "reset"})
            return
        if fault == "close_frame":
            await ws.close(code=1000)
            self.log.write({"event": "closed", "conn": conn, "how": "close_frame"})
            return
        self.open[conn] = ws
        try:
            if fault == "silence":
                await ws.wait_closed()
                return
            async for message in ws:
                self.on_ack(conn, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.open.pop(conn, None)
            self.log.write({"event": "closed", "conn": conn, "how": "client",
                            "code": ws.close_code})

    def on_ack(self, conn, message):
        text = message if isinstance(message, str) else message.decode("utf-8", "replace")
        exact, ident = False, None
        try:
            value = json.loads(text)
            ident = value.get("id") if isinstance(value, dict) else None
            exact = isinstance(ident, int) and ident in self.sent_ids and \
                text == '{"error_code":0,"id":%d}' % ident
        except ValueError:
            pass
        # Acks of a template burst are counted, not logged one by one.
        for waiter in self.ack_waiters:
            if isinstance(ident, int) and waiter[2] <= ident < waiter[3]:
                waiter[0] -= 1
                if waiter[0] <= 0 and not waiter[1].done():
                    waiter[1].set_result(True)
                return
        self.log.write({"event": "ack", "conn": conn, "bytes": text, "exact": exact})

    def note_ids(self, text):
        try:
            value = json.loads(text)
        except ValueError:
            return
        if isinstance(value, dict) and isinstance(value.get("id"), int):
            self.sent_ids.add(value["id"])

    async def newest(self):
        """The newest open connection; a client may see its handshake done
        a moment before this server's handler has taken the connection."""
        deadline = time.monotonic() + 30
        while not self.open and time.monotonic() < deadline:
            await asyncio.sleep(0.01)
        return self.open[max(self.open)] if self.open else None

    # ---- control ----

    async def control(self, command):
        if "plan" in command:
            self.plan = check_plan(command["plan"])
            self.plan_index = 0
        if "token_mode" in command:
            self.token_mode = command["token_mode"]
        if "token" in command:
            self.token = command["token"]
        wants = "frames" in command or "template" in command or command.get("close")
        ws = await self.newest() if wants else None
        if "frames" in command:
            if ws is None:
                return {"ok": False, "why": "no open connection"}
            for text in command["frames"]:
                self.note_ids(text)
                await ws.send(text)
                self.log.write({"event": "frame", "conn": max(self.open), "text": text})
        if "template" in command:
            if ws is None:
                return {"ok": False, "why": "no open connection"}
            count, first = int(command.get("count", 1)), int(command.get("first_id", 1))
            done = asyncio.get_running_loop().create_future()
            waiter = [count, done, first, first + count]
            if command.get("wait_acks"):
                self.ack_waiters.append(waiter)
            started = time.monotonic()
            for n in range(first, first + count):
                self.sent_ids.add(n)
                await ws.send(command["template"].replace("{id}", str(n)))
            if command.get("wait_acks"):
                try:
                    await asyncio.wait_for(done, 120)
                finally:
                    self.ack_waiters.remove(waiter)
            return {"ok": True, "elapsed_s": time.monotonic() - started}
        if command.get("close") and ws is not None:
            await ws.close(code=1000)
        return {"ok": True}

    async def on_control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    answer = await self.control(json.loads(line))
                except (ValueError, KeyError, TypeError, asyncio.TimeoutError) as e:
                    answer = {"ok": False, "why": str(e)}
                writer.write((json.dumps(answer) + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def run(self):
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(self.args.cert, self.args.key)
        server = await websockets.serve(
            self.handler, self.args.host, self.args.port, ssl=tls,
            process_request=self.process_request, extra_headers=self.extra_headers,
            ping_interval=None, max_size=None, compression=None)
        control = await asyncio.start_server(self.on_control, "127.0.0.1", 0, limit=64 * 1024 * 1024)
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        write_ready_file(self.args.ready_file,
                         {"push": server.sockets[0].getsockname()[1],
                          "control": control.sockets[0].getsockname()[1]})
        await stop.wait()
        control.close()
        server.close()
        self.log.close()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(PushSim(args).run())


if __name__ == "__main__":
    main()
