"""The encrypted CoAP road: one confirmable POST per request, the device's
reply piggy-backed on the ACK (RFC 7252), every datagram AES-transformed as a
whole when a cipher is set.

Only what that exchange needs is spoken: a CON or NON POST gets 2.05 Content
with the request's token; another method gets 4.05; an empty CON (a ping) gets
RST; a retransmitted CON (same peer and message id) gets the stored ACK again
without being handled twice, and is ignored while its answer is still being
worked out.

Switches (scenario "coap" or the command line):
    drop_requests N    ignore the first N datagrams that arrive
    drop_replies N     work out the first N replies but do not send them
    duplicate_reply    send every reply twice
    wrong_token        answer with a token other than the request's
"""

import asyncio
import collections
import random

from camera.datagram_cipher import CipherError
from simcore.request_log import body_fields

CON, NON, ACK, RST = 0, 1, 2, 3
TYPE_NAMES = {CON: "CON", NON: "NON", ACK: "ACK", RST: "RST"}
POST = 0x02
CONTENT = 0x45            # 2.05
METHOD_NOT_ALLOWED = 0x85  # 4.05


class FormatError(Exception):
    pass


def code_text(code):
    return "%d.%02d" % (code >> 5, code & 0x1F)


class Message:
    def __init__(self, mtype, code, mid, token=b"", options=(), payload=b""):
        self.type = mtype
        self.code = code
        self.mid = mid
        self.token = token
        self.options = list(options)
        self.payload = payload


def _extended(nibble, data, i):
    if nibble < 13:
        return nibble, i
    if nibble == 13:
        if i >= len(data):
            raise FormatError("option cut short")
        return data[i] + 13, i + 1
    if nibble == 14:
        if i + 1 >= len(data):
            raise FormatError("option cut short")
        return int.from_bytes(data[i:i + 2], "big") + 269, i + 2
    raise FormatError("reserved option nibble 15")


def parse(data):
    if len(data) < 4:
        raise FormatError("shorter than a header")
    version, mtype, tkl = data[0] >> 6, (data[0] >> 4) & 3, data[0] & 0xF
    if version != 1 or tkl > 8 or len(data) < 4 + tkl:
        raise FormatError("bad header")
    msg = Message(mtype, data[1], int.from_bytes(data[2:4], "big"), bytes(data[4:4 + tkl]))
    i, number = 4 + tkl, 0
    while i < len(data):
        if data[i] == 0xFF:
            msg.payload = bytes(data[i + 1:])
            if not msg.payload:
                raise FormatError("payload marker without payload")
            break
        delta, length = data[i] >> 4, data[i] & 0xF
        delta, i = _extended(delta, data, i + 1)
        length, i = _extended(length, data, i)
        if i + length > len(data):
            raise FormatError("option value cut short")
        number += delta
        msg.options.append((number, bytes(data[i:i + length])))
        i += length
    return msg


def build(msg):
    out = bytearray([0x40 | (msg.type << 4) | len(msg.token), msg.code])
    out += msg.mid.to_bytes(2, "big") + msg.token
    number = 0
    for opt, value in sorted(msg.options):
        delta, number = opt - number, opt
        head = len(out)
        out.append(0)
        nibbles = []
        for n in (delta, len(value)):
            if n < 13:
                nibbles.append(n)
            elif n < 269:
                nibbles.append(13)
                out.append(n - 13)
            else:
                nibbles.append(14)
                out += (n - 269).to_bytes(2, "big")
        out[head] = (nibbles[0] << 4) | nibbles[1]
        out += value
    if msg.payload:
        out.append(0xFF)
        out += msg.payload
    return bytes(out)


