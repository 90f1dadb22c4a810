"""The device's relay agent: asked (through the cloud) to push its stream to
a relay server, it answers with a relay session id, connects to the relay,
pushes, and reports the session prepared once the relay took the push.

    do relay {"requestRelay": {devUserName?, devPasswd?, token, streamType, protocol,
                               relayRequestUrl, localRequestUrl, relayServer,
                               relaysPort, relayPort [, shareInfo]}}
    do relay {"requestRelay": {"command", "relayUrl", "token"}}     (the older agent)
    do relay {"isRelayPrepared": {"sid"}}
    do relay {"request_relay": {version, token, stream_type, protocol, relay_req_url,
                                local_req_url, relay_server, relays_port
                                [, relay_port | cookie] [, relay_ip] [, privary_auth]
                                [, extra_data]}}
    do relay {"is_relay_prepared": {"sid"}}

URL-valued members come URL-encoded. The older agent's "command" is a
shell command line (split with shlex): relayd [-u USER -p PASS] -d URL
-s URL -a "X-token: T" -t SECONDS [-R] [-D]; its push goes to the -d URL
over plain HTTP. Every other push goes over TLS to relay_server (or
relayServer) at its relays port, as "POST <relay path>" with
"X-Relay-Push: <sid>", and then carries the scenario's stream; what the
relay sends back (talk audio) is read and logged. Version "2.0" answers
with the sid alone (the session counts prepared); the others answer
prepared 0 first, and prepared 1 with the affinity value once the relay
has answered the push.

Scenario "relay" (all optional):
    {"stream": path of the bytes to push (none: the push carries nothing),
     "chunk": 16384,
     "cookie": "rk%3D1",          realServerKey / elb_cookie of a prepared answer
     "privacy": false,            refuse requests without "privary_auth" (-52212)
     "codes": {"privacy": -52212, "relaying": -80703, "bad_request": -40101,
               "no_session": -40210}}

A request for a relay path whose push still runs is answered "relaying"
(-80703). The log gets {"road": "relay", "event": "request"|"push"|
"pushed"|"talk"|"push_closed", ...} entries; a request entry holds the
decoded members and, for the older agent, the command's words.
"""

import asyncio
import hashlib
import itertools
import shlex
import ssl
import urllib.parse

DEFAULT_CODES = {"privacy": -52212, "relaying": -80703, "bad_request": -40101, "no_session": -40210}
ACTIONS = ("requestRelay", "isRelayPrepared", "request_relay", "is_relay_prepared")
URL_MEMBERS = ("relayRequestUrl", "localRequestUrl", "relayServer", "relay_req_url",
               "local_req_url", "relay_server", "relay_ip", "token", "devUserName", "devPasswd",
               "command", "relayUrl", "cookie", "version", "sid")


class _NoLog:
    def write(self, record):
        pass


class Session:
    def __init__(self, sid, target):
        self.sid = sid
        self.target = target
        self.prepared = False
        self.running = True


