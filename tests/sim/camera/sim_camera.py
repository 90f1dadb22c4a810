#!/usr/bin/python3
"""Simulated camera (or recorder) for tests: the JSON configuration protocol
over plain HTTP and over encrypted CoAP.

    sim_camera.py --port 0 --coap-port 0 --log requests.jsonl \\
                  --scenario scenarios/default.json --ready-file ready \\
                  [--recorder] [--token T] [--require-token] \\
                  [--aes-mode cbc --aes-key K --aes-iv IV --aes-padding pkcs7] \\
                  [--coap-drop N] [--coap-drop-replies N] [--coap-duplicate-reply] \\
                  [--coap-wrong-token] [--fault KIND] [--delay-ms N]

Port 0 picks a free port; the ready file then names the bound ports
("http=..." and "coap=..."). The request log gets one JSON object per request
or datagram. See device.py for the scenario format.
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
from camera.http_road import make_app  # noqa: E402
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
    return p.parse_args(argv)


class CameraSim:
    def __init__(self, args):
        self.args = args
        self.log = RequestLog(args.log)
        self.coap = None
        self.datagram_cipher = self.cipher()
        path = args.scenario or os.path.join(
            HERE, "scenarios", "recorder.json" if args.recorder else "default.json")
        with open(path, encoding="utf-8") as f:
            self.load(json.load(f))

    def load(self, spec):
        defaults = dict(spec.get("defaults", {}))
        if self.args.fault:
            defaults["fault"] = self.args.fault
        if self.args.delay_ms is not None:
            defaults["delay_ms"] = self.args.delay_ms
        device = Device(spec, Defaults(defaults), recorder=True if self.args.recorder else None,
                        extra_tokens=self.args.token,
                        require_token=True if self.args.require_token else None)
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
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        write_ready_file(self.args.ready_file, ports)
        await stop.wait()
        if transport:
            transport.close()
        await runner.cleanup()
        self.log.close()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    asyncio.run(CameraSim(args).run())


if __name__ == "__main__":
    main()