class CoapRoad(asyncio.DatagramProtocol):
    """sim: an object with .device (camera.device.Device) and .log."""

    def __init__(self, sim, cipher=None, switches=None):
        self.sim = sim
        self.cipher = cipher
        self.configure(switches)
        # (peer, mid) -> the encoded reply, or None while it is worked out or
        # when it is never to be sent; the oldest are forgotten first.
        self.exchanges = collections.OrderedDict()
        self.transport = None
        self.next_mid = random.randrange(0x10000)

    def configure(self, switches):
        switches = switches or {}
        self.drop_requests = int(switches.get("drop_requests", 0))
        self.drop_replies = int(switches.get("drop_replies", 0))
        self.duplicate_reply = bool(switches.get("duplicate_reply", False))
        self.wrong_token = bool(switches.get("wrong_token", False))

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        asyncio.get_running_loop().create_task(self._handle(data, addr))

    def _record(self, addr, **fields):
        entry = {"road": "coap", "peer": "%s:%d" % addr[:2]}
        entry.update(fields)
        self.sim.log.write(entry)

    async def _handle(self, data, addr):
        if self.drop_requests > 0:
            self.drop_requests -= 1
            self._record(addr, action="dropped", size=len(data))
            return
        plain = data
        if self.cipher:
            try:
                plain = self.cipher.decrypt(data)
            except CipherError as e:
                self._record(addr, action="undecryptable", size=len(data), error=str(e))
                return
        try:
            msg = parse(plain)
        except FormatError as e:
            self._record(addr, action="unparsable", size=len(plain), error=str(e))
            return
        seen = {"type": TYPE_NAMES[msg.type], "code": code_text(msg.code), "mid": msg.mid,
                "token": msg.token.hex(), "options": [n for n, _ in msg.options]}
        seen.update(body_fields(msg.payload))
        if msg.type in (ACK, RST):
            self._record(addr, action="ignored", **seen)
            return
        if msg.type == CON and msg.code == 0:
            self._record(addr, action="ping", **seen)
            wire = self._encrypt(build(Message(RST, 0, msg.mid)), addr, seen)
            if wire is not None:
                self._send(wire, addr)
            return
        key = (addr, msg.mid)
        if msg.type == CON and key in self.exchanges:
            stored = self.exchanges[key]
            self._record(addr, action="retransmission", answered=stored is not None, **seen)
            if stored is not None:
                self._send(stored, addr)
            return
        if msg.type == CON:
            self._remember(key, None)

        info = {}
        if msg.code != POST:
            code, payload, fault, delay = METHOD_NOT_ALLOWED, b"", None, 0
        else:
            shaped, info = self.sim.device.answer(msg.payload, road="coap")
            code, payload, fault, delay = CONTENT, shaped.body, shaped.fault, shaped.delay_ms
            if fault == "truncate":
                payload = payload[: len(payload) // 2]
        token = bytes(b ^ 0xFF for b in msg.token) if self.wrong_token else msg.token
        if msg.type == CON:
            reply = Message(ACK, code, msg.mid, token, payload=payload)
        else:
            self.next_mid = (self.next_mid + 1) & 0xFFFF
            reply = Message(NON, code, self.next_mid, token, payload=payload)
        wire = self._encrypt(build(reply), addr, seen)
        if wire is None:
            self.exchanges.pop(key, None)
            return
        if delay > 0:
            await asyncio.sleep(delay / 1000.0)
        entry = dict(seen, action="answered", reply_code=code_text(code),
                     reply=payload.decode("utf-8", "replace"), rule=info.get("rule"))
        if fault == "drop":
            # The device never answers this exchange; its retransmissions are
            # ignored as well.
            entry["action"] = "unanswered"
            self._record(addr, **entry)
            return
        if msg.type == CON:
            self._remember(key, wire)
        if self.drop_replies > 0:
            self.drop_replies -= 1
            entry["reply_dropped"] = True
            self._record(addr, **entry)
            return
        self._record(addr, **entry)
        self._send(wire, addr)
        if self.duplicate_reply:
            self._send(wire, addr)

    def _encrypt(self, wire, addr, seen):
        if not self.cipher:
            return wire
        try:
            return self.cipher.encrypt(wire)
        except CipherError as e:
            self._record(addr, action="unencryptable_reply", error=str(e), **seen)
            return None

    def _remember(self, key, wire):
        self.exchanges[key] = wire
        self.exchanges.move_to_end(key)
        while len(self.exchanges) > 4096:
            self.exchanges.popitem(last=False)

    def _send(self, wire, addr):
        if self.transport is not None:
            self.transport.sendto(wire, addr)
