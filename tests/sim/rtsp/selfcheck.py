#!/usr/bin/python3
"""Self-check of the RTSP simulator: a small RTSP client of its own walks
DESCRIBE (with a Digest answer computed here), SETUP and PLAY, reads the
interleaved packets and their header extension, and checks the request log."""

import hashlib
import json
import os
import socket
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore.peer_process import PeerProcess, run_main  # noqa: E402


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        self.cseq = 0

    def request(self, method, uri, headers=""):
        self.sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, uri, self.cseq, headers)).encode())
        self.cseq += 1
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        fields = {}
        for line in lines[1:]:
            k, _, v = line.partition(": ")
            fields[k.lower()] = v
        n = int(fields.get("content-length", "0"))
        while len(self.buf) < n:
            self.buf += self.sock.recv(65536)
        body, self.buf = self.buf[:n], self.buf[n:]
        return int(lines[0].split(" ")[1]), fields, body

    def packet(self):
        while len(self.buf) < 4 or len(self.buf) < 4 + struct.unpack(">H", self.buf[2:4])[0]:
            self.buf += self.sock.recv(65536)
        n = struct.unpack(">H", self.buf[2:4])[0]
        pkt, self.buf = self.buf[:4 + n], self.buf[4 + n:]
        return pkt[1], pkt[4:]


class RtspSimTest(unittest.TestCase):
    def start(self, scenario):
        self.dir = tempfile.mkdtemp()
        path = os.path.join(self.dir, "s.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.peer = PeerProcess("rtsp/sim_rtsp.py", ["--port", "0", "--scenario", path], self.dir, "rtsp")
        self.addCleanup(self.peer.stop)
        return self.peer.wait_ready()["rtsp"]

    def test_digest_session_and_utc_extension(self):
        port = self.start({"auth": "digest", "realtime": False, "frames": [{"count": 3, "utc_ms": 1700000000000}]})
        c = Client(port)
        url = "rtsp://127.0.0.1:%d/live" % port
        status, fields, _ = c.request("DESCRIBE", url)
        self.assertEqual(status, 401)
        nonce = fields["www-authenticate"].split('nonce="')[1].split('"')[0]
        response = md5("%s:%s:%s" % (md5("u:sim:p"), nonce, md5("DESCRIBE:" + url)))
        auth = 'Authorization: Digest username="u", realm="sim", nonce="%s", uri="%s", response="%s"\r\n' % (
            nonce, url, response)
        status, fields, body = c.request("DESCRIBE", url, auth)
        self.assertEqual(status, 200)
        self.assertIn(b"a=control:trackID=0", body)
        self.assertEqual(c.request("SETUP", url + "/trackID=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")[0],
                         200)
        self.assertEqual(c.request("SETUP", url + "/trackID=1", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n")[0],
                         200)
        self.assertEqual(c.request("PLAY", url + "/", "Session: SIM123\r\n")[0], 200)
        channel, rtp = c.packet()
        self.assertEqual(channel, 0)
        self.assertEqual(rtp[0] & 0x10, 0x10)
        profile, words, us = struct.unpack(">HHQ", rtp[12:24])
        self.assertEqual((profile, words, us), (1, 2, 1700000000000 * 1000))
        log = [e for e in self.peer.wait_log(5) if "method" in e]
        self.assertEqual([e["auth"] for e in log[:2]], ["missing", "ok"])
        self.assertEqual([e["method"] for e in log], ["DESCRIBE", "DESCRIBE", "SETUP", "SETUP", "PLAY"])

    def test_challenge_forms_and_media_without_control(self):
        for scenario, want in (({"www_authenticate": None}, None),
                               ({"www_authenticate": "Bearer realm=\"sim\""}, 'Bearer realm="sim"')):
            port = self.start(dict(scenario, auth="digest"))
            status, fields, _ = Client(port).request("DESCRIBE", "rtsp://127.0.0.1:%d/live" % port)
            self.assertEqual(status, 401)
            self.assertEqual(fields.get("www-authenticate"), want)
        port = self.start({"auth": "digest", "nonce_length": 280})
        _, fields, _ = Client(port).request("DESCRIBE", "rtsp://127.0.0.1:%d/live" % port)
        self.assertEqual(len(fields["www-authenticate"].split('nonce="')[1].split('"')[0]), 280)
        port = self.start({"audio": "pcma", "no_control": ["video"]})
        c = Client(port)
        url = "rtsp://127.0.0.1:%d/live" % port
        _, _, body = c.request("DESCRIBE", url)
        self.assertNotIn(b"trackID=0", body)
        self.assertIn(b"a=control:trackID=1", body)
        self.assertEqual(c.request("SETUP", url + "/trackID=-1")[0], 404)
        self.assertEqual(c.request("SETUP", url + "/trackID=1", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")[0],
                         200)

if __name__ == "__main__":
    run_main()
