#!/usr/bin/python3
"""Self-check of the relay simulator: a small TLS client of its own sends
stream requests, a talk request and a WebSocket upgrade, and checks the
answers, the streamed bytes and the request log."""

import base64
import hashlib
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore.peer_process import PeerProcess, run_main  # noqa: E402

PATH = "/relayservice?deviceid=D1&type=video&resolution=VGA"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class RelaySimTest(unittest.TestCase):
    def start(self, scenario, stream=True):
        self.dir = tempfile.mkdtemp()
        self.cert = os.path.join(self.dir, "cert.pem")
        self.key = os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True)
        self.stream = bytes((i * 7) & 0xFF for i in range(200000))
        with open(os.path.join(self.dir, "stream.bin"), "wb") as f:
            f.write(self.stream)
        if stream:
            scenario = dict(scenario, stream=os.path.join(self.dir, "stream.bin"))
        path = os.path.join(self.dir, "s.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.peer = PeerProcess("relay/sim_relay.py", ["--port", "0", "--cert", self.cert, "--key", self.key,
                                                       "--scenario", path], self.dir, "relay")
        self.port = self.peer.wait_ready()["https"]

    def tearDown(self):
        if hasattr(self, "peer"):
            self.peer.stop()

    def connect(self):
        context = ssl.create_default_context(cafile=self.cert)
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        return context.wrap_socket(raw, server_hostname="localhost")

    def exchange(self, head, body=b""):
        sock = self.connect()
        sock.sendall(head.encode() + body)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        fields = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
        return sock, int(lines[0].split(" ")[1]), fields, rest

    def read_to_end(self, sock, rest):
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return rest
            rest += chunk

    def test_answers_in_order_then_the_stream(self):
        self.start({"answers": [{"status": 204}, {"status": 301, "headers": {"X-Domain": "{self}",
                                                                            "X-Redirect-Cookie": "c=1"}},
                                {"status": 200}], "close_after_stream": True})
        request = "GET %s HTTP/1.1\r\nHost: localhost\r\nX-Token: t\r\n\r\n" % PATH
        _, status, _, _ = self.exchange(request)
        self.assertEqual(status, 204)
        _, status, fields, _ = self.exchange(request)
        self.assertEqual(status, 301)
        self.assertEqual(fields["X-Domain"], "localhost:%d" % self.port)
        self.assertEqual(fields["X-Redirect-Cookie"], "c=1")
        sock, status, fields, rest = self.exchange(request)
        self.assertEqual(status, 200)
        self.assertTrue(fields["X-Client-Id"])
        self.assertEqual(self.read_to_end(sock, rest), self.stream)
        requests = [e for e in self.peer.wait_log(9) if e["event"] == "request"]
        self.assertEqual([r["status"] for r in requests], [204, 301, 200])
        self.assertEqual(requests[0]["headers"]["X-Token"], "t")
        self.assertEqual(requests[0]["query"]["deviceid"], ["D1"])
        self.assertEqual(len({e["conn"] for e in self.peer.log()}), 3)

    def test_talk_body_and_audio_are_logged(self):
        self.start({"answers": [{"status": 200}]}, stream=False)
        preamble = b"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n"
        sock, status, _, _ = self.exchange(
            "POST %s HTTP/1.1\r\nHost: localhost\r\nContent-Type: audio/basic\r\n\r\n" % PATH, preamble)
        self.assertEqual(status, 200)
        sock.sendall(b"\x55" * 3000)
        sock.close()
        # connection, request, at least one talk entry, closed (the last).
        entries = self.peer.wait_log(4)
        request = [e for e in entries if e["event"] == "request"][0]
        self.assertEqual(request["body_length"], 56)
        self.assertEqual(entries[-1]["event"], "closed")
        talks = [e for e in entries if e["event"] == "talk"]
        self.assertEqual(talks[-1]["bytes"], 3000)
        self.assertEqual(talks[-1]["md5"], hashlib.md5(b"\x55" * 3000).hexdigest())

    def test_websocket_upgrade(self):
        self.start({"answers": [{"status": 101}], "close_after_stream": True})
        key = base64.b64encode(os.urandom(16)).decode()
        upgrade = ("GET %s HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: %s\r\n\r\n")
        sock, status, fields, rest = self.exchange(upgrade % (PATH, key, "rtsp-rtp"))
        self.assertEqual(status, 101)
        self.assertEqual(fields["Sec-WebSocket-Accept"],
                         base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode())
        data = self.read_to_end(sock, rest)
        payload = b""
        while data:
            n = data[1] & 0x7F
            at = 2
            if n == 126:
                n, at = int.from_bytes(data[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(data[2:10], "big"), 10
            self.assertEqual(data[0], 0x82)
            payload += data[at:at + n]
            data = data[at + n:]
        self.assertEqual(payload, self.stream)
        _, status, _, _ = self.exchange(upgrade % (PATH, key, "other"))
        self.assertEqual(status, 400)

    def test_device_push_is_joined_to_its_client(self):
        self.start({"join": True, "push_wait_ms": 2000}, stream=False)
        push, status, _, _ = self.exchange("POST %s HTTP/1.1\r\nX-Relay-Push: S+1\r\n\r\n" % PATH)
        self.assertEqual(status, 200)
        # A client of another session is not joined; the push waits on.
        _, status, _, _ = self.exchange(
            "GET %s HTTP/1.1\r\nHost: localhost\r\nX-Client-SessionID: S+2\r\n\r\n" % PATH)
        self.assertEqual(status, 404)
        sock, status, _, rest = self.exchange(
            "POST %s HTTP/1.1\r\nHost: localhost\r\nContent-Type: audio/basic\r\n"
            "X-Client-SessionID: S+1\r\n\r\n" % PATH,
            b"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n")
        self.assertEqual(status, 200)
        push.sendall(self.stream)
        got = rest
        while len(got) < len(self.stream):
            chunk = sock.recv(65536)
            self.assertTrue(chunk)
            got += chunk
        self.assertEqual(got, self.stream)
        # The client's talk goes down to the device.
        sock.sendall(b"\x33" * 1000)
        heard = b""
        while len(heard) < 1000:
            heard += push.recv(65536)
        self.assertEqual(heard, b"\x33" * 1000)
        sock.close()
        self.assertEqual(push.recv(65536), b"")
        push.close()
        # Nobody pushes for this one: 504 after the wait.
        _, status, _, _ = self.exchange("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % PATH)
        self.assertEqual(status, 504)


if __name__ == "__main__":
    run_main()
