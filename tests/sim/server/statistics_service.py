"""The statistics service: the batch upload of usage records
("/api/data/appStatistics/uploadBasicData"), the crash-dump upload
(".../uploadCrashLog") and the cloud-service data upload
("/ovcs/data/v1/uploadData").

Every request must carry one "X-Authorization" of the form

    Id=<unsigned decimal>, AccessKey=<32 hex>, Signature=<40 hex>

where the signature is HMAC-SHA1, under the scenario's secret, of
base64(MD5(signed content)) "\\n" Id "\\n" path. The JSON uploads sign their
whole body; the crash upload signs its "crashParams" form field (the whole
body when there is none). A JSON upload must say "application/json;
charset=UTF-8", its body must be the compact, key-sorted, raw UTF-8 form of
itself, and a batch must hold 1 to 50 records in "el".

A crash upload is split twice, by Python's email parser and by Werkzeug's
form parser; the log's "crash" holds what each found ("email", "werkzeug":
the part names, the crashLog part's filename and size, whether the filename
is the MD5 of the file's bytes, the crashParams keys in order) and whether
the two agree.

The request log gets "sig_ok", "canonical", "records" (the batch size),
"duplicates" (records of this batch that an earlier request already
brought) and "problems" (what did not check out). A request that fails a
check is answered {"error_code": <bad_signature or bad_request>, "msg"}.

Scenario section "statistics" (all optional):
    {"access_key_id": "<32 hex>", "signing_secret": "<32 hex>", "max_records": 50}
"""

import base64
import email.parser
import email.policy
import hashlib
import hmac
import io
import json
import re

from server.cloud_common import Refusal

PATHS = ("/api/data/appStatistics/uploadBasicData",
         "/api/data/appStatistics/uploadCrashLog",
         "/ovcs/data/v1/uploadData")
JSON_PATHS = (PATHS[0], PATHS[2])
CONTENT_TYPE = "application/json; charset=UTF-8"

AUTHORIZATION = re.compile(
    r"^Id=(0|[1-9][0-9]{0,9}), AccessKey=([0-9a-f]{32}), Signature=([0-9a-f]{40})$")

DEFAULT_ACCESS_KEY_ID = "5b1e0c9d7a3f4e2b8c6d0a1f9e7b3c5d"
DEFAULT_SIGNING_SECRET = "a7c3e9f1b5d7092e4c6a8b0d2f4e6a8c"


def is_statistics_path(path):
    return path in PATHS


def canonical(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def content_digest(content):
    return base64.b64encode(hashlib.md5(content).digest()).decode("ascii")


def signature(secret, content, request_id, path):
    text = "%s\n%s\n%s" % (content_digest(content), request_id, path)
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha1).hexdigest()


def crash_params(body, content_type):
    """The "crashParams" field of a multipart body, or None."""
    m = re.search(r"boundary=\"?([^\";]+)\"?", content_type or "")
    if not m:
        return None
    for part in body.split(b"--" + m.group(1).encode("latin-1")):
        head, sep, value = part.partition(b"\r\n\r\n")
        if sep and b'name="crashParams"' in head:
            return value[:-2] if value.endswith(b"\r\n") else value
    return None


def _part_summary(names, filename, data, params_text):
    summary = {"parts": names, "filename": filename, "size": None if data is None else len(data),
               "filename_is_md5": data is not None and filename == hashlib.md5(data).hexdigest(),
               "params_keys": None, "params": None}
    if params_text is not None:
        try:
            params = json.loads(params_text, object_pairs_hook=lambda pairs: pairs)
            summary["params_keys"] = [k for k, _ in params]
            summary["params"] = json.loads(params_text)
        except ValueError:
            pass
    return summary


