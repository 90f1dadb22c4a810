#!/usr/bin/python3
"""A management-server RTSP peer: RTSP/1.0 over TCP with RTP/RTCP
interleaved, the server's private RTP header extension (profile 1: 64-bit
UTC in microseconds; profile 0x0100: frame-mark and time elements), UTC
jumps, and the faults and replies gst-rtsp-server cannot give. Written from
the protocol, sharing no code with the client.

  sim_rtsp.py --port 0 --log req.jsonl --ready-file ready --scenario s.json

The scenario (JSON object, every member optional):
  auth            "none" | "basic" | "digest"          (none)
  user, password  credentials                           ("u", "p")
  qop             Digest qop to offer, e.g. "auth"      (none)
  algorithm       Digest algorithm, e.g. "MD5-sess"     (none)
  opaque          Digest opaque                         (none)
  challenge       methods that need credentials         (["DESCRIBE"])
  www_authenticate  the WWW-Authenticate value of a 401 instead of the
                  one "auth" gives, e.g. "Bearer realm=\"sim\""; null: a
                  401 without WWW-Authenticate
  nonce_length    hex digits of the Digest nonce        (16)
  status          {"METHOD": code} replies instead of 200, e.g. {"DESCRIBE": 404}
  status_body     body sent with such a reply           ("")
  split_status    send a failed reply's body in a later segment (false)
  garbage         bytes (latin-1 text) sent before every reply ("")
  raw_describe    a whole reply (latin-1) sent for DESCRIBE instead
  video           "h264" | "h265" | null                ("h264")
  audio           "aac" | "pcma" | null                 ("aac")
  sdp_extra       lines appended to the SDP             ("")
  no_control      media ("video", "audio") whose SDP has no control line;
                  a SETUP of a trackID the SDP does not offer gets 404 ([])
  frames          list of segments {"count": n, "utc_ms": t, "step_ms": 40}
                  (one segment of 50 frames from 1700000000000)
  gop             frames per I frame                    (25)
  frame_bytes     bytes of a P frame (I frames are 4 times that) (600)
  mtu             largest RTP payload before FU-A       (1400)
  ext             "profile1" | "elements" | null        ("profile1")
  realtime        pace frames at their step             (true)
  chunk           write the TCP stream in pieces of this many bytes (0: whole)
  faults          list of {"frame": i, "kind": k} with k one of
                  "loss" (drop the frame's last packet), "seq_jump" (skip 5
                  sequence numbers), "ts_jump" (+11 s of RTP time from here),
                  "ssrc" (new SSRC from here), "aac17" (one audio packet of
                  17 units), "stap_a" (an extra STAP-A packet), "padding"
                  (pad the frame's packets), "close" (close the connection)
  seq_start       first RTP sequence number             (1)
  close_at_end    close the connection after the last frame (false)

Log lines: {"seq", "time", "method", "uri", "cseq", "headers",
"auth": "none"|"ok"|"missing"|"bad", "status"}; RTCP from the client adds
{"rtcp": {"channel", "type", "length", "hex", "ssrc", "fraction_lost",
"cumulative_lost", "highest_seq"}}.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simcore.ready_file import write_ready_file  # noqa: E402
from simcore.request_log import RequestLog  # noqa: E402
from simcore.rtp_packets import nal_payloads, rtp_packet  # noqa: E402

MAX_REQUEST = 8192


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def parse_auth_params(value):
    params = {}
    rest = value.split(" ", 1)[1] if " " in value else ""
    for part in rest.split(","):
        k, _, v = part.strip().partition("=")
        params[k] = v.strip('"')
    return params


class Session:
    def __init__(self, sim, reader, writer):
        self.sim = sim
        self.sc = sim.scenario
        self.reader = reader
        self.writer = writer
        self.channels = {}
        self.stream_task = None
        digits = self.sc.get("nonce_length", 16)
        self.nonce = "%0*x" % (digits, random.getrandbits(4 * digits))
        self.send_lock = asyncio.Lock()

    async def send(self, data):
        async with self.send_lock:
            chunk = self.sc.get("chunk", 0)
            if chunk:
                for i in range(0, len(data), chunk):
                    self.writer.write(data[i:i + chunk])
                    await self.writer.drain()
            else:
                self.writer.write(data)
                await self.writer.drain()

    def check_auth(self, method, uri, headers):
        mode = self.sc.get("auth", "none")
        if mode == "none" or method not in self.sc.get("challenge", ["DESCRIBE"]):
            return "none"
        value = headers.get("authorization")
        if not value:
            return "missing"
        user, password = self.sc.get("user", "u"), self.sc.get("password", "p")
        if mode == "basic":
            want = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            return "ok" if value == "Basic " + want else "bad"
        if not value.startswith("Digest "):
            return "bad"
        p = parse_auth_params(value)
        if p.get("username") != user or p.get("nonce") != self.nonce or p.get("realm") != "sim":
            return "bad"
        ha1 = md5("%s:sim:%s" % (user, password))
        if self.sc.get("algorithm", "").lower() == "md5-sess":
            ha1 = hashlib.md5(bytes.fromhex(ha1) + (":%s:%s" % (self.nonce, p.get("cnonce", ""))).encode()).hexdigest()
        ha2 = md5("%s:%s" % (method, p.get("uri", "")))
        if self.sc.get("qop"):
            want = md5("%s:%s:%s:%s:%s:%s" % (ha1, self.nonce, p.get("nc", ""), p.get("cnonce", ""),
                                              p.get("qop", ""), ha2))
        else:
            want = md5("%s:%s:%s" % (ha1, self.nonce, ha2))
        return "ok" if p.get("response") == want else "bad"

    def challenge_header(self):
        if "www_authenticate" in self.sc:
            value = self.sc["www_authenticate"]
            return "" if value is None else "WWW-Authenticate: %s\r\n" % value
        if self.sc.get("auth") == "basic":
            return 'WWW-Authenticate: Basic realm="sim"\r\n'
        line = 'WWW-Authenticate: Digest realm="sim", nonce="%s"' % self.nonce
        if self.sc.get("qop"):
            line += ', qop="%s"' % self.sc["qop"]
        if self.sc.get("algorithm"):
            line += ", algorithm=%s" % self.sc["algorithm"]
        if self.sc.get("opaque"):
            line += ', opaque="%s"' % self.sc["opaque"]
        return line + "\r\n"

    def tracks(self):
        """{medium: track id} of the media the SDP offers, video first."""
        out = {}
        if self.sc.get("video", "h264"):
            out["video"] = 0
        if self.sc.get("audio", "aac") in ("aac", "pcma"):
            out["audio"] = len(out)
        return out

    def control(self, medium):
        if medium in self.sc.get("no_control", []):
            return []
        return ["a=control:trackID=%d" % self.tracks()[medium]]

    def sdp(self):
        lines = ["v=0", "o=- 0 0 IN IP4 127.0.0.1", "s=sim", "t=0 0", "a=range:npt=0-"]
        video = self.sc.get("video", "h264")
        if video:
            lines += ["m=video 0 RTP/AVP 96", "a=rtpmap:96 %s/90000" % video.upper()] + self.control("video")
        audio = self.sc.get("audio", "aac")
        if audio == "aac":
            lines += ["m=audio 0 RTP/AVP 97", "a=rtpmap:97 mpeg4-generic/16000/1",
                      "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;sizelength=13;"
                      "indexlength=3;indexdeltalength=3"] + self.control("audio")
        elif audio == "pcma":
            lines += ["m=audio 0 RTP/AVP 8"] + self.control("audio")
        text = "\r\n".join(lines) + "\r\n" + self.sc.get("sdp_extra", "")
        return text.encode("latin-1")

    async def reply(self, status, cseq, headers="", body=b""):
        reason = {200: "OK", 401: "Unauthorized", 404: "Not Found", 503: "Service Unavailable"}.get(status, "Error")
        head = "RTSP/1.0 %d %s\r\nCSeq: %s\r\n%s" % (status, reason, cseq, headers)
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        data = self.sc.get("garbage", "").encode("latin-1") + (head + "\r\n").encode("latin-1")
        if self.sc.get("split_status") and status != 200 and body:
            await self.send(data)
            await asyncio.sleep(0.2)
            await self.send(body)
        else:
            await self.send(data + body)

    async def run(self):
        buf = b""
        try:
            while True:
                # Interleaved RTCP from the client comes first, whole.
                while buf.startswith(b"$") and len(buf) >= 4 and len(buf) >= 4 + struct.unpack(">H", buf[2:4])[0]:
                    n = struct.unpack(">H", buf[2:4])[0]
                    self.log_rtcp(buf[1], buf[4:4 + n])
                    buf = buf[4 + n:]
                if buf.startswith(b"$") or b"\r\n\r\n" not in buf:
                    data = await self.reader.read(65536)
                    if not data:
                        return
                    buf += data
                    if len(buf) > MAX_REQUEST and b"\r\n\r\n" not in buf and not buf.startswith(b"$"):
                        return
                    continue
                head, _, buf = buf.partition(b"\r\n\r\n")
                await self.handle(head.decode("latin-1"))
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            if self.stream_task:
                self.stream_task.cancel()
            self.writer.close()

    def log_rtcp(self, channel, data):
        rec = {"channel": channel, "type": data[1] if len(data) > 1 else None, "length": len(data),
               "hex": data.hex()}
        if len(data) >= 32 and data[1] == 201:
            rec.update({"ssrc": struct.unpack(">I", data[8:12])[0], "fraction_lost": data[12],
                        "cumulative_lost": int.from_bytes(data[13:16], "big"),
                        "highest_seq": struct.unpack(">I", data[16:20])[0]})
        self.sim.log.write({"rtcp": rec})

    async def handle(self, head):
        lines = head.split("\r\n")
        method, uri = (lines[0].split(" ") + ["", ""])[:2]
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        cseq = headers.get("cseq", "")
        auth = self.check_auth(method, uri, headers)
        status = self.sc.get("status", {}).get(method, 200)
        if method == "SETUP" and status == 200 and "trackID=" in uri:
            offered = [t for m, t in self.tracks().items() if m not in self.sc.get("no_control", [])]
            if uri.rsplit("trackID=", 1)[-1] not in [str(t) for t in offered]:
                status = 404
        if auth in ("missing", "bad"):
            status = 401
        self.sim.log.write({"method": method, "uri": uri, "cseq": cseq, "headers": headers, "auth": auth,
                            "status": status})
        if status == 401:
            await self.reply(401, cseq, self.challenge_header(), self.sc.get("status_body", "").encode())
            return
        if status != 200:
            await self.reply(status, cseq, "", self.sc.get("status_body", "").encode())
            if method == "TEARDOWN":
                self.writer.close()
            return
        if method == "DESCRIBE":
            if "raw_describe" in self.sc:
                await self.send(self.sc["raw_describe"].encode("latin-1"))
                return
            await self.reply(200, cseq, "Content-Base: %s/\r\nContent-Type: application/sdp\r\n" % uri, self.sdp())
        elif method == "SETUP":
            transport = headers.get("transport", "")
            track = int(uri.rsplit("trackID=", 1)[-1]) if "trackID=" in uri else 0
            for part in transport.split(";"):
                if part.startswith("interleaved="):
                    self.channels[track] = int(part.split("=")[1].split("-")[0])
            await self.reply(200, cseq, "Session: SIM123;timeout=60\r\nTransport: %s\r\n" % transport)
        elif method == "PLAY":
            await self.reply(200, cseq, "Session: SIM123\r\nRange: npt=0.000-\r\n")
            if not self.stream_task:
                self.stream_task = asyncio.ensure_future(self.stream())
        elif method == "PAUSE":
            await self.reply(200, cseq, "Session: SIM123\r\n")
        elif method == "TEARDOWN":
            await self.reply(200, cseq, "Session: SIM123\r\n")
            if self.stream_task:
                self.stream_task.cancel()
                self.stream_task = None
        else:
            await self.reply(200, cseq, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n")

    def extension(self, utc_ms, frame_index):
        kind = self.sc.get("ext", "profile1")
        if kind == "profile1":
            return struct.pack(">HHQ", 1, 2, utc_ms * 1000)
        if kind == "elements":
            marks = 2 if frame_index in self.sc.get("decode_only", []) else 0
            return struct.pack(">HHBBBBBBBBI", 0x0100, 3, 3, 0, 0, marks, 4, 0, 0, 0, utc_ms // 1000)
        return b""

    def rtp(self, channel, pt, seq, ts, ssrc, payload, marker, ext, pad=0):
        return rtp_packet(channel, pt, seq, ts, ssrc, payload, marker, ext, pad)

    def nal_units(self, index, gop, size, h265):
        body = bytes((index * 7 + i) & 0xFF for i in range(size))
        if h265:
            if index % gop == 0:
                return [b"\x40\x01" + body[:20], b"\x42\x01" + body[:30], b"\x44\x01" + body[:8],
                        b"\x26\x01\x80" + body * 4]
            return [b"\x02\x01\x80" + body]
        if index % gop == 0:
            return [b"\x67\x42\x00\x1e" + body[:20], b"\x68\xce" + body[:4], b"\x65\x88" + body * 4]
        return [b"\x41\x9a" + body]

    async def stream(self):
        sc = self.sc
        # A medium that was not set up is not sent.
        tracks = self.tracks()
        video_ch = self.channels.get(tracks["video"]) if "video" in tracks else None
        audio_ch = self.channels.get(tracks["audio"]) if "audio" in tracks else None
        h265 = sc.get("video") == "h265"
        seq = sc.get("seq_start", 1)
        aseq = 1
        ssrc, assrc = 0x5151, 0xA0A0
        ts_offset = 0
        faults = {}
        for f in sc.get("faults", []):
            faults.setdefault(f["frame"], []).append(f["kind"])
        index = 0
        gop, size, mtu = sc.get("gop", 25), sc.get("frame_bytes", 600), sc.get("mtu", 1400)
        loop = asyncio.get_event_loop()
        start = loop.time()
        elapsed = 0.0
        for seg in sc.get("frames", [{"count": 50, "utc_ms": 1700000000000, "step_ms": 40}]):
            step = seg.get("step_ms", 40)
            for k in range(seg["count"]):
                kinds = faults.get(index, [])
                if "close" in kinds:
                    self.writer.close()
                    return
                if "ts_jump" in kinds:
                    ts_offset += 11 * 90000
                if "ssrc" in kinds:
                    ssrc += 1
                if "seq_jump" in kinds:
                    seq += 5
                utc = seg["utc_ms"] + k * step
                ts = 90000 * index * 40 // 1000 + ts_offset
                ext = self.extension(utc, index)
                pad = 4 if "padding" in kinds else 0
                packets = []
                if "stap_a" in kinds and not h265 and video_ch is not None:
                    stap = b"\x18" + struct.pack(">H", 3) + b"\x06\x05\x01"
                    packets.append(self.rtp(video_ch, 96, seq, ts, ssrc, stap, False, ext))
                    seq += 1
                nals = self.nal_units(index, gop, size, h265) if video_ch is not None else []
                for n_i, nal in enumerate(nals):
                    last_nal = n_i == len(nals) - 1
                    payloads = nal_payloads(nal, mtu, h265)
                    for p_i, payload in enumerate(payloads):
                        packets.append(self.rtp(video_ch, 96, seq, ts, ssrc, payload,
                                                last_nal and p_i == len(payloads) - 1, ext, pad))
                        seq += 1
                if "loss" in kinds and len(packets) > 1:
                    packets.pop()
                if audio_ch is not None and sc.get("audio", "aac") == "aac":
                    units = 17 if "aac17" in kinds else 2
                    au = bytes(range(40))
                    headers = b"".join(struct.pack(">H", len(au) << 3) for _ in range(units))
                    payload = struct.pack(">H", 16 * units) + headers + au * units
                    packets.append(self.rtp(audio_ch, 97, aseq, index * 640, assrc, payload, True, b""))
                    aseq += 1
                elif audio_ch is not None:
                    packets.append(self.rtp(audio_ch, 8, aseq, index * 320, assrc, b"\xd5" * 320, True, b""))
                    aseq += 1
                await self.send(b"".join(packets))
                index += 1
                elapsed += step / 1000.0
                if sc.get("realtime", True):
                    delay = start + elapsed - loop.time()
                    if delay > 0:
                        await asyncio.sleep(delay)
        if sc.get("close_at_end"):
            self.writer.close()


class Simulator:
    def __init__(self, scenario, log):
        self.scenario = scenario
        self.log = log

    async def serve(self, reader, writer):
        await Session(self, reader, writer).run()


async def main_async(args):
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    sim = Simulator(scenario, RequestLog(args.log))
    server = await asyncio.start_server(sim.serve, "127.0.0.1", args.port)
    port = server.sockets[0].getsockname()[1]
    write_ready_file(args.ready_file, {"rtsp": port})
    async with server:
        await server.serve_forever()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    ap.add_argument("--ready-file")
    ap.add_argument("--scenario")
    args = ap.parse_args()
    try:
        asyncio.run(main_async(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
