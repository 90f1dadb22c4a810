#!/usr/bin/python3
"""An AES relay in front of a plain CoAP server (coap-server-notls): it
decrypts every datagram a client sends, passes the plain CoAP message on to
the server, and encrypts the server's answer back, each datagram as a whole
with one key and IV, as the devices do.

    relay.py --upstream-port P [--listen-port 0] --mode cbc --padding pkcs7 \\
             --key HEX --iv HEX [--reply-key HEX] [--drop-requests N|all] \\
             [--repeat-reply] [--wrong-token] [--separate] \\
             --log relay.jsonl --ready-file ready

Faults:
    --drop-requests N   the first N requests (all with "all") reach nobody
    --reply-key HEX     answers are encrypted with this key instead
    --repeat-reply      every answer is sent twice
    --wrong-token       answers carry a token other than the request's
    --separate          the answer comes as an empty ACK first and then as a
                        confirmable message of its own, which the client must
                        acknowledge

The ready file names the bound port ("coap=..."). The log holds one JSON
object per line: "event" request | dropped | undecryptable | answer | ack |
stray, with "mid", "type", "code", "token" (hex) and the plain bytes ("hex")
where they are known.
"""

import argparse
import json
import os
import random
import select
import socket
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from camera.datagram_cipher import CipherError, DatagramCipher, parse_key  # noqa: E402
from simcore.ready_file import write_ready_file  # noqa: E402

CON, NON, ACK, RST = 0, 1, 2, 3


def header(data):
    """(type, code, mid, token) of a CoAP datagram, or None."""
    if len(data) < 4 or data[0] >> 6 != 1:
        return None
    tkl = data[0] & 0x0F
    if tkl > 8 or len(data) < 4 + tkl:
        return None
    return (data[0] >> 4) & 3, data[1], int.from_bytes(data[2:4], "big"), bytes(data[4:4 + tkl])


def with_header(data, mtype=None, mid=None, token=None):
    """The datagram with its type, message id or token replaced."""
    old = header(data)
    mtype = old[0] if mtype is None else mtype
    mid = old[2] if mid is None else mid
    token = old[3] if token is None else token
    first = 0x40 | (mtype << 4) | len(token)
    return bytes([first, data[1]]) + mid.to_bytes(2, "big") + token + data[4 + len(old[3]):]


class Relay:
    def __init__(self, args):
        self.args = args
        self.cipher = DatagramCipher(args.mode, parse_key(args.key), parse_key(args.iv, "iv"), args.padding)
        reply_key = parse_key(args.reply_key) if args.reply_key else parse_key(args.key)
        self.reply_cipher = DatagramCipher(args.mode, reply_key, parse_key(args.iv, "iv"), args.padding)
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.bind(("127.0.0.1", args.listen_port))
        self.upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.upstream.connect(("127.0.0.1", args.upstream_port))
        self.dropped = 0
        self.peer = None
        # Separate answers waiting for the client's acknowledgement: mid -> datagram.
        self.pending = {}

    def log(self, event, data=None, **fields):
        record = {"event": event}
        if data is not None:
            h = header(data)
            if h:
                record.update(type=h[0], code="%d.%02d" % (h[1] >> 5, h[1] & 0x1F), mid=h[2], token=h[3].hex())
            record["hex"] = data.hex()
        record.update(fields)
        if self.log_file:
            self.log_file.write(json.dumps(record) + "\n")
            self.log_file.flush()

    def to_client(self, plain):
        try:
            wire = self.reply_cipher.encrypt(plain)
        except CipherError as e:
            self.log("unencryptable", plain, reason=str(e))
            return
        self.client.sendto(wire, self.peer)

    def from_client(self, wire, peer):
        self.peer = peer
        try:
            plain = self.cipher.decrypt(wire)
        except CipherError as e:
            self.log("undecryptable", None, bytes=len(wire), reason=str(e))
            return
        h = header(plain)
        if h and h[0] == ACK and h[1] == 0 and h[2] in self.pending:
            del self.pending[h[2]]
            self.log("ack", plain)
            return
        drop = self.args.drop_requests
        if drop == "all" or self.dropped < int(drop):
            self.dropped += 1
            self.log("dropped", plain)
            return
        self.log("request", plain)
        self.upstream.send(plain)

    def from_server(self, plain):
        h = header(plain)
        if not h:
            self.log("stray", plain)
            return
        if self.args.wrong_token:
            plain = with_header(plain, token=bytes(b ^ 0xFF for b in h[3]))
        self.log("answer", plain)
        replies = [plain]
        if self.args.separate and h[0] == ACK and h[1] != 0:
            empty = bytes([0x40 | (ACK << 4), 0]) + h[2].to_bytes(2, "big")
            mid = random.randrange(0x10000)
            separate = with_header(plain, mtype=CON, mid=mid)
            self.pending[mid] = separate
            replies = [empty, separate]
        if self.args.repeat_reply:
            replies = replies + replies
        for r in replies:
            self.to_client(r)

    def run(self):
        write_ready_file(self.args.ready_file, {"coap": self.client.getsockname()[1]})
        while True:
            ready, _, _ = select.select([self.client, self.upstream], [], [])
            for s in ready:
                if s is self.client:
                    wire, peer = self.client.recvfrom(65536)
                    self.from_client(wire, peer)
                else:
                    try:
                        self.from_server(self.upstream.recv(65536))
                    except ConnectionRefusedError:
                        self.log("stray", None, reason="server unreachable")


def main(argv):
    p = argparse.ArgumentParser(description="AES relay in front of a CoAP server")
    p.add_argument("--listen-port", type=int, default=0)
    p.add_argument("--upstream-port", type=int, required=True)
    p.add_argument("--mode", default="cbc")
    p.add_argument("--padding", default="pkcs7")
    p.add_argument("--key", required=True)
    p.add_argument("--iv", default="00" * 16)
    p.add_argument("--reply-key")
    p.add_argument("--drop-requests", default="0")
    p.add_argument("--repeat-reply", action="store_true")
    p.add_argument("--wrong-token", action="store_true")
    p.add_argument("--separate", action="store_true")
    p.add_argument("--log")
    p.add_argument("--ready-file")
    args = p.parse_args(argv)
    try:
        Relay(args).run()
    except (CipherError, OSError) as e:
        print("relay: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
