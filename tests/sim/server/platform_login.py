"""Sign-in to the business cloud or a management server, the account calls
and the device-information sync, answered from the scenario's
"business"."platform" section (absent: this module answers nothing):

    {"mode": "cloud" | "v1" | "v2" | "v2-encrypted",
     "login_versions": [1, 2],        version 1: "account"/"app/login" of the module spec
     "private_key": "key.pem",        v2-encrypted: the platform's RSA key (PKCS#8 PEM)
     "key_form": "pem" | "base64",    how getEncryptKeyForLogin gives the public key
     "key_without_id": false,         the key reply leaves out "loginKeyId"
     "refuse_login": null,            a code the login is refused with (-80100, -80125)
     "client_limit": 5,               "clientLimit" of a refusal
     "biz_token": "sim-biz-token",    "result" of getBizToken
     "auth_type": "sim-auth",         the AUTH-TYPE header of an encrypted login
     "current_user": {...},           "result" of getCurrentUser
     "own_password_code": 0,          the code setOwnPassword answers with (-20601:
                                      wrong old password), encrypted in that mode
     "percent_ramp": [0, 25, 50, 75, 100]}   successive status percentages

Every body is checked for exactly the members the mode's client sends; a
body with other members or kinds is refused with the bad-request code and
the entry's "refused" says why. An encrypted login's body is the Base64 of
RSA-OAEP (SHA-1) blocks under the platform's public key with the key id in
"LoginKeyID"; its reply is the Base64 of PKCS#1 type-1 blocks made with the
private key, AUTH-KEY is the public key's Base64 percent-encoded ("+" as
%2B). setOwnPassword is encrypted the same way in that mode. Logout ends the
cookie it came with.
"""

import base64
import itertools
import json
import os
import urllib.parse

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from server.cloud_common import Refusal, parse_json

LOGIN_V1 = "/korrin/account/v1/app/login"
LOGIN_V2 = "/korrin/account/v2/app/login"
MODULE_SPEC = "/korrin/protocol/v1/getModuleSpec"
LOGIN_KEY = "/korrin/account/v1/getEncryptKeyForLogin"
# Asked before a cookie exists.
OPEN_PATHS = (LOGIN_V1, LOGIN_V2, MODULE_SPEC, LOGIN_KEY)

FULL = ("appType", "password", "terminalUUID", "username")
SHORT = ("password", "username")

# path -> members and their kinds (all of them required, no others)
CALLS = {
    "/korrin/account/v1/getBizToken": {"serviceId": str},
    "/korrin/account/v1/getResetPasswordVeriCode": {"accountType": int, "cloudUserName": str},
    "/korrin/account/v1/resetBusinessAccountPassword":
        {"accountType": int, "password": str, "username": str, "veriCode": str},
    "/korrin/account/v1/logout": None,
    "/korrin/account/v1/getCurrentUser": "current_user",
    "/korrin/account/v1/setOwnPassword": {"newPassword": str, "oldPassword": str},
    "/korrin/deviceManager/v1/syncDevInfo": {"projectId": str},
    "/korrin/deviceManager/v2/syncDevInfo": {"projectId": str},
    "/korrin/deviceManager/v1/getSyncDevStatus": None,
    "/korrin/deviceManager/v1/syncDevInfoStatus": None,
    "/korrin/deviceManager/v2/syncDevInfoStatus": {"projectId": str},
}

OAEP = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


class RawBody(bytes):
    """A reply body sent as it is (not a JSON object)."""


def kind_ok(value, kind):
    # bool is an int to Python; the platform tells them apart.
    return isinstance(value, kind) and not isinstance(value, bool)


