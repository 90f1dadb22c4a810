"""The camera's media road: the stream request a client sends to open a live,
playback, talk or download stream, on a plain TCP listener of its own.

The request head is read by hand (a stream request may carry
"Content-Length: -1", which HTTP servers refuse) and logged as
{"road": "media", "method", "target", "path", "query", "version", "headers",
"auth", "status", "peer_port"}. The answer depends on --media-auth:

    none           200 at once
    digest         401 with a Digest challenge; a request whose Authorization
                   answers it (checked with hashlib against the account's
                   scrambled password) gets 200, any other 401 again
    always-401     401 with a challenge to every request
    no-challenge   401 without WWW-Authenticate

--media-digest-method M checks every Digest answer as computed for method M
(a device whose stream road takes the answer for "POST" whatever the request
says); by default the answer must be for the request's own method.

--media-status N answers N (with a short body) instead of 200. After 200 the
road writes --media-greeting and then echoes every byte it receives, so both
directions of a talk stream can be checked.
"""

import asyncio
import hashlib
import json
import os
import re

from camera.data_channels import DataChannels

MAX_HEAD = 16384
REALM = "camera"
_PARAM = re.compile(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))')


def digest_params(value):
    if not value.startswith("Digest "):
        return None
    out = {}
    for m in _PARAM.finditer(value[7:]):
        out[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
    return out


def md5(text):
    return hashlib.md5(text.encode("utf-8") if isinstance(text, str) else text).hexdigest()


class MediaRoad:
    def __init__(self, sim, mode="none", status=200, greeting=b"stream-start\n", scenario=None,
                 digest_method=None):
        self.sim = sim
        self.digest_method = digest_method
        # A data-channel scenario (data_channels.py) replaces the echo road.
        self.channels = None
        if scenario:
            with open(scenario) as f:
                self.channels = DataChannels(sim, json.load(f))
        self.mode = mode
        self.status = status
        self.greeting = greeting
        self.nonce = os.urandom(8).hex()

    def expected(self, p, method):
        account = self.sim.device.auth.accounts.get(p.get("username", ""))
        scrambler = self.sim.device.auth.scrambler
        if account is None or scrambler is None:
            return None
        scrambled = scrambler.scramble(str(account["password"]).encode("utf-8"))
        ha1 = md5(("%s:%s:" % (p["username"], REALM)).encode("utf-8") + scrambled)
        ha2 = md5("%s:%s" % (method, p.get("uri", "")))
        if p.get("qop"):
            return md5("%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce"), p.get("nc"), p.get("cnonce"),
                                              p["qop"], ha2))
        return md5("%s:%s:%s" % (ha1, p.get("nonce"), ha2))

    def judge(self, method, headers):
        """The status to answer and what the log says of the Authorization."""
        if self.mode == "none":
            return self.status, None
        if self.mode == "no-challenge":
            return 401, None
        auth = headers.get("Authorization")
        if auth is None:
            return 401, None
        p = digest_params(auth) or {}
        ok = (p.get("nonce") == self.nonce and p.get("realm") == REALM and
              p.get("response") == self.expected(p, self.digest_method or method))
        verdict = {"ok": ok, "uri": p.get("uri"), "qop": p.get("qop"), "nc": p.get("nc"),
                   "cnonce": p.get("cnonce"), "username": p.get("username")}
        if self.mode == "always-401" or not ok:
            return 401, verdict
        return self.status, verdict

    async def serve(self, reader, writer):
        try:
            while True:
                try:
                    head = await reader.readuntil(b"\r\n\r\n")
                except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                    return
                if self.channels is not None:
                    kind = self.channels.s.get("kind")
                    if kind == "multitrans":
                        if not head.startswith((b"MULTITRANS ", b"TEARDOWN ")):
                            # The connection's own stream request comes
                            # first; the multiplex opens behind its 200.
                            self.sim.log.write({"road": "media", "request": head.decode("latin-1")})
                            writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
                            await writer.drain()
                            try:
                                head = await reader.readuntil(b"\r\n\r\n")
                            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                                return
                        await self.channels.multitrans(reader, writer, head)
                        return
                    self.sim.log.write({"road": "media", "request": head.decode("latin-1")})
                    if kind == "http":
                        await self.channels.http(reader, writer)
                    else:
                        await self.channels.multipart(reader, writer, head)
                    return
                lines = head.decode("latin-1").split("\r\n")
                method, target, version = (lines[0].split(" ") + ["", "", ""])[:3]
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, _, value = line.partition(":")
                        headers[name.strip()] = value.strip()
                path, _, query = target.partition("?")
                status, verdict = self.judge(method, headers)
                peer = writer.get_extra_info("peername")
                self.sim.log.write({"road": "media", "peer_port": peer[1] if peer else None,
                                    "method": method, "target": target, "path": path,
                                    "query": query, "version": version, "headers": headers,
                                    "auth": verdict, "status": status})
                if status == 401:
                    body = b"unauthorized"
                    challenge = ""
                    if self.mode != "no-challenge":
                        challenge = ('WWW-Authenticate: Digest realm="%s", qop="auth", nonce="%s", '
                                     'opaque="0123"\r\n' % (REALM, self.nonce))
                    writer.write(("HTTP/1.1 401 Unauthorized\r\n%sContent-Length: %d\r\n\r\n"
                                  % (challenge, len(body))).encode("latin-1") + body)
                    await writer.drain()
                    continue
                if status != 200:
                    body = b"refused"
                    writer.write(("HTTP/1.1 %d Refused\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                  % (status, len(body))).encode("latin-1") + body)
                    await writer.drain()
                    return
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             self.greeting)
                await writer.drain()
                while True:
                    data = await reader.read(65536)
                    if not data:
                        return
                    writer.write(data)
                    await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def start(self, host, port):
        server = await asyncio.start_server(self.serve, host, port, limit=MAX_HEAD)
        return server, server.sockets[0].getsockname()[1]
