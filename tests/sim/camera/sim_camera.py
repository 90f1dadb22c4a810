#!/usr/bin/python3
"""Simulated camera (or recorder) for tests: the JSON configuration protocol
over plain HTTP and over encrypted CoAP.

    sim_camera.py --port 0 --coap-port 0 --log requests.jsonl \\
                  --scenario scenarios/default.json --ready-file ready \\
                  [--recorder] [--token T] [--require-token] \\
                  [--aes-mode cbc --aes-key K --aes-iv IV --aes-padding pkcs7] \\
                  [--coap-drop N] [--coap-drop-replies N] [--coap-duplicate-reply] \\
                  [--coap-wrong-token] [--fault KIND] [--delay-ms N] \\
                  [--account USER=PASSWORD] [--group USER=GROUP] \\
                  [--encrypt-types 1,2,3] [--md5-encrypt-type N] \\
                  [--rsa-key PEM] [--key-form base64|pem] [--key-text T] \\
                  [--scrambler FILE | --scramble-fixed T --scramble-table T \\
                   --scramble-filler N --scramble-combine xor|sum] \\
                  [--nonce N] [--login-token T] [--token-requests N] \\
                  [--lock-after N] [--lock-seconds S] [--locked-for S] \\
                  [--wrong-password-code C] [--refuse-after-login [C]]

Port 0 picks a free port; the ready file then names the bound ports
("http=..." and "coap=..."). The request log gets one JSON object per request
or datagram. See device.py for the scenario format and auth.py for the
login exchange.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from aiohttp import web  # noqa: E402

from camera.coap_road import CoapRoad  # noqa: E402
from camera.datagram_cipher import CipherError, DatagramCipher, parse_key  # noqa: E402
from camera.device import Device  # noqa: E402
from camera.login_forms import LoginSetupError, command_line_bytes, load_scrambler_file  # noqa: E402
from camera.http_road import make_app  # noqa: E402
from camera.media_road import MediaRoad  # noqa: E402
from simcore.ready_file import write_ready_file  # noqa: E402
from simcore.request_log import RequestLog  # noqa: E402
from simcore.rules import FAULTS, Defaults  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def parse_args(argv):
    p = argparse.ArgumentParser(description="simulated camera")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="HTTP port (0: pick one)")
    p.add_argument("--coap-port", type=int, default=0, help="CoAP UDP port (0: pick one, -1: none)")
    p.add_argument("--log", help="request log (JSON lines)")
    p.add_argument("--scenario", help="scenario file (JSON)")
    p.add_argument("--ready-file", help="written with the bound ports once listening")
    p.add_argument("--recorder", action="store_true",
                   help="act as a recorder (default scenario: scenarios/recorder.json)")
    p.add_argument("--token", action="append", default=[], help="another accepted login token")
    p.add_argument("--require-token", action="store_true",
                   help="refuse requests to \"/\" as not logged in")
    p.add_argument("--aes-mode", help="ecb, cbc, cfb, ofb (or 0-3); no mode: plain datagrams")
    p.add_argument("--aes-key", help="16 characters or 32 hex digits")
    p.add_argument("--aes-iv", default="00" * 16, help="16 characters or 32 hex digits")
    p.add_argument("--aes-padding", default="pkcs7", help="pkcs7 or none (or 0, 1)")
    p.add_argument("--coap-drop", type=int, help="ignore the first N datagrams")
    p.add_argument("--coap-drop-replies", type=int, help="do not send the first N replies")
    p.add_argument("--coap-duplicate-reply", action="store_true")
    p.add_argument("--coap-wrong-token", action="store_true")
    p.add_argument("--fault", choices=FAULTS, help="fault for every request no rule shapes")
    p.add_argument("--delay-ms", type=int, help="delay for every request no rule shapes")
    media = p.add_argument_group("media road (see media_road.py)")
    media.add_argument("--media-port", type=int, default=-1, help="stream request port (0: pick one, -1: none)")
    media.add_argument("--media-auth", default="none", choices=("none", "digest", "always-401", "no-challenge"))
    media.add_argument("--media-status", type=int, default=200, help="the status instead of 200")
    media.add_argument("--media-digest-method", default="", metavar="METHOD",
                       help="the method a Digest answer must be computed for (default: the request's own)")
    media.add_argument("--media-scenario", default="", help="a data-channel scenario (see data_channels.py)")
    login = p.add_argument_group("login (see auth.py)")
    login.add_argument("--account", action="append", default=[], metavar="USER=PASSWORD",
                       help="an account that may log in (replaces the scenario's accounts)")
    login.add_argument("--group", action="append", default=[], metavar="USER=GROUP",
                       help="the user group a login of USER reports (default root)")
    login.add_argument("--encrypt-types", metavar="LIST",
                       help="offered password forms, comma-separated (default 1,2,3; empty: none)")
    login.add_argument("--md5-encrypt-type", type=int, metavar="N",
                       help="offer the MD5 form with this \"md5_encrypt_type\" (0: not offered)")
    login.add_argument("--rsa-key", metavar="PEM", help="the device's RSA private key")
    login.add_argument("--key-form", choices=("base64", "pem"),
                       help="how the public key is sent (default base64)")
    login.add_argument("--key-text", help="send this as \"key\" instead of the public key")
    login.add_argument("--scrambler", metavar="FILE", help="password scrambler constants (JSON)")
    login.add_argument("--scramble-fixed", metavar="TEXT", help="scrambler fixed value")
    login.add_argument("--scramble-table", metavar="TEXT", help="scrambler table")
    login.add_argument("--scramble-filler", metavar="N", help="scrambler filler byte")
    login.add_argument("--scramble-combine", choices=("xor", "sum"), help="scrambler combining step")
    login.add_argument("--nonce", help="a fixed nonce instead of a random one per offer")
    login.add_argument("--login-token", help="hand out this token instead of a random one")
    login.add_argument("--token-requests", type=int, metavar="N",
                       help="a handed-out token serves N requests, then counts as expired")
    login.add_argument("--lock-after", type=int, metavar="N",
                       help="lock logins after N failed attempts in a row (default 5; 0: never)")
    login.add_argument("--lock-seconds", type=int, metavar="S", help="how long a lock lasts (default 1800)")
    login.add_argument("--locked-for", type=int, metavar="S", help="start locked for S seconds")
    login.add_argument("--wrong-password-code", type=int, metavar="C",
                       help="the code of a refused credential step (default -40401)")
    login.add_argument("--refuse-after-login", type=int, nargs="?", const=-40409, metavar="C",
                       help="refuse requests with a handed-out token all the same (default -40409)")
    return p.parse_args(argv)


def _pairs(values, switch):
    out = {}
    for value in values:
        name, sep, rest = value.partition("=")
        if not sep:
            raise SystemExit("%s wants NAME=VALUE, not %r" % (switch, value))
        out[name] = rest
    return out


def auth_overrides(a):
    """The scenario "auth" members that the command line sets."""
    out = {}
    if a.account:
        out["accounts"] = {name: {"password": pw} for name, pw in _pairs(a.account, "--account").items()}
    if a.group:
        out["groups"] = _pairs(a.group, "--group")
    if a.encrypt_types is not None:
        out["encrypt_types"] = [t for t in a.encrypt_types.split(",") if t]
    for key in ("md5_encrypt_type", "rsa_key", "key_form", "key_text", "nonce", "login_token",
                "token_requests", "lock_after", "lock_seconds", "locked_for"):
        if getattr(a, key) is not None:
            out[key] = getattr(a, key)
    scrambler = load_scrambler_file(a.scrambler) if a.scrambler else {}
    for key, value in (("fixed_value", command_line_bytes(a.scramble_fixed)),
                       ("table", command_line_bytes(a.scramble_table)),
                       ("filler", a.scramble_filler), ("combine", a.scramble_combine)):
        if value is not None:
            scrambler[key] = value
            scrambler.pop(key + "_hex", None)
    if scrambler:
        out["scrambler"] = scrambler
    codes = {}
    if a.wrong_password_code is not None:
        codes["wrong_password"] = a.wrong_password_code
    if a.refuse_after_login is not None:
        out["refuse_after_login"] = True
        codes["refused_after_login"] = a.refuse_after_login
    if codes:
        out["codes"] = codes
    return out


class CameraSim:
    def __init__(self, args):
        self.args = args
        self.log = RequestLog(args.log)
        self.coap = None
        self.device = None
        self.datagram_cipher = self.cipher()
        try:
            self.auth_overrides = auth_overrides(args)
        except LoginSetupError as e:
            raise SystemExit(str(e))
        path = args.scenario or os.path.join(
            HERE, "scenarios", "recorder.json" if args.recorder else "default.json")
        with open(path, encoding="utf-8") as f:
            self.load(json.load(f))

    def load(self, conf):
        defaults = dict(conf.get("defaults", {}))
        if self.args.fault:
            defaults["fault"] = self.args.fault
        if self.args.delay_ms is not None:
            defaults["delay_ms"] = self.args.delay_ms
        try:
            device = Device(conf, Defaults(defaults), recorder=True if self.args.recorder else None,
                            extra_tokens=self.args.token,
                            require_token=True if self.args.require_token else None,
                            auth_overrides=self.auth_overrides, log=self.log)
        except LoginSetupError as e:
            raise SystemExit(str(e))
        if self.args.recorder and not device.channels:
            raise SystemExit("recorder mode needs \"channels\" in the scenario")
        switches = dict(device.coap)
        for key, value in (("drop_requests", self.args.coap_drop),
                           ("drop_replies", self.args.coap_drop_replies)):
            if value is not None:
                switches[key] = value
        if self.args.coap_duplicate_reply:
            switches["duplicate_reply"] = True
        if self.args.coap_wrong_token:
            switches["wrong_token"] = True
        if self.device is not None:
            # Handed-out tokens, nonces and a lock outlast a scenario switch.
            device.auth.adopt(self.device.auth)
        self.device = device
        self.coap_switches = switches
        if self.coap:
            self.coap.configure(switches)

    def cipher(self):
        a = self.args
        if not a.aes_mode:
            return None
        if not a.aes_key:
            raise SystemExit("--aes-mode needs --aes-key")
        try:
            return DatagramCipher(a.aes_mode, parse_key(a.aes_key), parse_key(a.aes_iv, "IV"),
                                  a.aes_padding)
        except CipherError as e:
            raise SystemExit(str(e))

    async def run(self):
        runner = web.AppRunner(make_app(self), access_log=None, handle_signals=False)
        await runner.setup()
        site = web.TCPSite(runner, self.args.host, self.args.port, reuse_address=True)
        await site.start()
        ports = {"http": runner.addresses[0][1]}
        loop = asyncio.get_running_loop()
        transport = None
        if self.args.coap_port >= 0:
            transport, self.coap = await loop.create_datagram_endpoint(
                lambda: CoapRoad(self, self.datagram_cipher, self.coap_switches),
                local_addr=(self.args.host, self.args.coap_port))
            ports["coap"] = transport.get_extra_info("sockname")[1]
        media = None
        if self.args.media_port >= 0:
            road = MediaRoad(self, self.args.media_auth, self.args.media_status,
                             scenario=self.args.media_scenario or None,
                             digest_method=self.args.media_digest_method or None)
            media, ports["media"] = await road.start(self.args.host, self.args.media_port)
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        write_ready_file(self.args.ready_file, ports)
        await stop.wait()
        if transport:
            transport.close()
        if media:
            media.close()
        await runner.cleanup()
        self.log.close()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(CameraSim(args).run())


if __name__ == "__main__":
    main()