class RelayAgent:
    def __init__(self, conf, log):
        conf = conf or {}
        self.log = log if log is not None else _NoLog()
        self.stream = conf.get("stream")
        self.chunk = int(conf.get("chunk", 16384))
        self.cookie = conf.get("cookie", "rk%3D1")
        self.privacy = bool(conf.get("privacy", False))
        self.codes = dict(DEFAULT_CODES)
        self.codes.update(conf.get("codes", {}))
        self.sessions = {}  # sid -> Session
        self.counter = itertools.count(1)
        self.tasks = set()

    @staticmethod
    def _action(request):
        if not isinstance(request, dict) or request.get("method") != "do":
            return None
        relay = request.get("relay")
        if not isinstance(relay, dict) or len(relay) != 1:
            return None
        name = next(iter(relay))
        return name if name in ACTIONS and isinstance(relay[name], dict) else None

    def handles(self, request):
        return self._action(request) is not None

    def answer(self, request):
        name = self._action(request)
        fields = {k: urllib.parse.unquote(v) if k in URL_MEMBERS and isinstance(v, str) else v
                  for k, v in request["relay"][name].items()}
        entry = {"road": "relay", "event": "request", "action": name, "fields": fields}
        if name in ("isRelayPrepared", "is_relay_prepared"):
            reply = self._readiness(name, fields)
        else:
            reply = self._request(name, fields, entry)
        entry["reply"] = reply
        self.log.write(entry)
        return reply, {"relay": name}

    def _readiness(self, name, fields):
        session = self.sessions.get(fields.get("sid"))
        if session is None:
            return {"error_code": self.codes["no_session"]}
        snake = name == "is_relay_prepared"
        result = {"sid": urllib.parse.quote(session.sid, safe=""),
                  "is_prepared" if snake else "isPrepared": 1 if session.prepared else 0}
        if session.prepared:
            result["elb_cookie" if snake else "realServerKey"] = self.cookie
        return {"error_code": 0, "result": result}

    def _request(self, name, fields, entry):
        older = name == "requestRelay" and "command" in fields
        if older:
            try:
                words = shlex.split(fields["command"])
            except ValueError:
                return {"error_code": self.codes["bad_request"]}
            entry["words"] = words
            target = self._older_target(words)
            if target is None:
                return {"error_code": self.codes["bad_request"]}
            address, path = target
        else:
            snake = name == "request_relay"
            path = fields.get("relay_req_url" if snake else "relayRequestUrl")
            host = fields.get("relay_server" if snake else "relayServer")
            port = fields.get("relays_port" if snake else "relaysPort")
            if not isinstance(path, str) or not isinstance(host, str) or not isinstance(port, int):
                return {"error_code": self.codes["bad_request"]}
            address = (host, port, True)
            if self.privacy and snake and fields.get("privary_auth") != 1:
                return {"error_code": self.codes["privacy"]}
        for session in self.sessions.values():
            if session.target == path and session.running:
                return {"error_code": self.codes["relaying"]}
        sid = "S+%d" % next(self.counter)
        session = Session(sid, path)
        self.sessions[sid] = session
        task = asyncio.get_running_loop().create_task(self._push(session, address))
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)
        quoted = urllib.parse.quote(sid, safe="")
        if fields.get("version") == "2.0":
            return {"error_code": 0, "result": {"sid": quoted}}
        key = "is_prepared" if name == "request_relay" else "isPrepared"
        return {"error_code": 0, "result": {"sid": quoted, key: 0}}

    @staticmethod
    def _older_target(words):
        if "-d" not in words or words.index("-d") + 1 >= len(words):
            return None
        url = urllib.parse.urlsplit(words[words.index("-d") + 1])
        if url.scheme != "http" or not url.hostname:
            return None
        path = url.path + ("?" + url.query if url.query else "")
        return (url.hostname, url.port or 80, False), path

    async def _push(self, session, address):
        host, port, tls = address
        context = None
        if tls:
            # The agent trusts whatever relay the cloud named; the client's
            # side is the one under test.
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        writer = None
        try:
            reader, writer = await asyncio.open_connection(host, port, ssl=context)
            head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nX-Relay-Push: %s\r\n\r\n"
                    % (session.target, host, port, session.sid))
            writer.write(head.encode("latin-1"))
            await writer.drain()
            status = await reader.readuntil(b"\r\n\r\n")
            if not status.startswith(b"HTTP/1.1 200"):
                raise ConnectionError(status.split(b"\r\n", 1)[0].decode("latin-1"))
            session.prepared = True
            self.log.write({"road": "relay", "event": "push", "sid": session.sid, "tls": tls})
            talk = asyncio.ensure_future(self._read_talk(session, reader))
            pushed = 0
            if self.stream:
                with open(self.stream, "rb") as f:
                    while True:
                        data = f.read(self.chunk)
                        if not data:
                            break
                        writer.write(data)
                        await writer.drain()
                        pushed += len(data)
            self.log.write({"road": "relay", "event": "pushed", "sid": session.sid, "bytes": pushed})
            await talk
        except (OSError, ConnectionError, asyncio.IncompleteReadError, ssl.SSLError) as e:
            self.log.write({"road": "relay", "event": "push_failed", "sid": session.sid,
                            "why": str(e)})
        finally:
            session.running = False
            if writer is not None:
                writer.close()
            self.log.write({"road": "relay", "event": "push_closed", "sid": session.sid})

    async def _read_talk(self, session, reader):
        digest = hashlib.md5()
        total = 0
        while True:
            data = await reader.read(65536)
            if not data:
                break
            digest.update(data)
            total += len(data)
            self.log.write({"road": "relay", "event": "talk", "sid": session.sid, "bytes": total,
                            "md5": digest.hexdigest()})
