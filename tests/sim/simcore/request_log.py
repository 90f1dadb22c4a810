"""The request log: one JSON object per line, flushed as it is written, so a
test can read what the client sent while the peer is still running."""

import base64
import json
import threading
import time


def body_fields(data):
    """The body as text for the log; bytes that are not UTF-8 also go in
    Base64 so that nothing is lost."""
    if data is None:
        return {"body": None}
    try:
        return {"body": data.decode("utf-8")}
    except UnicodeDecodeError:
        return {"body": data.decode("utf-8", "replace"),
                "body_base64": base64.b64encode(data).decode("ascii")}


class RequestLog:
    def __init__(self, path=None):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._seq = 0
        self._lock = threading.Lock()

    def write(self, record):
        with self._lock:
            self._seq += 1
            line = {"seq": self._seq, "time": round(time.time(), 3)}
            line.update(record)
            if self._file:
                self._file.write(json.dumps(line, ensure_ascii=False) + "\n")
                self._file.flush()
            return self._seq

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None
