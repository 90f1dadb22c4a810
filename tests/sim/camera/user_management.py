"""The device's "user_management" module: the encryption offer and the
password check and change of its accounts, checked with the same accounts,
scrambler, key and nonces as the login exchange (auth.py).

    {"method": "do", "user_management": {"get_encrypt_info": "null"}}
        {"error_code": 0, "encrypt_type": [...], "key": <public key>,
         "nonce": <nonce>, "md5_encrypt_type": N}
        (text values percent-encoded, as in the login replies)

    {"method": "do", "user_management": {"check_user_info":
        {"username", "encrypt_type", ["md5_encrypt_type": "1",] "password"}}}
        password forms: md5_encrypt_type "1": MD5 hex of password ":" nonce;
        "2": Base64 RSA PKCS#1 v1.5 of scrambled password ":" nonce;
        "3": percent-encoded Base64 RSA of the plain password;
        "1": the scrambled password.

    {"method": "do", "user_management": {"change_user_info":
        {"username", "old_passwd", "passwd", "secname", "comment",
         "encrypt_type", ["ciphertext",] ["md5_encrypt_type",] ["nonce",]
         ["verification"]}}}
        a camera: md5 "1": Base64 RSA of the plain passwords; "2": RSA of
        scrambled old ":" nonce and of the scrambled new one; "1": the
        scrambled passwords. A recorder: "3": percent-encoded RSA of the plain
        passwords; anything else the scrambled ones. An empty old password
        is accepted only with "verification" (a reset by code), or by an
        account that has no password yet (its first one).

Refusals answer {"error_code": <wrong_password code>}. The log entry says
which form was checked, whether it matched and in which order the members
came; never a password.
"""

import base64
import collections
import hashlib
import json

from camera.login_forms import decode_base64, percent_encode_json_text, strict_percent_decode

MODULE = "user_management"


def _ordered(text):
    try:
        return json.loads(text, object_pairs_hook=collections.OrderedDict)
    except ValueError:
        return None


