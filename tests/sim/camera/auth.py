"""Who may talk to the device over HTTP, and how a client logs in.

A request names its login token in the path ("/stok=<token>/ds"); a request
to "/" carries none. The device accepts a fixed set of tokens from its
scenario and the tokens its own logins hand out. A request with a token it
does not know (or no longer knows) is refused with the not-logged-in code; a
request without one is refused only when the scenario requires a token.

Login requests ({"method": "do", "login": {...}}) are never refused by the
token check; they are the exchange itself:

1. Probe: a login object without "password" ({} or {"username": "admin"}).
   The device answers that it wants credentials and what it offers:
       {"error_code": -40401, "data": {"encrypt_type": ["1", "2", "3"],
        "key": <RSA public key>, "nonce": <nonce>, "md5_encrypt_type": 1}}
   "key" only when the device has a key, "md5_encrypt_type" only when the
   MD5 form is offered. Text values of login replies are percent-encoded
   (the client percent-decodes the whole reply before reading the JSON).
2. Credentials: {"method": "do", "login": {"username", "encrypt_type",
   "md5_encrypt_type", "password"}}, every value a JSON string, the password
   value percent-encoded. The device checks the form the body names:
       "no_password"                 the account has no password
       md5_encrypt_type "1", or
       encrypt_type "3"              MD5 hex of password ":" nonce
       encrypt_type "2"              Base64 of RSA PKCS#1 v1.5 of
                                     scrambled password ":" nonce
       encrypt_type "1"              the scrambled password
   A nonce counts only once and only when this device issued it.
   Success: {"error_code": 0, "stok": <token>, "user_group": <group>}.
   Failure: the wrong-password code with a fresh offering and the attempts
   so far ("time", "max_time"). After "lock_after" failures in a row every
   login is answered {"error_code": -40401, "data": {"code": -40404,
   "sec_left": <seconds left>, "time", "max_time"}} until the lock runs out.

The scenario's "auth" (command-line switches override its members):

    {"tokens": ["sim-token"], "require_token": false,
     "accounts": {"admin": {"password": "admin", "group": "root"}},
     "groups": {"admin": "root"},    user groups (also in "accounts")
     "default_user": "admin",        whom a login without a user name means
     "encrypt_types": ["1", "2", "3"], "md5_encrypt_type": 0,
     "rsa_key": "<PEM private key file>", "key_form": "base64" | "pem",
     "key_text": null,               sent as "key" instead of the public key
     "nonce": null,                  a fixed nonce (else a random one each time)
     "login_token": null,            a fixed token to hand out (else random)
     "token_requests": null,         a handed-out token serves this many requests
     "lock_after": 5, "lock_seconds": 1800, "locked_for": 0,
     "refuse_after_login": false,    requests with a handed-out token are
                                     still refused
     "scrambler": {...}}             see login_forms.py

Codes (the scenario's "codes"): "not_logged_in" -40401, "credentials_needed"
-40401, "wrong_password" -40401, "login_locked" -40404 (in "data"),
"refused_after_login" -40409, "bad_request" -40101.

The account password is never logged: the login's log entry says which form
was checked and whether it matched.
"""

import collections
import hashlib
import math
import secrets
import time

from camera.login_forms import (LoginKey, LoginSetupError, PasswordScrambler,
                                decode_base64, load_scrambler_file,
                                percent_encode_json_text, strict_percent_decode)

DEFAULT_TOKEN = "sim-token"
NOT_LOGGED_IN = -40401

LOGIN_CODES = {
    "not_logged_in": NOT_LOGGED_IN,
    "credentials_needed": -40401,
    "wrong_password": -40401,
    "login_locked": -40404,
    "refused_after_login": -40409,
    "bad_request": -40101,
}

DEFAULT_ACCOUNTS = {"admin": {"password": "admin", "group": "root"}}

# Bounds on what a long run can pile up.
MAX_SESSIONS = 4096
MAX_NONCES = 256

NO_PASSWORD = b"no_password"


def _accounts(conf):
    out = {}
    for name, value in (conf or {}).items():
        if isinstance(value, dict):
            out[str(name)] = {"password": str(value.get("password", "")),
                              "group": str(value.get("group", "root"))}
        else:
            out[str(name)] = {"password": "" if value is None else str(value), "group": "root"}
    return out


def _optional_int(value):
    return None if value is None else int(value)