class PlatformLogin:
    def __init__(self, business_conf, jar, codes):
        business_conf = business_conf or {}
        self.conf = business_conf.get("platform")
        self.jar = jar
        self.codes = codes
        self.key = None
        self.key_ids = itertools.count(1)
        self.issued_key_ids = set()
        self.ramps = {}
        if self.conf and self.conf.get("private_key"):
            with open(self.conf["private_key"], "rb") as f:
                self.key = serialization.load_pem_private_key(f.read(), password=None)

    @property
    def mode(self):
        return self.conf.get("mode", "cloud")

    def handles(self, path):
        return bool(self.conf) and (path in OPEN_PATHS or path in CALLS)

    def open_path(self, path):
        return bool(self.conf) and path in OPEN_PATHS

    # -- RSA -------------------------------------------------------------
    def public_base64(self):
        der = self.key.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)
        return base64.b64encode(der).decode("ascii")

    def public_pem(self):
        return self.key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")

    def block_size(self):
        return self.key.key_size // 8

    def decrypt(self, body, entry):
        try:
            data = base64.b64decode(body, validate=True)
        except ValueError:
            entry["refused"] = "not Base64"
            raise Refusal(self.codes["bad_request"], "encrypted body is not Base64")
        k = self.block_size()
        if not data or len(data) % k:
            entry["refused"] = "block size"
            raise Refusal(self.codes["bad_request"], "not whole blocks")
        try:
            plain = b"".join(self.key.decrypt(data[i:i + k], OAEP) for i in range(0, len(data), k))
        except ValueError:
            entry["refused"] = "OAEP"
            raise Refusal(self.codes["bad_request"], "blocks do not decrypt")
        entry["blocks"] = len(data) // k
        return plain

    def sign_blocks(self, data):
        """PKCS#1 type-1 blocks made with the private key, as Base64."""
        numbers = self.key.private_numbers()
        n, d = numbers.public_numbers.n, numbers.d
        k = self.block_size()
        room = k - 11
        out = b""
        for i in range(0, max(len(data), 1), room):
            chunk = data[i:i + room]
            block = b"\x00\x01" + b"\xff" * (k - 3 - len(chunk)) + b"\x00" + chunk
            out += pow(int.from_bytes(block, "big"), d, n).to_bytes(k, "big")
        return base64.b64encode(out).decode("ascii")

    def encrypted_reply(self, obj):
        return RawBody(self.sign_blocks(json.dumps(obj, separators=(",", ":")).encode("utf-8"))
                       .encode("ascii"))

    # -- requests --------------------------------------------------------
    async def handle(self, path, body, entry):
        headers = entry.get("headers", {})
        if path in (LOGIN_V1, LOGIN_V2):
            return self.login(path, body, headers, entry)
        if path == MODULE_SPEC:
            return self.module_spec(), {}
        if path == LOGIN_KEY:
            return self.login_key(body, entry), {}
        return self.call(path, body, headers, entry)

    def module_spec(self):
        mode = self.mode
        if mode in ("v2", "v2-encrypted"):
            result = {"version": 2, "account": {"app/login": {"encrypted": 1 if mode == "v2-encrypted" else 0}}}
        else:
            result = {"version": 1, "account": {"app/login": self.conf.get("login_versions", [1, 2])},
                      "protocol": {"getUtilityBrowserPage": [1]}}
        return {"error_code": 0, "result": result}

    def login_key(self, body, entry):
        if body:
            entry["refused"] = "body"
            raise Refusal(self.codes["bad_request"], "takes no body")
        if self.key is None:
            raise Refusal(self.codes["bad_request"], "no key in this mode")
        key_id = "sim-key-%d" % next(self.key_ids)
        self.issued_key_ids.add(key_id)
        text = self.public_pem() if self.conf.get("key_form", "pem") == "pem" else self.public_base64()
        result = {"loginAuthKey": text}
        if not self.conf.get("key_without_id"):
            result["loginKeyId"] = key_id
        return {"error_code": 0, "result": result}

    def expected_members(self, path):
        mode = self.mode
        versions = self.conf.get("login_versions", [1, 2])
        if mode == "v1" and 2 not in versions:
            return SHORT if path == LOGIN_V1 else None
        return FULL if path == LOGIN_V2 else None

    def login(self, path, body, headers, entry):
        encrypted = self.mode == "v2-encrypted"
        entry["login"] = {"encrypted": encrypted}
        if encrypted:
            key_id = headers.get("LoginKeyID")
            if key_id not in self.issued_key_ids:
                entry["refused"] = "LoginKeyID"
                raise Refusal(self.codes["bad_request"], "unknown LoginKeyID")
            body = self.decrypt(body, entry)
        request = parse_json(body)
        expected = self.expected_members(path)
        if expected is None:
            entry["refused"] = "path"
            raise Refusal(self.codes["bad_request"], "this mode does not log in here")
        members = tuple(sorted(request)) if isinstance(request, dict) else ()
        allowed = set(expected) | ({"enterpriseCode"} if self.mode == "cloud" else set())
        if not isinstance(request, dict) or not set(expected) <= set(members) or not set(members) <= allowed \
                or not all(isinstance(v, str) for v in request.values()):
            entry["refused"] = "members %s" % ",".join(members)
            raise Refusal(self.codes["bad_request"], "login members")
        entry["login"].update({"username": request["username"], "members": list(members)})
        refuse = self.conf.get("refuse_login")
        if refuse is not None:
            reply = {"error_code": refuse, "msg": "login refused"}
            if refuse == -80125:
                reply["clientLimit"] = self.conf.get("client_limit", 5)
            entry["login"]["accepted"] = False
            return (self.encrypted_reply(reply) if encrypted else reply), {}
        entry["login"]["accepted"] = True
        cookie = self.jar.issue(request["username"])
        headers_out = {"Set-Cookie": cookie + "; Path=/; HttpOnly"}
        if not encrypted:
            return {"error_code": 0}, headers_out
        headers_out["AUTH-KEY"] = urllib.parse.quote(self.public_base64(), safe="")
        headers_out["AUTH-TYPE"] = self.conf.get("auth_type", "sim-auth")
        return self.encrypted_reply({"error_code": 0}), headers_out

    def call(self, path, body, headers, entry):
        needs = CALLS[path]
        encrypted = path.endswith("/setOwnPassword") and self.mode == "v2-encrypted"
        if encrypted:
            body = self.decrypt(body, entry)
        request = parse_json(body)
        if needs is None:
            if body:
                entry["refused"] = "body"
                raise Refusal(self.codes["bad_request"], "takes no body")
        elif needs == "current_user":
            if body != b"null" and not (isinstance(request, dict) and set(request) == {"enterpriseId"}
                                        and isinstance(request["enterpriseId"], str)):
                entry["refused"] = "enterpriseId"
                raise Refusal(self.codes["bad_request"], "needs enterpriseId or null")
        elif not isinstance(request, dict) or set(request) != set(needs) \
                or not all(kind_ok(request[k], t) for k, t in needs.items()):
            entry["refused"] = "members"
            raise Refusal(self.codes["bad_request"], "members")
        if path.endswith("/logout"):
            state, cookie = self.jar.check(headers.get("Cookie"))
            if cookie:
                self.jar.uses.pop(cookie, None)
                self.jar.expired.add(cookie)
            return {"error_code": 0}, {}
        if path.endswith("/getBizToken"):
            return {"error_code": 0, "result": self.conf.get("biz_token", "sim-biz-token")}, {}
        if path.endswith("/getCurrentUser"):
            result = self.conf.get("current_user",
                                   {"previewAllowTime": 30, "authorityUpdateTime": "1700000000123"})
            return {"error_code": 0, "result": result}, {}
        if "Status" in path:
            ramp = self.conf.get("percent_ramp", [0, 25, 50, 75, 100])
            step = self.ramps.get(path, 0)
            self.ramps[path] = step + 1
            return {"error_code": 0, "result": {"percent": ramp[min(step, len(ramp) - 1)]}}, {}
        code = self.conf.get("own_password_code", 0) if path.endswith("/setOwnPassword") else 0
        if encrypted:
            # As a JSON string of the blocks, the way the platform sends it.
            text = self.sign_blocks(json.dumps({"error_code": code}, separators=(",", ":")).encode("utf-8"))
            return RawBody(('"%s"' % text).encode("ascii")), {}
        return {"error_code": code}, {}
