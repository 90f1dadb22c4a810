"""Scenario rules: which replies, codes and faults a peer gives.

A rule is a JSON object:

    {"match": {...},            what the request must show (all keys must agree)
     "skip": 0,                 let this many matching requests pass first
     "times": null,             then apply to this many (null: every one)
     "reply": {...},            the whole reply object, instead of the normal one
     "error_code": -40106,      short for "reply": {"error_code": -40106}
     "patch": {"a.b": 1},       set members (dotted paths, numbers index arrays)
     "unset": ["a.b"],          remove members
     "wrong_type": ["a.b"],     give members a JSON kind other than their own
     "raw": "text",             send this text as the body instead of JSON
     "fault": "non_json" | "empty" | "drop" | "truncate" | "close_after",
     "delay_ms": 0,             answer this much later
     "hold_until": "/tmp/x/go", answer only once this file exists (a test
                                releases the reply; at most HOLD_LIMIT_S)
     "status": 200,             HTTP status
     "headers": {}}             extra HTTP reply headers

A match value that is a list accepts any of its values; a request member that
is a list (the modules of one request, say) matches when it holds the value.
"body_contains" matches a substring of the raw request body.
"""

import copy
import json

FAULTS = ("non_json", "empty", "drop", "truncate", "close_after")

# Longest a "hold_until" reply waits for its file before it goes out anyway.
HOLD_LIMIT_S = 60

# What a busy front end might send instead of JSON.
NON_JSON_TEXT = "<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>"


def _value_matches(want, have):
    if isinstance(want, list):
        return any(_value_matches(w, have) for w in want)
    if isinstance(have, (list, tuple, set)):
        return want in have
    return want == have


class Rule:
    def __init__(self, conf, index):
        if not isinstance(conf, dict):
            raise ValueError("rule %d is not an object" % index)
        fault = conf.get("fault")
        if fault is not None and fault not in FAULTS:
            raise ValueError("rule %d: unknown fault %r" % (index, fault))
        self.index = index
        self.conf = conf
        self.match = conf.get("match", {})
        self.skip = int(conf.get("skip", 0))
        self.times = conf.get("times")
        self.seen = 0
        self.applied = 0

    def matches(self, ctx):
        for key, want in self.match.items():
            if key == "body_contains":
                if want not in ctx.get("body_text", ""):
                    return False
            elif not _value_matches(want, ctx.get(key)):
                return False
        return True

    def take(self):
        """Counts one matching request; true when the rule applies to it."""
        self.seen += 1
        if self.seen <= self.skip:
            return False
        if self.times is not None and self.applied >= int(self.times):
            return False
        self.applied += 1
        return True

    def replacement(self):
        """The reply object this rule puts in place of the normal one, or None."""
        if "reply" in self.conf:
            return copy.deepcopy(self.conf["reply"])
        if "error_code" in self.conf:
            return {"error_code": self.conf["error_code"]}
        return None


class RuleSet:
    def __init__(self, specs=None):
        self.rules = [Rule(s, i) for i, s in enumerate(specs or [])]

    def find(self, ctx, needs=None):
        """The first rule that applies to the request. With `needs`, only
        rules whose match names that key are considered: a refused request
        (bad signature, no login) is shaped only by rules written for it."""
        for rule in self.rules:
            if needs is not None and needs not in rule.match:
                continue
            if rule.matches(ctx) and rule.take():
                return rule
        return None


class Defaults:
    """Behaviour for requests that no rule shapes (scenario "defaults", or
    the command line's --fault and --delay-ms)."""

    def __init__(self, conf=None):
        conf = conf or {}
        self.fault = conf.get("fault")
        self.delay_ms = int(conf.get("delay_ms", 0))
        if self.fault is not None and self.fault not in FAULTS:
            raise ValueError("unknown default fault %r" % self.fault)


class Shaped:
    """A reply ready for the wire."""

    def __init__(self, status=200, body=b"", fault=None, delay_ms=0, headers=None, rule=None,
                 reply=None, json_body=False, hold_until=None):
        self.status = status
        self.body = body
        self.fault = fault
        self.delay_ms = delay_ms
        self.hold_until = hold_until  # a file whose existence releases the reply
        self.headers = headers or {}
        self.rule = rule
        self.reply = reply  # the JSON object behind the body, when there is one
        self.json_body = json_body  # the body is that object, serialised


def _split(path):
    return [int(p) if p.lstrip("-").isdigit() else p for p in str(path).split(".")]


def _parent(obj, keys):
    for p in keys[:-1]:
        try:
            obj = obj[p]
        except (KeyError, IndexError, TypeError):
            return None
    return obj


def set_member(obj, path, value):
    keys = _split(path)
    parent = _parent(obj, keys)
    if isinstance(parent, dict):
        parent[keys[-1]] = value
    elif isinstance(parent, list) and isinstance(keys[-1], int) and -len(parent) <= keys[-1] < len(parent):
        parent[keys[-1]] = value


def unset_member(obj, path):
    keys = _split(path)
    parent = _parent(obj, keys)
    if isinstance(parent, dict):
        parent.pop(keys[-1], None)
    elif isinstance(parent, list) and isinstance(keys[-1], int) and -len(parent) <= keys[-1] < len(parent):
        del parent[keys[-1]]


def get_member(obj, path, default=None):
    keys = _split(path)
    parent = _parent(obj, keys)
    try:
        return parent[keys[-1]]
    except (KeyError, IndexError, TypeError):
        return default


def wrong_kind(value):
    """A value of another JSON kind that still looks plausible."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        try:
            return int(value)
        except ValueError:
            return 0
    if isinstance(value, dict):
        return json.dumps(value, separators=(",", ":"))
    if isinstance(value, list):
        return {}
    return 0  # null


def dump(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def shape(reply, rule=None, defaults=None):
    """Applies a rule's edits and faults (or the defaults) to a reply object."""
    defaults = defaults or Defaults()
    conf = rule.conf if rule else {}
    obj = copy.deepcopy(reply)
    for path, value in conf.get("patch", {}).items():
        set_member(obj, path, copy.deepcopy(value))
    for path in conf.get("unset", []):
        unset_member(obj, path)
    for path in conf.get("wrong_type", []):
        set_member(obj, path, wrong_kind(get_member(obj, path)))
    fault = conf.get("fault", defaults.fault)
    json_body = False
    if "raw" in conf:
        body = str(conf["raw"]).encode("utf-8")
    elif fault == "non_json":
        body = NON_JSON_TEXT.encode("utf-8")
    elif fault == "empty":
        body = b""
    else:
        body = dump(obj)
        json_body = True
    return Shaped(status=int(conf.get("status", 200)), body=body, fault=fault,
                  delay_ms=int(conf.get("delay_ms", defaults.delay_ms)),
                  headers=dict(conf.get("headers", {})),
                  rule=rule.index if rule else None, reply=obj, json_body=json_body,
                  hold_until=conf.get("hold_until"))
