"""What both clouds do alike: their refusal codes and carrying one device
request to a device."""

import json

DEFAULT_CODES = {
    "bad_signature": -82401,   # consumer cloud: X-Authorization does not check out
    "cookie_invalid": -82402,  # business cloud: no, unknown or expired login cookie
    "login_refused": -80100,   # business cloud: user name or password wrong
    "device_offline": -80327,  # the device does not answer the cloud
    "device_timeout": -80705,  # the device answered later than the time-out asked for
    "no_such_device": -80301,  # device details of an id the cloud does not know
    "bad_request": -80002,     # the body lacks a member the API needs
    "unknown_path": -80404,    # no such API (HTTP 404)
}

DEFAULT_DEVICE_TIMEOUT_MS = 30000


class Refusal(Exception):
    def __init__(self, code, why):
        super().__init__(why)
        self.code = code
        self.why = why


def parse_json(body):
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


def device_id_of(obj):
    if isinstance(obj, dict):
        for key in ("deviceId", "devId", "deviceIndex"):
            if key in obj:
                return obj[key]
    return None


def timeout_of(value, entry):
    """The device time-out the client asked for: a decimal string of
    milliseconds (a number is taken too; the log shows which arrived)."""
    if value is None:
        return DEFAULT_DEVICE_TIMEOUT_MS
    entry["timeout_kind"] = type(value).__name__
    try:
        ms = int(value)
    except (TypeError, ValueError):
        return DEFAULT_DEVICE_TIMEOUT_MS
    return ms if ms > 0 else DEFAULT_DEVICE_TIMEOUT_MS


def reply_object(text):
    """A device reply goes into the envelope as JSON when it is JSON, else as
    the text it was."""
    try:
        return json.loads(text)
    except (TypeError, ValueError):
        return text


async def ask_device(links, codes, device_id, request, timeout_ms, entry, parent_id=None):
    """Sends one device request (an object, or text as the client sent it)
    and returns the device's reply text; refuses when the device cannot be
    reached."""
    device = links.find(device_id)
    if device is None and parent_id:
        device = links.find(parent_id)
    body = request if isinstance(request, str) else json.dumps(request, separators=(",", ":"))
    body = body.encode("utf-8")
    record = {"id": device_id, "request": body.decode("utf-8", "replace"), "timeout_ms": timeout_ms}
    entry["device"] = record
    if device is None:
        record["status"] = "unknown"
        raise Refusal(codes["device_offline"], "unknown device")
    answer = await device.ask(body, timeout_ms / 1000.0)
    record["status"] = answer.status
    record["reply"] = answer.text
    if answer.status == "offline":
        raise Refusal(codes["device_offline"], "device offline")
    if answer.status == "timeout":
        raise Refusal(codes["device_timeout"], "device time-out")
    return answer.text
