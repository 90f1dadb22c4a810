"""What of the device login is about bytes: the password
scrambler, percent-coding, and the RSA key whose public half the device hands
out.

Scrambler constants (the client's settings; the device must use the same):

    {"fixed_value": "...",        or "fixed_value_hex": "..."
     "table": "...",              or "table_hex": "..."
     "filler": 167,               a number, or text such as "0xa7"
     "combine": "xor" | "sum"}

Output position i is table[combine(p, f) % len(table)], where p is password
byte i and f is byte i of the fixed value; past the end of the shorter of the
two the filler stands in, and the output is as long as the longer one.
"""

import base64
import json
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")
HEX = frozenset(b"0123456789abcdefABCDEF")


class LoginSetupError(Exception):
    """A scrambler or key setting that cannot be used."""


def _byte_value(value, what):
    try:
        n = int(value, 0) if isinstance(value, str) else int(value)
    except (TypeError, ValueError):
        raise LoginSetupError("%s is not a number: %r" % (what, value))
    if not 0 <= n <= 255:
        raise LoginSetupError("%s is not a byte value: %d" % (what, n))
    return n


def _bytes_member(conf, name):
    """A member given as text (UTF-8; bytes already, from the command line)
    or as "<name>_hex"."""
    if conf.get(name + "_hex") is not None:
        try:
            return bytes.fromhex(conf[name + "_hex"])
        except (TypeError, ValueError):
            raise LoginSetupError("%s_hex is not hexadecimal" % name)
    value = conf.get(name)
    if value is None:
        return None
    return value if isinstance(value, bytes) else str(value).encode("utf-8")


class PasswordScrambler:
    def __init__(self, conf):
        self.fixed = _bytes_member(conf, "fixed_value")
        self.table = _bytes_member(conf, "table")
        if self.fixed is None or not self.table:
            raise LoginSetupError("the scrambler needs a fixed value and a non-empty table")
        self.filler = _byte_value(conf.get("filler", 0), "filler")
        self.combine = str(conf.get("combine", "xor")).lower()
        if self.combine not in ("xor", "sum"):
            raise LoginSetupError("combine is \"xor\" or \"sum\", not %r" % self.combine)

    @classmethod
    def from_settings(cls, conf):
        """None when no constants are given at all."""
        if not conf:
            return None
        return cls(conf)

    def scramble(self, password):
        length = max(len(password), len(self.fixed))
        out = bytearray()
        for i in range(length):
            p = password[i] if i < len(password) else self.filler
            f = self.fixed[i] if i < len(self.fixed) else self.filler
            index = p ^ f if self.combine == "xor" else p + f
            out.append(self.table[index % len(self.table)])
        return bytes(out)


def load_scrambler_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            conf = json.load(f)
    except (OSError, ValueError) as e:
        raise LoginSetupError("scrambler file %s: %s" % (path, e))
    if not isinstance(conf, dict):
        raise LoginSetupError("scrambler file %s does not hold an object" % path)
    return conf


def percent_encode(data):
    """Every byte but the unreserved ones as "%XX"."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    return "".join(chr(b) if b in UNRESERVED else "%%%02X" % b for b in data)


def percent_encode_json_text(value):
    """A text value for a reply that the client percent-decodes as a whole
    before reading it as JSON: the JSON-escaped content is encoded, so that
    the decoded body is still valid JSON (a PEM key's line breaks stay
    "\\n" escapes, and "+" in Base64 does not turn into a space)."""
    escaped = json.dumps(value, ensure_ascii=False)[1:-1]
    return percent_encode(escaped)


def strict_percent_decode(text):
    """The bytes of a value that may hold only unreserved characters and
    "%XX" sequences; None for anything else."""
    data = text.encode("utf-8")
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0x25:
            pair = data[i + 1:i + 3]
            if len(pair) != 2 or not all(c in HEX for c in pair):
                return None
            out.append(int(pair, 16))
            i += 3
        elif b in UNRESERVED:
            out.append(b)
            i += 1
        else:
            return None
    return bytes(out)


class LoginKey:
    """The device's RSA key pair, from a PEM private key file."""

    def __init__(self, path):
        try:
            with open(path, "rb") as f:
                pem = f.read()
            self.private = serialization.load_pem_private_key(pem, password=None)
        except (OSError, ValueError, TypeError) as e:
            raise LoginSetupError("RSA key %s: %s" % (path, e))
        if not isinstance(self.private, rsa.RSAPrivateKey):
            raise LoginSetupError("RSA key %s is not an RSA key" % path)
        self.bits = self.private.key_size
        public = self.private.public_key()
        self.pem = public.public_bytes(serialization.Encoding.PEM,
                                       serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")
        self.base64 = base64.b64encode(public.public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)).decode("ascii")

    def text(self, form):
        """The public key as the device sends it: "base64" (the bare body
        of the PEM text, on one line) or "pem"."""
        return self.pem if form == "pem" else self.base64

    def decrypt(self, data):
        """The plain bytes of a PKCS#1 v1.5 block, or None."""
        try:
            return self.private.decrypt(data, padding.PKCS1v15())
        except ValueError:
            return None


def decode_base64(data):
    try:
        return base64.b64decode(data, validate=True)
    except ValueError:
        return None


def command_line_bytes(text):
    """A command-line argument as the bytes it was given as."""
    return None if text is None else os.fsencode(text)
