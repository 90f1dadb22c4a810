"""The data channels of the camera's media road, driven by a scenario file
(--media-scenario FILE, JSON). After the client's stream request the road
answers in one of three ways:

  {"kind": "http", "file": PATH, "close": "now"|"client"|CUE_PATH}
      200 and the file's bytes, then close: at once (the default), once the
      client has closed, or once the file CUE_PATH exists (a test's cue
      that the stream has arrived; looked for every 20 ms for at most 60 s).
      "rate": N paces the file at N bytes a second.
  {"kind": "multipart", "boundary": B, "key_exchange": {...} | null,
   "quoted": true, "units": [...], "chunk": N, "pace_seconds": S,
   "read_client": true}
      200 with "Content-Type: multipart/mixed; boundary=B" (and a
      "Key-Exchange" header made of the given items, quoted or plain, in the
      given order), then the units, then (with read_client) the client's
      parts are read until its end tag and logged as each is whole (JSON
      parts with their text), parsed by Python's email package and
      decrypted. With
      "await_command": NAME the units wait (at most 60 s) until the client's
      part with the command NAME ("download", "preview", ...) has come, as a
      device sends a stream only once asked for it. With
      "save_dir": DIR the plain bodies of the client's media parts (a talk's
      audio, an upload's file) are written to DIR/session-N.bin, N its
      X-Session-Id. {"kind": "client-parts-end"} follows the last part.
      With "sink": true the client's bytes are only counted, up to its end
      tag or the request's Content-Length, and logged as {"kind":
      "client-sink", "bytes": N} (for throughput runs). With read_client and
      "answers": {COMMAND: ANSWER | [ANSWER, ...]} the client's commands
      ("change_resolutions", "add_channels", ...) are answered as a device
      answers them, in order for a list (the last repeats): a JSON part
      {"type": "response", "seq": the command's, "params": {...}} on session
      "session" (the command's own by default), then the answer's "then"
      units, as a device that answers a change of resolution with the
      stream at the new one; logged as {"kind": "client-answered",
      "command", "seq", "units"} once its units are written.
  {"kind": "multitrans", "auth": "none"|"basic"|"digest", "second_401": false,
   "units": [...], "chunk": N, "answers": {COMMAND: ANSWER | [ANSWER, ...]}}
      MULTITRANS requests are answered: the handshake with 200, or 401 with a
      challenge whose answer hashlib checks (a second 401 when second_401);
      once accepted the units are written; TEARDOWN gets its reply. With
      "silent_handshakes_from": N the N-th handshake request of a
      connection (0 the first; the authorised one after a challenge is the
      second) and those after it get no answer, as a device whose multiplex
      stalls while it opens. A connection's HTTP stream request in front of
      the multiplex gets 200.
      With "answers", the units wait and the commands in request bodies
      ("preview", "stop", "playback_add_channels", ...) are answered, in
      order for a list (the last repeats): {"params": {...}, "session": N,
      "status": N, "then": [units]} replies with the params as the
      response and then writes its units; {"silent": true} never answers;
      {"drop": true} closes the connection. A command without an answer
      gets none. The client's own '$' frames (a talk) are counted by
      channel, logged as {"kind": "client-frames", "channels": {C: N}} when
      the connection ends or is torn down, and with "save_dir" their RTP
      payloads are written to DIR/channel-C.bin.

Units: {"part": {"type", "session", "seq", "window", "received", "body"
(text), "size" (bytes of a fixed pattern), "file" (a file's bytes),
"encrypt" ("good": false for a body that cannot decrypt), "length" (a
Content-Length to claim instead), "headers" (extra lines)}}, {"stream":
{"file", "part_bytes" (default 18800), and the part members above}} (a
media file cut into parts, as a device streams a recording or a live
picture; with "pace_seconds": S its parts are spread evenly over S seconds
after the units before it, as a device sends live sound, "lead_seconds": L
of them at once first, as a device sends what it had buffered), {"frame": {"channel", "size", "fill" (one character repeated
instead of the pattern)}}, {"rtp_file": {"path", "channel", "mtu"}} (an
H.264 Annex B file as RTP packets), {"rtp_av": {"video": {"path", "codec"
("H264" | "H265", Annex B), "channel", "fps" (25)}, "audio": {"path",
"codec" ("AAC" as ADTS | "G711alaw" as raw 8 kHz samples), "channel",
"rate" (48000 for AAC)}, "lead_seconds": S}} (a picture and sound stream as
RTP packets merged in time order and sent in real time, S seconds ahead
(0.5), as a camera streams; multitrans only; either side may be left out),
{"notice": PARAMS, "session": N} (a
notification), {"cue": PATH} (wait for the file), {"close": true} (close
the connection: multitrans, and multipart, where it ends the units and the
stream with no end tag, as a device whose connection breaks), {"reply":
{"status", "headers", "body"}}, {"raw": TEXT}, {"end": true} (the end
boundary). "chunk" writes the output in pieces of N bytes with a drain
between, so units split across TCP segments; "pace_seconds" spreads the
whole output evenly over S seconds, as a camera streams (with read_client
what is still unsent when the client's parts end is dropped, as a device
ends the stream its client ended). Every unit received is logged
as one JSON line with "road": "data".
"""

