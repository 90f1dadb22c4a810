"""The consumer cloud's check of "X-Authorization".

The client signs five lines joined by "\\n" (no "\\n" after the last):
the request target with its query and without its first "/", the
"X-ExtraInfo" text, the Base64 MD5 of the body, the timestamp and the nonce,
with HMAC-SHA1 under the shared secret as 40 lower-case hex digits, and sends

    Timestamp=<s>,Nonce=<n>,AccessKey=<id>,Signature=<hex>

The cloud recomputes the signature from what actually arrived.
"""

import base64
import hashlib
import hmac
import time

FIELDS = ("Timestamp", "Nonce", "AccessKey", "Signature")


def parse_authorization(value):
    fields = {}
    for part in value.split(","):
        key, sep, val = part.partition("=")
        if not sep:
            return None
        fields[key.strip()] = val.strip()
    return fields if all(k in fields for k in FIELDS) else None


def content_digest(body):
    return base64.b64encode(hashlib.md5(body).digest()).decode("ascii")


def canonical_text(target, extra_info, body, timestamp, nonce):
    first = target[1:] if target.startswith("/") else target
    return "\n".join([first, extra_info, content_digest(body), timestamp, nonce])


def signature(secret, text):
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).hexdigest()


class SignatureCheck:
    def __init__(self, access_key_id, secret, max_skew_s=None):
        self.access_key_id = access_key_id
        self.secret = secret
        self.max_skew_s = max_skew_s

    def verify(self, target, headers, body):
        """(ok, details): details say what was checked, for the request log."""
        value = headers.get("X-Authorization")
        if value is None:
            return False, {"ok": False, "reason": "missing"}
        fields = parse_authorization(value)
        if fields is None:
            return False, {"ok": False, "reason": "malformed", "value": value}
        extra = headers.get("X-ExtraInfo", "")
        text = canonical_text(target, extra, body, fields["Timestamp"], fields["Nonce"])
        expected = signature(self.secret, text)
        details = {"timestamp": fields["Timestamp"], "nonce": fields["Nonce"],
                   "access_key": fields["AccessKey"], "signature": fields["Signature"],
                   "expected": expected, "canonical": text,
                   "extra_info_present": "X-ExtraInfo" in headers}
        reason = None
        if fields["AccessKey"] != self.access_key_id:
            reason = "access_key"
        elif not hmac.compare_digest(fields["Signature"], expected):
            reason = "signature"
        elif self.max_skew_s is not None:
            try:
                skew = abs(time.time() - int(fields["Timestamp"]))
            except ValueError:
                skew = None
            if skew is None or skew > self.max_skew_s:
                reason = "timestamp"
        details["ok"] = reason is None
        if reason:
            details["reason"] = reason
        return reason is None, details
