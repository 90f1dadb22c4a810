"""For the self-checks: run a simulator as a child process, wait for its
ready file, read its request log, and talk to it with curl."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SIM_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"


class PeerProcess:
    def __init__(self, script, args, workdir, name):
        self.workdir = workdir
        self.name = name
        self.log_path = os.path.join(workdir, name + "-requests.jsonl")
        self.ready_path = os.path.join(workdir, name + "-ready")
        self.out_path = os.path.join(workdir, name + "-output.txt")
        self.ports = {}
        argv = [PYTHON, os.path.join(SIM_DIR, script), "--log", self.log_path,
                "--ready-file", self.ready_path] + list(args)
        self._out = open(self.out_path, "w")
        self.proc = subprocess.Popen(argv, stdout=self._out, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def wait_ready(self, timeout_s=30):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if os.path.exists(self.ready_path):
                with open(self.ready_path) as f:
                    for line in f:
                        key, _, value = line.strip().partition("=")
                        self.ports[key] = int(value)
                return self.ports
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("%s did not get ready: %s" % (self.name, self.output()))

    def output(self):
        with open(self.out_path) as f:
            return f.read()

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_log(self, count, timeout_s=20):
        """The log once it holds at least `count` entries."""
        deadline = time.monotonic() + timeout_s
        while True:
            entries = self.log()
            if len(entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._out.close()
        return self.proc.returncode


class Reply:
    def __init__(self, exit_code, status, headers, body):
        self.exit_code = exit_code  # curl's: 0, 52 empty reply, 18 partial body, ...
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


def curl(url, body=None, headers=(), cacert=None, method="POST", extra=()):
    """One request with curl; the reply's status, headers and body."""
    with tempfile.TemporaryDirectory() as tmp:
        head_path = os.path.join(tmp, "head")
        body_path = os.path.join(tmp, "body")
        argv = ["curl", "-s", "-X", method, "-D", head_path, "-o", body_path, "--max-time", "60"]
        if cacert:
            argv += ["--cacert", cacert]
        for h in headers:
            argv += ["-H", h]
        if body is not None:
            data_path = os.path.join(tmp, "data")
            with open(data_path, "wb") as f:
                f.write(body if isinstance(body, bytes) else body.encode("utf-8"))
            argv += ["--data-binary", "@" + data_path]
        argv += list(extra) + [url]
        code = subprocess.run(argv, stdin=subprocess.DEVNULL).returncode
        status, head = None, {}
        if os.path.exists(head_path):
            with open(head_path, encoding="latin-1") as f:
                for line in f:
                    line = line.rstrip("\r\n")
                    if line.startswith("HTTP/"):
                        status, head = int(line.split()[1]), {}
                    elif ":" in line:
                        k, _, v = line.partition(":")
                        head[k.strip().lower()] = v.strip()
        data = b""
        if os.path.exists(body_path):
            with open(body_path, "rb") as f:
                data = f.read()
        return Reply(code, status, head, data.decode("utf-8", "replace"))


def need_programs(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise unittest.SkipTest("missing programs: " + ", ".join(missing))


def run_main():
    print("python:", sys.version.split()[0], flush=True)
    unittest.main(verbosity=2)