import asyncio
import base64
import email
import hashlib
import json
import os

try:
    from cryptography.hazmat.primitives import padding as sympadding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:  # pragma: no cover - the setup script installs it
    Cipher = None

from simcore.rtp_packets import aac_packets, h264_file_packets, interleave_by_time, pcm_packets, video_file_packets

REALM = "camera"
# The step of a multipart answer that closes the connection.
CLOSE = ("close", 0)
FIXED_PASSWORD = "KRM918273640519"


def pattern(size, seed=0):
    return bytes((i * 31 + seed) & 0xFF for i in range(size))


def aes_key_iv(items, password):
    user = items.get("username", "")
    nonce = items.get("nonce", "")
    secret = password if user == "admin" else FIXED_PASSWORD
    key = hashlib.md5(("%s:%s" % (nonce, secret)).encode()).digest()
    iv = hashlib.md5(("%s:%s" % (user, nonce)).encode()).digest()
    return key, iv


def aes_encrypt(data, key, iv):
    padder = sympadding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


def aes_decrypt(data, key, iv):
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(data) + dec.finalize()
    unpadder = sympadding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def rtp_frames_of_file(spec):
    """An H.264 file's RTP packets on an interleave channel, as one byte run."""
    with open(spec["path"], "rb") as f:
        data = f.read()
    return b"".join(h264_file_packets(data, spec.get("channel", 0), spec.get("mtu", 1400)))


