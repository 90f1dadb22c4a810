"""The device side of the JSON configuration protocol.

A request names a method and one or more modules:

    {"method": "get", "video": {"name": ["main", "chn2_minor"]}, "chm": {"table": ["chn_info"]}}
    {"method": "set", "video": {"main": {"bitrate": "2048"}}}
    {"method": "do",  "system": {"reboot": null}}

The device's data is a table of modules, each a table of sections. A section
name is looked up as it stands, so channel sections ("chn2_main") are simply
sections of that name. A section whose value is a list is a numbered table:
its rows go out as an array of one-member objects named "<table>_1",
"<table>_2", and so on (a table given as an object of row numbers keeps those
numbers; ROW_NAMES gives the tables whose rows carry a shorter name).

    {"method": "do",  "chm": {"get_chn_info_by_page": {"index": "33", "count": "32"}}}
        -> {"chm": {"chn_info": [{"chn_info_33": {...}}, ...]}}, rows index ..
           index+count-1 of the "chn_info" table

Every reply carries "error_code": 0 on success, or the refusal code alone.
"""

import copy
import re

DEFAULT_CODES = {
    "unsupported": -40106,  # unknown method, module or section
    "bad_request": -40101,  # the body is not a JSON object
}


# Tables a "do" hands out page by page: (module, action) -> table.
PAGED_TABLES = {("chm", "get_chn_info_by_page"): "chn_info"}


class Refused(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def is_table(value):
    return isinstance(value, list) or (
        isinstance(value, dict) and bool(value) and all(str(k).isdigit() for k in value))


# Tables whose rows a device names after something shorter than the table:
# "scale_capability" goes out as "scale_1", "scale_2", ...
ROW_NAMES = {"scale_capability": "scale"}


def numbered_rows(table, rows):
    name = ROW_NAMES.get(table, table)
    if isinstance(rows, dict):
        numbers = sorted(rows, key=lambda n: int(n))
        return [{"%s_%s" % (name, n): copy.deepcopy(rows[n])} for n in numbers]
    return [{"%s_%d" % (name, i + 1): copy.deepcopy(row)} for i, row in enumerate(rows)]


def _merge(target, fields):
    for key, value in fields.items():
        if isinstance(value, dict) and isinstance(target.get(key), dict):
            _merge(target[key], value)
        else:
            target[key] = copy.deepcopy(value)


def _names(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


class ConfigProtocol:
    def __init__(self, modules=None, actions=None, codes=None, p2p=None):
        self.p2p = p2p  # the device simulator's link behind the "p2p" module, if any
        self.modules = copy.deepcopy(modules or {})
        self.actions = copy.deepcopy(actions or {})
        self.codes = dict(DEFAULT_CODES)
        self.codes.update(codes or {})

    @staticmethod
    def describe(request):
        """What rules can match on: method, modules and section/table names."""
        if not isinstance(request, dict):
            return {"method": None, "module": [], "section": []}
        modules = [k for k in request if k != "method"]
        sections = []
        for m in modules:
            v = request[m]
            if isinstance(v, dict):
                if request.get("method") == "get":
                    sections += [n for n in _names(v.get("name")) if isinstance(n, str)]
                    sections += [n for n in _names(v.get("table")) if isinstance(n, str)]
                else:
                    sections += list(v)
        return {"method": request.get("method"), "module": modules, "section": sections}

    def handle(self, request):
        if not isinstance(request, dict):
            return {"error_code": self.codes["bad_request"]}
        method = request.get("method")
        handler = {"get": self._get, "set": self._set, "do": self._do}.get(method)
        try:
            if handler is None:
                raise Refused(self.codes["unsupported"])
            return handler({k: v for k, v in request.items() if k != "method"})
        except Refused as r:
            return {"error_code": r.code}

    def _module(self, name):
        module = self.modules.get(name)
        if not isinstance(module, dict):
            raise Refused(self.codes["unsupported"])
        return module

    def _get(self, asked):
        reply = {"error_code": 0}
        for name, what in asked.items():
            module = self._module(name)
            out = {}
            if not isinstance(what, dict) or ("name" not in what and "table" not in what):
                # No names: the whole module.
                for section, value in module.items():
                    out[section] = numbered_rows(section, value) if is_table(value) \
                        else copy.deepcopy(value)
            else:
                for section in _names(what.get("name")):
                    if not isinstance(section, str) or section not in module:
                        raise Refused(self.codes["unsupported"])
                    out[section] = copy.deepcopy(module[section])
                for table in _names(what.get("table")):
                    rows = module.get(table) if isinstance(table, str) else None
                    if not is_table(rows):
                        raise Refused(self.codes["unsupported"])
                    out[table] = numbered_rows(table, rows)
            reply[name] = out
        return reply

    def _set(self, changes):
        # Check everything before changing anything: a refused set leaves the
        # device as it was.
        plan = []
        for name, sections in changes.items():
            module = self._module(name)
            if not isinstance(sections, dict):
                raise Refused(self.codes["unsupported"])
            for section, fields in sections.items():
                plan.append(self._target(module, section, fields))
        for target, fields in plan:
            _merge(target, fields)
        return {"error_code": 0}

    def _target(self, module, section, fields):
        if not isinstance(fields, dict):
            raise Refused(self.codes["unsupported"])
        if isinstance(module.get(section), dict):
            return module[section], fields
        # One row of a numbered table: "<table>_<n>".
        m = re.fullmatch(r"(.+)_([0-9]+)", section)
        if m:
            rows = module.get(m.group(1))
            n = int(m.group(2))
            if isinstance(rows, list) and 1 <= n <= len(rows) and isinstance(rows[n - 1], dict):
                return rows[n - 1], fields
            if isinstance(rows, dict) and isinstance(rows.get(m.group(2)), dict):
                return rows[m.group(2)], fields
        raise Refused(self.codes["unsupported"])

    def _do(self, commands):
        reply = {"error_code": 0}
        for name, what in commands.items():
            linked = name == "p2p" and self.p2p is not None
            if name not in self.modules and name not in self.actions and not linked:
                raise Refused(self.codes["unsupported"])
            known = self.actions.get(name, {})
            for action in (what if isinstance(what, dict) else {}):
                answer = known.get(action)
                if linked and self.p2p.handles(action):
                    reply.update(self.p2p.answer(action, what[action]))
                elif isinstance(answer, dict):
                    reply.update(copy.deepcopy(answer))
                elif (name, action) in PAGED_TABLES:
                    reply[name] = self._page(name, PAGED_TABLES[(name, action)], what[action])
        return reply

    def _page(self, module, table, asked):
        """Rows index .. index+count-1 (1-based) of a numbered table, each
        under its own number; "index" and "count" are decimal texts."""
        if not isinstance(asked, dict) or set(asked) != {"index", "count"}:
            raise Refused(self.codes["bad_request"])
        index, count = asked["index"], asked["count"]
        if not (isinstance(index, str) and isinstance(count, str) and index.isdigit() and count.isdigit()):
            raise Refused(self.codes["bad_request"])
        index, count = int(index), int(count)
        rows = self._module(module).get(table)
        if not isinstance(rows, list) or index < 1:
            raise Refused(self.codes["unsupported"])
        chosen = rows[index - 1:index - 1 + count]
        return {table: [{"%s_%d" % (table, index + i): copy.deepcopy(row)} for i, row in enumerate(chosen)]}