class UserManagement:
    def __init__(self, auth, recorder, conf=None):
        self.auth = auth
        self.recorder = recorder
        # The scrambled form cannot be undone: a changed password given
        # scrambled is found among these candidates.
        self.new_passwords = [str(p) for p in (conf or {}).get("new_passwords", [])]

    @staticmethod
    def handles(request):
        return isinstance(request, dict) and request.get("method") == "do" and MODULE in request

    def answer(self, request, body_text):
        commands = request.get(MODULE)
        ordered = _ordered(body_text) or {}
        inner = ordered.get(MODULE, {}) if isinstance(ordered, dict) else {}
        if not isinstance(commands, dict) or len(commands) != 1:
            return {"error_code": self.auth.codes["bad_request"]}, {"command": None}
        name, value = next(iter(commands.items()))
        order = list(inner.get(name, {}).keys()) if isinstance(inner.get(name), dict) else []
        info = {"command": name, "member_order": order}
        if name == "get_encrypt_info":
            info["value"] = value
            reply = {"error_code": 0}
            reply.update(self.auth._offering())
            return reply, info
        if name == "check_user_info" and isinstance(value, dict):
            info.update(self._check(value))
        elif name == "change_user_info" and isinstance(value, dict):
            info.update(self._change(value))
        else:
            return {"error_code": self.auth.codes["bad_request"]}, info
        code = 0 if info.get("matched") else self.auth.codes["wrong_password"]
        return {"error_code": code}, info

    # -- checks ------------------------------------------------------------

    def _account(self, value):
        user = value.get("username")
        return self.auth.accounts.get(user if isinstance(user, str) and user else self.auth.default_user)

    def _scrambled(self, password):
        return self.auth.scrambler.scramble(password) if self.auth.scrambler else None

    def _rsa(self, text):
        """The plain bytes of a Base64 RSA block under the device key."""
        if self.auth.key is None or not isinstance(text, str):
            return None
        block = decode_base64(text.encode("ascii", "replace"))
        return self.auth.key.decrypt(block) if block is not None else None

    def _take_nonce(self, nonce):
        if nonce in self.auth.nonces:
            self.auth.nonces.remove(nonce)
            return True
        return False

    def _check(self, value):
        out = {"encrypt_type": value.get("encrypt_type"), "md5_encrypt_type": value.get("md5_encrypt_type"),
               "form": None, "matched": False, "reason": None}
        account = self._account(value)
        password = value.get("password")
        if account is None:
            out["reason"] = "unknown user"
            return out
        if not isinstance(password, str) or not all(isinstance(v, str) for v in value.values()):
            out["reason"] = "a member is not a JSON string"
            return out
        plain = account["password"].encode("utf-8")
        enc = value.get("encrypt_type")
        if value.get("md5_encrypt_type") == "1":
            out["form"] = "md5"
            for nonce in list(self.auth.nonces):
                if hashlib.md5(plain + b":" + nonce.encode("utf-8")).hexdigest() == password:
                    out["matched"] = self._take_nonce(nonce)
                    return out
            out["reason"] = "no issued nonce gives this digest"
        elif enc == "2":
            out["form"] = "rsa_scrambled"
            got = self._rsa(password)
            prefix = (self._scrambled(plain) or b"") + b":"
            if got is not None and got.startswith(prefix):
                out["matched"] = self._take_nonce(got[len(prefix):].decode("utf-8", "replace"))
            out["reason"] = None if out["matched"] else "not the scrambled password and an issued nonce"
        elif enc == "3":
            out["form"] = "rsa_plain"
            raw = strict_percent_decode(password)
            got = self._rsa(raw.decode("ascii", "replace")) if raw is not None else None
            out["matched"] = got == plain
            out["reason"] = None if out["matched"] else "not the password, or not percent-encoded"
        elif enc == "1":
            out["form"] = "scrambled"
            out["matched"] = self._scrambled(plain) == password.encode("utf-8")
            out["reason"] = None if out["matched"] else "scrambled password does not match"
        else:
            out["reason"] = "unknown encrypt_type"
        return out

    def _decode_change(self, value, which, plain_old):
        """The plain password a change_user_info member stands for, or None;
        for a camera's form-2 old password, the nonce must be one issued."""
        text = value.get(which)
        if not isinstance(text, str):
            return None
        enc = value.get("encrypt_type")
        md5 = value.get("md5_encrypt_type") == "1"
        if self.recorder:
            if enc == "3":
                raw = strict_percent_decode(text)
                return self._rsa(raw.decode("ascii", "replace")) if raw is not None else None
            return ("scrambled", text.encode("utf-8"))
        if md5:
            return self._rsa(text)
        if enc == "2":
            got = self._rsa(text)
            if got is None:
                return None
            if which == "old_passwd":
                scrambled, _, nonce = got.partition(b":")
                if nonce.decode("utf-8", "replace") != value.get("nonce"):
                    return None
                return ("scrambled", scrambled)
            return ("scrambled", got)
        return ("scrambled", text.encode("utf-8"))

    def _change(self, value):
        out = {"encrypt_type": value.get("encrypt_type"), "md5_encrypt_type": value.get("md5_encrypt_type"),
               "recorder": self.recorder, "nonce_sent": "nonce" in value,
               "ciphertext_sent": "ciphertext" in value, "verification": value.get("verification"),
               "secname": value.get("secname"), "comment": value.get("comment"),
               "matched": False, "reason": None}
        account = self._account(value)
        if account is None:
            out["reason"] = "unknown user"
            return out
        current = account["password"].encode("utf-8")
        old = value.get("old_passwd")
        if old == "" and not current and value.get("verification") is None:
            # A device without a password yet takes its first one.
            out["old"] = "unset"
        elif old == "":
            if value.get("verification") is None:
                out["reason"] = "no old password and no verification"
                return out
            out["old"] = "reset"
        else:
            got = self._decode_change(value, "old_passwd", True)
            ok = got == ("scrambled", self._scrambled(current)) or got == current
            if ok and value.get("nonce") is not None and not self.recorder and value.get("encrypt_type") == "2":
                ok = self._take_nonce(value["nonce"])
            out["old"] = "matched" if ok else "wrong"
            if not ok:
                out["reason"] = "old password does not match"
                return out
        new = self._decode_change(value, "passwd", False)
        if isinstance(new, tuple):
            candidates = self.new_passwords
            found = [c for c in candidates if self._scrambled(c.encode("utf-8")) == new[1]]
            if not found:
                out["reason"] = "new password is not one of the scenario's candidates"
                return out
            new = found[0].encode("utf-8")
        if not isinstance(new, bytes) or not new:
            out["reason"] = "new password cannot be read"
            return out
        account["password"] = new.decode("utf-8")
        out["matched"] = True
        return out