def rtp_av_packets(spec):
    """The (seconds, packet) pairs of an "rtp_av" unit, in time order."""
    streams = []
    video = spec.get("video")
    if video:
        with open(video["path"], "rb") as f:
            data = f.read()
        fps = video.get("fps", 25)
        streams.append((video_file_packets(data, video.get("channel", 0), video.get("codec") == "H265",
                                           step=90000 // fps), 90000))
    audio = spec.get("audio")
    if audio:
        with open(audio["path"], "rb") as f:
            data = f.read()
        if audio.get("codec") == "AAC":
            streams.append((aac_packets(data, audio.get("channel", 1)), audio.get("rate", 48000)))
        else:
            streams.append((pcm_packets(data, audio.get("channel", 1)), 8000))
    return interleave_by_time(*streams)


def rtp_payload(packet):
    """The payload of one RTP packet, past its CSRCs and extension."""
    if len(packet) < 12:
        return b""
    at = 12 + 4 * (packet[0] & 0x0F)
    if packet[0] & 0x10 and len(packet) >= at + 4:
        at += 4 + 4 * int.from_bytes(packet[at + 2:at + 4], "big")
    end = len(packet)
    if packet[0] & 0x20 and end > at:
        end -= packet[-1]
    return packet[at:end]


def append_file(folder, name, data):
    with open(os.path.join(folder, name), "ab") as f:
        f.write(data)


def body_of(part):
    if "data" in part:
        return part["data"]
    if "file" in part:
        with open(part["file"], "rb") as f:
            return f.read()
    if "body" in part:
        return part["body"].encode("latin-1")
    return pattern(part.get("size", 0), part.get("seed", 0))


class DataChannels:
    def __init__(self, sim, scenario):
        self.sim = sim
        self.s = scenario

    def log(self, record):
        record["road"] = "data"
        self.sim.log.write(record)

    async def send(self, writer, data):
        pace = self.s.get("pace_seconds", 0)
        if pace > 0:
            # As a camera streams: the bytes spread evenly over `pace` seconds.
            loop = asyncio.get_running_loop()
            begun = loop.time()
            step = 65536
            for i in range(0, len(data), step):
                due = begun + pace * i / len(data)
                if due > loop.time():
                    await asyncio.sleep(due - loop.time())
                writer.write(data[i:i + step])
                await writer.drain()
            return
        chunk = self.s.get("chunk", 0)
        if chunk <= 0:
            writer.write(data)
            await writer.drain()
            return
        for i in range(0, len(data), chunk):
            writer.write(data[i:i + chunk])
            await writer.drain()

    async def send_paced(self, writer, head, data, rate):
        """The head, then the data at `rate` bytes a second in 10 ms slices."""
        writer.write(head)
        loop = asyncio.get_event_loop()
        start = loop.time()
        step = max(1, rate // 100)
        for i, at in enumerate(range(0, len(data), step)):
            writer.write(data[at:at + step])
            await writer.drain()
            delay = start + (i + 1) * 0.01 - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)

    # ---- HTTP -------------------------------------------------------------
    async def http(self, reader, writer):
        with open(self.s["file"], "rb") as f:
            data = f.read()
        head = b"HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n"
        rate = self.s.get("rate", 0)
        if rate > 0:
            await self.send_paced(writer, head, data, rate)
        else:
            await self.send(writer, head + data)
        self.log({"kind": "http", "sent": len(data), "md5": hashlib.md5(data).hexdigest()})
        close = self.s.get("close", "now")
        if close == "client":
            while await reader.read(65536):
                pass
        elif close != "now":
            for _ in range(3000):
                if os.path.exists(close):
                    break
                await asyncio.sleep(0.02)
        self.log({"kind": "http-close"})

    # ---- multipart --------------------------------------------------------
    def key_exchange_header(self):
        kx = self.s.get("key_exchange")
        if not kx:
            return "", None
        quoted = self.s.get("quoted", True)
        items = " ".join(('%s="%s"' if quoted else "%s=%s") % (k, v) for k, v in kx.items())
        return "Key-Exchange: %s\r\n" % items, aes_key_iv(kx, self.s.get("password", ""))

    def part_bytes(self, part, boundary, keys):
        body = body_of(part)
        lines = ["--" + boundary]
        if "session" in part:
            lines.append("X-Session-Id: %d" % part["session"])
        lines.append("Content-Type: %s" % part.get("type", "video/mp2t"))
        if part.get("encrypt"):
            body = aes_encrypt(body, *keys) if part.get("good", True) else pattern(len(body) | 1)
            lines.append("X-If-Encrypt: 1")
        for name, key in (("X-Data-Window-Size", "window"), ("X-Data-Received", "received"),
                          ("X-Data-Sequence", "seq")):
            if key in part:
                lines.append("%s: %d" % (name, part[key]))
        for extra in part.get("headers", []):
            lines.append(extra)
        lines.append("Content-Length: %s" % part.get("length", len(body)))
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body + b"\r\n"

    async def sink_client(self, reader, head):
        """Counts what the client sends until its end tag, or the body its
        request head announced, and closes."""
        length = -1
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length" and value.strip().isdigit():
                length = int(value.strip())
        count = 0
        tail = b""
        while length < 0 or count < length:
            more = await reader.read(1 << 20)
            if not more:
                break
            count += len(more)
            if length < 0:
                if b"--client--" in tail + more[:16] or b"--client--" in more:
                    break
                tail = more[-16:]
        self.log({"kind": "client-sink", "bytes": count})

    async def multipart(self, reader, writer, request_head=b""):
        boundary = self.s.get("boundary", "devbnd")
        kx_line, keys = self.key_exchange_header()
        head = ("HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=%s\r\n%s\r\n"
                % (boundary, kx_line)).encode("latin-1")
        steps = self.unit_steps(self.s.get("units", []), boundary, keys)
        sent = sum(len(part) for _, parts in steps for part in parts)
        # The client's parts are read while the stream goes out: a client that
        # stops before it took the whole stream still has its stop heard.
        client = None
        awaited = self.s.get("await_command") if self.s.get("read_client") else None
        heard = asyncio.Event()
        if self.s.get("sink"):
            client = asyncio.ensure_future(self.sink_client(reader, request_head))
        elif self.s.get("read_client"):
            answer = None
            if "answers" in self.s:
                answered = {}
                answer = lambda name, seq, session: self.answer_client(writer, boundary, keys, answered, name, seq,
                                                                       session)
            client = asyncio.ensure_future(self.read_client_parts(reader, keys, awaited, heard, answer))
        try:
            if awaited:
                # As a device does: the stream follows the command that asks for it.
                writer.write(head)
                await writer.drain()
                try:
                    await asyncio.wait_for(heard.wait(), 60)
                except asyncio.TimeoutError:
                    self.log({"kind": "command-not-heard", "command": awaited})
            elif steps and steps[0][0] == (0, 0):
                steps[0][1].insert(0, head)
            else:
                steps.insert(0, ((0, 0), [head]))
            sending = asyncio.ensure_future(self.send_steps(writer, steps))
            ended_by_client = False
            if client is not None:
                # A device ends the stream the client has ended: what is not
                # sent by the client's end tag (a paced live stream) is not.
                await asyncio.wait({sending, client}, return_when=asyncio.FIRST_COMPLETED)
                if not sending.done():
                    ended_by_client = True
                    sending.cancel()
                    try:
                        await sending
                    except asyncio.CancelledError:
                        pass
            if ended_by_client:
                self.log({"kind": "multipart", "sent": None, "ended_by_client": True})
            else:
                await sending
                self.log({"kind": "multipart", "sent": sent})
        except ConnectionError:
            self.log({"kind": "multipart", "sent": None})
        if client is not None:
            await client

    def stream_parts(self, stream, boundary, keys):
        """A "stream" unit's file as its parts, each one part's bytes."""
        spec = dict(stream)
        spec.pop("pace_seconds", None)
        spec.pop("lead_seconds", None)
        with open(spec.pop("file"), "rb") as f:
            data = f.read()
        step = max(1, spec.pop("part_bytes", 18800))
        return [self.part_bytes(dict(spec, data=data[at:at + step]), boundary, keys)
                for at in range(0, len(data), step)]

    def unit_steps(self, units, boundary, keys):
        """The units as ((seconds, lead), [bytes]) steps in order: units
        written at once gather into a step of no seconds; a stream with
        "pace_seconds" is a step of its own whose parts are spread over
        those seconds, the first "lead_seconds" of them at once."""
        steps = []
        for unit in units:
            if unit.get("close"):
                steps.append((CLOSE, []))
                break
            stream = unit.get("stream", {})
            pace = stream.get("pace_seconds", 0)
            if pace > 0:
                steps.append(((pace, stream.get("lead_seconds", 0)), self.stream_parts(stream, boundary, keys)))
            elif steps and steps[-1][0] == (0, 0):
                steps[-1][1].append(self.unit_bytes(unit, boundary, keys))
            else:
                steps.append(((0, 0), [self.unit_bytes(unit, boundary, keys)]))
        return steps

    async def send_steps(self, writer, steps):
        loop = asyncio.get_running_loop()
        for step, parts in steps:
            if step == CLOSE:
                await writer.drain()
                self.log({"kind": "multipart-close"})
                writer.close()
                return
            pace, lead = step
            if pace <= 0:
                await self.send(writer, b"".join(parts))
                continue
            begun = loop.time() - lead
            for i, part in enumerate(parts):
                due = begun + pace * i / len(parts)
                if due > loop.time():
                    await asyncio.sleep(due - loop.time())
                writer.write(part)
                await writer.drain()

    def unit_bytes(self, unit, boundary, keys):
        if "part" in unit:
            return self.part_bytes(unit["part"], boundary, keys)
        if "stream" in unit:
            return b"".join(self.stream_parts(unit["stream"], boundary, keys))
        if "frame" in unit:
            f = unit["frame"]
            if "fill" in f:
                payload = f["fill"].encode("latin-1") * f.get("size", 0)
            else:
                payload = pattern(f.get("size", 0), f.get("seed", 0))
            return b"$" + bytes([f.get("channel", 0)]) + len(payload).to_bytes(2, "big") + payload
        if "reply" in unit:
            r = unit["reply"]
            body = r.get("body", "").encode("latin-1")
            text = "RTSP/1.0 %d OK\r\n" % r.get("status", 200)
            for h in r.get("headers", []):
                text += h + "\r\n"
            if body:
                text += "Content-Length: %d\r\n" % len(body)
            return (text + "\r\n").encode("latin-1") + body
        if "raw" in unit:
            return unit["raw"].encode("latin-1")
        if unit.get("end"):
            return ("--%s--\r\n" % boundary).encode("latin-1")
        return b""

    async def read_client_parts(self, reader, keys, awaited=None, heard=None, answer=None):
        """Logs each of the client's parts once it is whole (its
        Content-Length bytes, or the next boundary line, have come), so that a test need not wait for the end
        of a connection the client keeps open between its sessions; the
        parts still open are logged at the end tag or the end of the
        connection, then {"kind": "client-parts-end"}. With `answer`, each
        command part is handed to it (name, seq, session) and answered while
        reading goes on."""
        answering = []
        data = b""
        start = 0  # where the parts not yet logged begin
        logged = 0
        while True:
            more = await reader.read(65536)
            data += more
            ended = not more or b"--client--" in data[max(0, start - 16):]
            if ended:
                last = len(data)
                segment = data[start:]
            else:
                last = self.whole_client_parts(data, start)
                if last <= start:
                    continue
                segment = data[start:last] + b"\r\n--client--\r\n"
            for part in self.client_parts(segment):
                logged += 1
                if self.log_client_part(part, keys, awaited, answer, answering) and heard is not None:
                    heard.set()
            start = last
            if ended:
                break
        for task in answering:
            task.cancel()
        self.log({"kind": "client-parts-end", "parts": logged})

    async def answer_client(self, writer, boundary, keys, answered, name, seq, session):
        """The scenario's answer to one of the client's commands, then its
        units; nothing for a command it does not answer."""
        answer = self.answer_for(name, answered)
        if answer is None:
            return
        body = json.dumps({"type": "response", "seq": seq, "params": answer.get("params", {})})
        reply = {"type": "application/json", "session": answer.get("session", session), "body": body}
        writer.write(self.part_bytes(reply, boundary, keys))
        await writer.drain()
        units = answer.get("then", [])
        await self.send_steps(writer, self.unit_steps(units, boundary, keys))
        self.log({"kind": "client-answered", "command": name, "seq": seq, "units": len(units)})

    @staticmethod
    def whole_client_parts(data, at):
        """Where the client's whole parts from `at` on end: a part is whole
        once its Content-Length bytes have come, or, without one, once the
        next boundary line has."""
        end = at
        while True:
            start = data.find(b"--client", at)
            if start < 0 or data.startswith(b"--client--", start):
                return end
            head_end = data.find(b"\r\n\r\n", start)
            if head_end < 0:
                return end
            length = None
            for line in data[start:head_end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    try:
                        length = int(value.strip())
                    except ValueError:
                        length = None
            body = head_end + 4
            if length is None or length < 0:
                following = data.find(b"\r\n--client", body)
                if following < 0:
                    return end
                end = at = following
                continue
            if len(data) < body + length:
                return end
            end = at = body + length

    @staticmethod
    def client_parts(data):
        message = email.message_from_bytes(
            b"Content-Type: multipart/mixed; boundary=client\r\n\r\n" + data)
        payload = message.get_payload()
        return payload if isinstance(payload, list) else []

    def log_client_part(self, part, keys, awaited=None, answer=None, answering=None):
        """Logs one part; true when it is the command `awaited` names. A
        command part goes to `answer` (its task kept in `answering`)."""
        body = part.get_payload(decode=True) or b""
        record = {"kind": "client-part", "type": part["Content-Type"],
                  "session": part["X-Session-Id"], "length": part["Content-Length"],
                  "encrypted": part["X-If-Encrypt"] == "1"}
        if record["encrypted"] and keys:
            body = aes_decrypt(body, *keys)
        if (part["Content-Type"] or "").startswith("application/json") and not record["encrypted"]:
            record["text"] = body.decode("utf-8", "replace")
        record["plain_md5"] = hashlib.md5(body).hexdigest()
        record["plain_size"] = len(body)
        self.log(record)
        folder = self.s.get("save_dir")
        if folder and not (part["Content-Type"] or "").startswith("application/json"):
            append_file(folder, "session-%s.bin" % (part["X-Session-Id"] or "none"), body)
        if (not awaited and not answer) or "text" not in record:
            return False
        if answer:
            name, seq = self.command_name(body)
            if name:
                try:
                    session = int(part["X-Session-Id"] or 1)
                except ValueError:
                    session = 1
                answering.append(asyncio.ensure_future(answer(name, seq, session)))
        if not awaited:
            return False
        try:
            params = json.loads(record["text"]).get("params")
        except (ValueError, AttributeError):
            return False
        return isinstance(params, dict) and awaited in params

    # ---- multitrans -------------------------------------------------------
    def check_auth(self, value, method, uri):
        user = self.s.get("user", "admin")
        password = self.s.get("password", "")
        if self.s.get("auth") == "basic":
            return value == "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        if not value.startswith("Digest "):
            return False
        p = {}
        for item in value[7:].split(","):
            k, _, v = item.strip().partition("=")
            p[k] = v.strip('"')
        ha1 = hashlib.md5(("%s:%s:%s" % (user, REALM, password)).encode()).hexdigest()
        ha2 = hashlib.md5(("%s:%s" % (method, p.get("uri", uri))).encode()).hexdigest()
        if p.get("qop"):
            want = hashlib.md5(("%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce"), p.get("nc"), p.get("cnonce"),
                                                       p["qop"], ha2)).encode()).hexdigest()
        else:
            want = hashlib.md5(("%s:%s:%s" % (ha1, p.get("nonce"), ha2)).encode()).hexdigest()
        return p.get("nonce") == "n0nce" and p.get("response") == want

    def command_name(self, body):
        """The command a request body carries ("preview", "stop", ...), with its seq."""
        try:
            text = json.loads(body.decode("utf-8"))
        except ValueError:
            return None, None
        if not isinstance(text, dict) or text.get("type") != "request":
            return None, None
        params = text.get("params") or {}
        names = [k for k in params if k != "method"]
        return (names[0] if names else None), text.get("seq")

    def answer_for(self, name, answered):
        """The scenario's answer to the command, taken in order (the last
        repeats); `answered` counts this connection's answers."""
        answers = self.s.get("answers", {}).get(name)
        if isinstance(answers, list):
            if not answers:
                return None
            count = answered.get(name, 0)
            answered[name] = count + 1
            return answers[min(count, len(answers) - 1)]
        return answers

    def message_bytes(self, status, headers, body):
        text = "RTSP/1.0 %d %s\r\n" % (status, "OK" if status == 200 else "Refused")
        for h in headers:
            text += h + "\r\n"
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        return (text + "\r\n").encode("latin-1") + body

    async def play_units(self, writer, units, write_lock):
        """Writes the units in order; a cue unit waits for its file first."""
        for unit in units:
            if "cue" in unit:
                for _ in range(3000):
                    if os.path.exists(unit["cue"]):
                        break
                    await asyncio.sleep(0.02)
                continue
            if unit.get("close"):
                self.log({"kind": "multitrans-close"})
                writer.close()
                return
            if "notice" in unit:
                body = json.dumps({"type": "notification", "params": unit["notice"]}).encode()
                data = self.message_bytes(200, ["X-Session-Id: %d" % unit.get("session", 1)], body)
            elif "rtp_file" in unit:
                data = rtp_frames_of_file(unit["rtp_file"])
                self.log({"kind": "rtp-file", "sent": len(data), "md5": hashlib.md5(data).hexdigest()})
            elif "rtp_av" in unit:
                await self.send_rtp_av(writer, unit["rtp_av"], write_lock)
                continue
            else:
                data = self.unit_bytes(unit, "", None)
            async with write_lock:
                await self.send(writer, data)

    async def send_rtp_av(self, writer, spec, write_lock):
        """Each packet goes once its time, less the lead, has come; what is
        due goes in one write."""
        packets = rtp_av_packets(spec)
        loop = asyncio.get_running_loop()
        begun = loop.time() - spec.get("lead_seconds", 0.5)
        at = 0
        while at < len(packets):
            late = loop.time() - begun
            if packets[at][0] > late:
                await asyncio.sleep(packets[at][0] - late)
                continue
            end = at
            while end < len(packets) and packets[end][0] <= late:
                end += 1
            async with write_lock:
                writer.write(b"".join(packet for _, packet in packets[at:end]))
                await writer.drain()
            at = end
        self.log({"kind": "rtp-av", "packets": len(packets), "sent": sum(len(p) for _, p in packets),
                  "seconds": packets[-1][0] if packets else 0})

    async def next_head(self, reader, frames):
        """The next request head; the client's '$' frames before it are
        counted (and saved) on the way."""
        while True:
            first = await reader.readexactly(1)
            if first != b"$":
                return first + await reader.readuntil(b"\r\n\r\n")
            rest = await reader.readexactly(3)
            payload = await reader.readexactly(int.from_bytes(rest[1:3], "big"))
            frames[str(rest[0])] = frames.get(str(rest[0]), 0) + 1
            folder = self.s.get("save_dir")
            if folder:
                append_file(folder, "channel-%d.bin" % rest[0], rtp_payload(payload))

    async def multitrans(self, reader, writer, first_head):
        # Per connection: several clients may share the road.
        frames = {}
        try:
            await self.multitrans_requests(reader, writer, first_head, frames)
        finally:
            if frames:
                self.log({"kind": "client-frames", "channels": frames})

    async def multitrans_requests(self, reader, writer, first_head, frames):
        answered_commands = {}
        write_lock = asyncio.Lock()
        tasks = []
        head = first_head
        answered = 0
        handshakes = 0
        while head is not None:
            lines = head.decode("latin-1").split("\r\n")
            method, uri = (lines[0].split(" ") + ["", ""])[:2]
            headers = {}
            for line in lines[1:]:
                if ": " in line:
                    k, _, v = line.partition(": ")
                    headers[k] = v
            body = b""
            if int(headers.get("Content-Length", "0") or 0) > 0:
                body = await reader.readexactly(int(headers["Content-Length"]))
            cseq = headers.get("CSeq", "")
            record = {"kind": "multitrans", "method": method, "uri": uri, "cseq": cseq, "headers": headers,
                      "body": body.decode("latin-1")}
            reply = None
            then = []
            if method == "TEARDOWN":
                reply = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n\r\n" % cseq
            elif "X-Handshake" in headers:
                auth = self.s.get("auth", "none")
                handshakes += 1
                silent_from = self.s.get("silent_handshakes_from")
                if silent_from is not None and handshakes > silent_from:
                    record["unanswered"] = True
                elif auth == "none":
                    reply = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n\r\n" % cseq
                elif "Authorization" in headers and not (self.s.get("second_401") and answered == 0):
                    ok = self.check_auth(headers["Authorization"], method, uri)
                    record["auth_ok"] = ok
                    reply = "RTSP/1.0 %s\r\nCSeq: %s\r\n\r\n" % ("200 OK" if ok else "401 Unauthorized", cseq)
                else:
                    if "Authorization" in headers:
                        answered += 1
                    challenge = ('Digest realm="%s", nonce="n0nce"' % REALM if auth == "digest"
                                 else 'Basic realm="%s"' % REALM)
                    reply = ("RTSP/1.0 401 Unauthorized\r\nCSeq: %s\r\nWWW-Authenticate: %s\r\n\r\n"
                             % (cseq, challenge))
            elif body and "answers" in self.s:
                name, seq = self.command_name(body)
                record["command"] = name
                answer = self.answer_for(name, answered_commands) if name else None
                if answer is not None and answer.get("drop"):
                    self.log(record)
                    self.log({"kind": "multitrans-close"})
                    writer.close()
                    return
                if answer is not None and not answer.get("silent"):
                    text = json.dumps({"type": "response", "seq": seq, "params": answer.get("params", {})})
                    reply = self.message_bytes(answer.get("status", 200),
                                               ["CSeq: %s" % cseq, "X-Session-Id: %d" % answer.get("session", 1)],
                                               text.encode()).decode("latin-1")
                    then = answer.get("then", [])
            if method == "TEARDOWN" and frames:
                self.log({"kind": "client-frames", "channels": dict(frames)})
                frames.clear()
            self.log(record)
            if reply:
                out = reply.encode("latin-1")
                if (reply.startswith("RTSP/1.0 200") and method != "TEARDOWN" and "answers" not in self.s
                        and not self.s.get("units_sent")):
                    self.s["units_sent"] = True
                    for unit in self.s.get("units", []):
                        out += self.unit_bytes(unit, "", None)
                async with write_lock:
                    await self.send(writer, out)
                if then:
                    tasks.append(asyncio.ensure_future(self.play_units(writer, then, write_lock)))
            try:
                head = await self.next_head(reader, frames)
            except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
                head = None
        for t in tasks:
            t.cancel()