class DeviceAuth:
    def __init__(self, conf=None, extra_tokens=(), require_token=None, codes=None, overrides=None):
        conf = dict(conf or {})
        conf.update(overrides or {})
        self.tokens = set(conf.get("tokens", [DEFAULT_TOKEN])) | set(extra_tokens)
        self.require_token = bool(conf.get("require_token", False)) if require_token is None \
            else require_token
        self.codes = dict(LOGIN_CODES)
        if "not_logged_in_code" in conf:
            self.codes["not_logged_in"] = int(conf["not_logged_in_code"])
        for key, value in (codes or {}).items():
            if key in LOGIN_CODES:
                self.codes[key] = int(value)
        for key, value in (overrides or {}).get("codes", {}).items():
            self.codes[key] = int(value)
        self.refusal_code = self.codes["not_logged_in"]

        self.accounts = _accounts(conf["accounts"] if "accounts" in conf else DEFAULT_ACCOUNTS)
        for name, group in conf.get("groups", {}).items():
            if name not in self.accounts:
                raise LoginSetupError("a group for %r, which is no account" % name)
            self.accounts[name]["group"] = str(group)
        self.default_user = str(conf.get("default_user", "admin"))
        self.encrypt_types = [str(t) for t in conf.get("encrypt_types", ["1", "2", "3"])]
        self.md5_encrypt_type = int(conf.get("md5_encrypt_type", 0))
        self.key = LoginKey(conf["rsa_key"]) if conf.get("rsa_key") else None
        self.key_form = conf.get("key_form", "base64")
        if self.key_form not in ("base64", "pem"):
            raise LoginSetupError("key_form is \"base64\" or \"pem\", not %r" % self.key_form)
        self.key_text = conf.get("key_text")
        self.fixed_nonce = conf.get("nonce")
        self.login_token = conf.get("login_token")
        self.token_requests = _optional_int(conf.get("token_requests"))
        self.lock_after = int(conf.get("lock_after", 5))
        self.lock_seconds = int(conf.get("lock_seconds", 1800))
        self.refuse_after_login = bool(conf.get("refuse_after_login", False))
        scrambler = conf.get("scrambler")
        if isinstance(scrambler, str):
            scrambler = load_scrambler_file(scrambler)
        self.scrambler = PasswordScrambler.from_settings(scrambler)

        # Login state: what the device has handed out and how often it was
        # refused. Everything runs on the simulator's one event loop.
        self.sessions = collections.OrderedDict()  # token -> requests left (None: no limit)
        self.nonces = collections.deque(maxlen=MAX_NONCES)
        self.failures = 0
        self.locked_until = None
        locked_for = int(conf.get("locked_for", 0))
        if locked_for > 0:
            self.failures = self.lock_after
            self.locked_until = time.monotonic() + locked_for

    def adopt(self, other):
        """Takes over the login state of the device this one replaces (a
        scenario switched while the simulator runs)."""
        self.sessions = other.sessions
        self.nonces = collections.deque(other.nonces, maxlen=MAX_NONCES)
        self.failures = other.failures
        self.locked_until = other.locked_until

    @staticmethod
    def is_login(request):
        return isinstance(request, dict) and request.get("method") == "do" and "login" in request

    # -- the token check -------------------------------------------------

    def admit(self, token):
        """(code, state) for a request with this token (None: no token):
        code 0 lets it go on. The state names what the device made of the
        token: "none", "fixed", "login", "unknown", "expired",
        "refused_after_login"."""
        if token is None:
            return (self.refusal_code if self.require_token else 0), "none"
        if token in self.tokens:
            return 0, "fixed"
        if token not in self.sessions:
            return self.refusal_code, "unknown"
        if self.refuse_after_login:
            return self.codes["refused_after_login"], "refused_after_login"
        left = self.sessions[token]
        if left is not None:
            if left <= 0:
                del self.sessions[token]
                return self.refusal_code, "expired"
            self.sessions[token] = left - 1
        return 0, "login"

    # -- the login exchange ----------------------------------------------

    def login(self, request):
        """The reply to a login request, and what happened for the log."""
        body = request.get("login")
        if not isinstance(body, dict):
            return {"error_code": self.codes["bad_request"]}, {"step": "unreadable"}
        user = body.get("username")
        info = {"step": "credentials" if "password" in body else "probe",
                "user": user if isinstance(user, str) else None}
        sec_left = self._seconds_locked()
        if sec_left:
            info.update({"outcome": "locked", "sec_left": sec_left, "failures": self.failures})
            return self._locked_reply(sec_left), info
        if info["step"] == "probe":
            info["outcome"] = "credentials_needed"
            info["offered"] = self._offer_summary()
            return {"error_code": self.codes["credentials_needed"], "data": self._offering()}, info

        name = user if isinstance(user, str) and user else self.default_user
        account = self.accounts.get(name) if isinstance(user, (str, type(None))) else None
        check = self._check_credentials(body, account)
        info.update(check)
        if check["matched"]:
            self.failures = 0
            token = self._hand_out_token()
            info["outcome"] = "token"
            return {"error_code": 0, "stok": percent_encode_json_text(token),
                    "user_group": account["group"]}, info
        self.failures += 1
        info["failures"] = self.failures
        if self.lock_after > 0 and self.failures >= self.lock_after:
            self.locked_until = time.monotonic() + self.lock_seconds
            info["outcome"] = "locked"
            info["sec_left"] = self.lock_seconds
            return self._locked_reply(self.lock_seconds), info
        info["outcome"] = "wrong_password" if account is not None else "unknown_user"
        data = self._offering()
        data.update({"time": self.failures, "max_time": self.lock_after})
        return {"error_code": self.codes["wrong_password"], "data": data}, info

    def _seconds_locked(self):
        if self.locked_until is None:
            return 0
        left = self.locked_until - time.monotonic()
        if left <= 0:
            self.locked_until = None
            self.failures = 0
            return 0
        return max(1, math.ceil(left))

    def _locked_reply(self, sec_left):
        return {"error_code": self.codes["credentials_needed"],
                "data": {"code": self.codes["login_locked"], "sec_left": sec_left,
                         "time": self.failures, "max_time": self.lock_after}}

    def _key_text(self):
        if self.key_text is not None:
            return str(self.key_text)
        return self.key.text(self.key_form) if self.key else None

    def _offering(self):
        nonce = self.fixed_nonce if self.fixed_nonce is not None else secrets.token_hex(16)
        self.nonces.append(str(nonce))
        data = {}
        if self.encrypt_types:
            data["encrypt_type"] = list(self.encrypt_types)
        key = self._key_text()
        if key is not None:
            data["key"] = percent_encode_json_text(key)
        data["nonce"] = percent_encode_json_text(str(nonce))
        if self.md5_encrypt_type:
            data["md5_encrypt_type"] = self.md5_encrypt_type
        return data

    def _offer_summary(self):
        return {"encrypt_type": list(self.encrypt_types), "key": self._key_text() is not None,
                "md5_encrypt_type": self.md5_encrypt_type}

    def _hand_out_token(self):
        token = str(self.login_token) if self.login_token is not None else secrets.token_hex(16)
        self.sessions.pop(token, None)
        self.sessions[token] = self.token_requests
        while len(self.sessions) > MAX_SESSIONS:
            self.sessions.popitem(last=False)
        return token

    def _check_credentials(self, body, account):
        """Which form the body's password is in and whether it is right;
        never the password itself."""
        enc = body.get("encrypt_type")
        md5_flag = body.get("md5_encrypt_type")
        out = {"encrypt_type": enc, "md5_encrypt_type": md5_flag, "form": None,
               "offered": False, "matched": False, "reason": None}

        def fail(reason):
            out["reason"] = reason
            return out

        value = body.get("password")
        if not isinstance(value, str):
            return fail("password is not a JSON string")
        if not isinstance(enc, str):
            return fail("encrypt_type is not a JSON string")
        if md5_flag is not None and md5_flag not in ("", "1"):
            return fail("md5_encrypt_type is neither \"1\" nor empty")
        raw = strict_percent_decode(value)
        if raw is None:
            return fail("password value is not percent-encoded")

        if raw == NO_PASSWORD:
            out["form"] = "no_password"
            out["offered"] = True
        elif md5_flag == "1" or enc == "3":
            out["form"] = "md5"
            out["offered"] = (self.md5_encrypt_type > 0) if md5_flag == "1" else "3" in self.encrypt_types
        elif enc == "2":
            out["form"] = "rsa"
            out["offered"] = "2" in self.encrypt_types and self._key_text() is not None
        elif enc == "1":
            out["form"] = "scrambled"
            # Also what a client sends when the device offers nothing else.
            out["offered"] = "1" in self.encrypt_types or not self.encrypt_types
        else:
            return fail("unknown encrypt_type")

        if account is None:
            return fail("unknown user")
        password = account["password"].encode("utf-8")
        if out["form"] == "no_password" or not password:
            if out["form"] != "no_password":
                return fail("the account has no password: \"no_password\" expected")
            if password:
                return fail("the account has a password")
            out["matched"] = True
            return out
        if out["form"] == "md5":
            for nonce in self.nonces:
                digest = hashlib.md5(password + b":" + nonce.encode("utf-8")).hexdigest()
                if raw == digest.encode("ascii"):
                    return self._matched(out, nonce)
            return fail("no issued nonce gives this digest")
        if self.scrambler is None:
            return fail("no scrambler constants to check against")
        scrambled = self.scrambler.scramble(password)
        if out["form"] == "scrambled":
            if raw == scrambled:
                out["matched"] = True
                return out
            return fail("scrambled password does not match")
        if self.key is None:
            return fail("no RSA key to decrypt with")
        block = decode_base64(raw)
        if block is None:
            return fail("not Base64")
        plain = self.key.decrypt(block)
        if plain is None:
            return fail("not an RSA PKCS#1 v1.5 block under this key")
        prefix = scrambled + b":"
        if not plain.startswith(prefix):
            return fail("scrambled password does not match")
        nonce = plain[len(prefix):].decode("utf-8", "replace")
        if nonce in self.nonces:
            return self._matched(out, nonce)
        return fail("nonce not issued, or used already")

    def _matched(self, out, nonce):
        # A nonce serves one login.
        self.nonces.remove(nonce)
        out["matched"] = True
        return out