def split_by_email(body, content_type):
    """The multipart body as Python's email parser reads it."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return None
    names, filename, data, params = [], None, None, None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        names.append(name)
        if name == "crashLog":
            filename = part.get_filename()
            data = part.get_payload(decode=True)
        elif name == "crashParams":
            params = part.get_payload(decode=True).decode("utf-8")
    return _part_summary(names, filename, data, params)


def split_by_werkzeug(body, content_type):
    """The multipart body as Werkzeug's form parser reads it."""
    from werkzeug.formparser import parse_form_data
    environ = {"REQUEST_METHOD": "POST", "CONTENT_TYPE": content_type,
               "CONTENT_LENGTH": str(len(body)), "wsgi.input": io.BytesIO(body)}
    _, form, files = parse_form_data(environ)
    names = list(files.keys()) + list(form.keys())
    upload = files.get("crashLog")
    filename = upload.filename if upload else None
    data = upload.read() if upload else None
    # Werkzeug keeps a part with a Content-Type but no filename as a form field.
    params = form.get("crashParams")
    return _part_summary(names, filename, data, params)


def check_crash_upload(body, headers):
    content_type = headers.get("Content-Type", "")
    found = {}
    for key, split in (("email", split_by_email), ("werkzeug", split_by_werkzeug)):
        try:
            found[key] = split(body, content_type)
        except Exception as e:  # a parser that gives up is a finding, not a crash
            found[key] = {"error": repr(e)}
    found["agree"] = found["email"] == found["werkzeug"]
    return found


class StatisticsService:
    def __init__(self, conf, codes):
        conf = conf or {}
        self.codes = codes
        self.access_key_id = conf.get("access_key_id", DEFAULT_ACCESS_KEY_ID)
        self.secret = conf.get("signing_secret", DEFAULT_SIGNING_SECRET)
        self.max_records = int(conf.get("max_records", 50))
        self.seen = set()  # canonical texts of every record received

    def authenticate(self, path, headers, body, entry):
        """0 when the signature checks out; fills entry["sig_ok"]."""
        values = headers.getall("X-Authorization", []) if hasattr(headers, "getall") else \
            [v for k, v in headers.items() if k.lower() == "x-authorization"]
        problems = entry.setdefault("problems", [])
        entry["sig_ok"] = False
        if path in JSON_PATHS:
            try:
                entry["canonical"] = canonical(json.loads(body.decode("utf-8"))).encode("utf-8") == body
            except (UnicodeDecodeError, ValueError):
                entry["canonical"] = False
        if len(values) != 1:
            problems.append("%d X-Authorization headers" % len(values))
            return self.codes["bad_signature"]
        m = AUTHORIZATION.match(values[0])
        if not m:
            problems.append("malformed X-Authorization")
            return self.codes["bad_signature"]
        request_id, key_id, sig = m.groups()
        entry["request_id"] = int(request_id)
        if int(request_id) > 0xFFFFFFFF:
            problems.append("id beyond 32 bits")
            return self.codes["bad_signature"]
        if not hmac.compare_digest(key_id, self.access_key_id):
            problems.append("unknown access key")
            return self.codes["bad_signature"]
        content = body
        if path == PATHS[1]:
            part = crash_params(body, headers.get("Content-Type"))
            content = body if part is None else part
        if not hmac.compare_digest(sig, signature(self.secret, content, request_id, path)):
            problems.append("signature")
            return self.codes["bad_signature"]
        entry["sig_ok"] = True
        return 0

    def handle(self, path, body, headers, entry):
        problems = entry.setdefault("problems", [])
        if path == PATHS[1]:
            entry["crash"] = check_crash_upload(body, headers)
            return {"error_code": 0, "msg": "ok"}
        if path not in JSON_PATHS:
            return {"error_code": 0, "msg": "ok"}
        if headers.get("Content-Type") != CONTENT_TYPE:
            problems.append("content type %r" % headers.get("Content-Type"))
        try:
            value = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            problems.append("not JSON")
            raise Refusal(self.codes["bad_request"], "body is not JSON")
        if not entry.get("canonical"):
            problems.append("not canonical")
        records = value.get("el") if isinstance(value, dict) else None
        if path == PATHS[0]:
            if not isinstance(records, list) or not 1 <= len(records) <= self.max_records:
                problems.append("batch of %s records" % (len(records) if isinstance(records, list) else "no"))
            else:
                entry["records"] = len(records)
                texts = [canonical(r) for r in records]
                entry["duplicates"] = sum(1 for t in texts if t in self.seen)
                self.seen.update(texts)
        if problems:
            raise Refusal(self.codes["bad_request"], "; ".join(problems))
        return {"error_code": 0, "msg": "ok"}
