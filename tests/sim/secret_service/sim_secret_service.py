#!/usr/bin/python3
"""A freedesktop Secret Service (org.freedesktop.secrets) on the session bus,
for what GNOME's keyring cannot be made to do without a person at its
prompter: hold items that stay locked because every unlock prompt is
dismissed, while storing into the collection goes through (as when the user
dismisses one prompt and accepts the next). Written from the D-Bus API,
sharing no code with the client.

  sim_secret_service.py --log calls.jsonl --scenario s.json

It takes the bus name org.freedesktop.secrets on the session bus
(DBUS_SESSION_BUS_ADDRESS) and exits when the name is taken already; a test
waits for the name (gdbus wait --session org.freedesktop.secrets) before
it asks anything.

The scenario (JSON object, every member optional):
  items     list of {"attributes": {"name": "..."}, "locked": true,
            "secret": "text", "label": "..."}: what the one collection
            ("login", also the alias "default") holds at start ([])

Sessions: "plain" only; any other algorithm is answered NotSupported, so a
client falls back to it. Unlock answers a locked item with a prompt whose
Completed signal says dismissed; CreateItem always succeeds (replacing, when
asked to, the item with the same attributes, locked or not).

Log lines: {"seq", "time", "method", "path"} for every call, and
  SearchItems  "attributes", "unlocked", "locked"
  Unlock       "objects", "unlocked", "prompt"
  Prompt       "dismissed"
  CreateItem   "attributes", "label", "replace", "item", "replaced" (the
               path of the item it replaced, or null)
  GetSecrets   "items" (those whose secrets went out)
  OpenSession  "algorithm", "supported"
"""
import argparse
import json
import os
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from simcore.request_log import RequestLog  # noqa: E402

BUS_NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION_PATH = SERVICE_PATH + "/collection/login"
ALIAS_PATH = SERVICE_PATH + "/aliases/default"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
NO_PROMPT = "/"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownProperty"


class PropertiesObject(dbus.service.Object):
    """An object whose properties a proxy reads with Get and GetAll."""

    def properties(self, interface):
        return {}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self.properties(interface)
        if name not in values:
            raise UnknownProperty("no property %s.%s" % (interface, name))
        return values[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties(interface), signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        raise NotSupported("properties are read-only here")


class Item(PropertiesObject):
    def __init__(self, store, path, attributes, secret, label, locked):
        super().__init__(store.bus, path)
        self.store = store
        self.path = path
        self.attributes = dict(attributes)
        self.secret = secret
        self.label = label
        self.locked = locked
        self.created = int(time.time())

    def properties(self, interface):
        if interface != ITEM_IFACE:
            return {}
        return {
            "Locked": dbus.Boolean(self.locked),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Created": dbus.UInt64(self.created),
            "Modified": dbus.UInt64(self.created),
        }

    def matches(self, attributes):
        return all(self.attributes.get(k) == v for k, v in attributes.items())

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        self.store.log.write({"method": "GetSecret", "path": self.path, "locked": self.locked})
        if self.locked:
            raise IsLocked("the item is locked")
        return self.store.secret_struct(session, self.secret)


class Prompt(dbus.service.Object):
    """Completes dismissed, as a prompt the user closed does."""

    def __init__(self, store, path):
        super().__init__(store.bus, path)
        self.store = store
        self.path = path

    def complete(self):
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))
        self.remove_from_connection()
        return False

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        self.store.log.write({"method": "Prompt", "path": self.path, "dismissed": True})
        # The signal follows the call's reply, as a real prompter's does.
        GLib.idle_add(self.complete)

    @dbus.service.method(PROMPT_IFACE)
    def Dismiss(self):
        self.store.log.write({"method": "Dismiss", "path": self.path})
        GLib.idle_add(self.complete)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(PropertiesObject):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, store):
        super().__init__()
        self.store = store
        self.add_to_connection(store.bus, COLLECTION_PATH)
        self.add_to_connection(store.bus, ALIAS_PATH)

    def properties(self, interface):
        if interface != COLLECTION_IFACE:
            return {}
        return {
            "Items": dbus.Array([i.path for i in self.store.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(False),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo",
                         path_keyword="path")
    def CreateItem(self, properties, secret, replace, path):
        attributes = {str(k): str(v) for k, v in properties.get(ITEM_IFACE + ".Attributes", {}).items()}
        label = str(properties.get(ITEM_IFACE + ".Label", ""))
        value = bytes(secret[2])
        replaced = None
        item = None
        if replace:
            for candidate in self.store.items:
                if candidate.attributes == attributes:
                    item = candidate
                    replaced = candidate.path
                    break
        if item is None:
            item = self.store.add_item(attributes, value, label, False)
        else:
            item.secret, item.label, item.locked = value, label, False
        self.store.log.write({"method": "CreateItem", "path": path, "attributes": attributes, "label": label,
                              "replace": bool(replace), "item": item.path, "replaced": replaced})
        return dbus.ObjectPath(item.path), dbus.ObjectPath(NO_PROMPT)

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao", path_keyword="path")
    def SearchItems(self, attributes, path):
        found = [i.path for i in self.store.items if i.matches(attributes)]
        self.store.log.write({"method": "SearchItems", "path": path, "attributes": dict(attributes),
                              "items": found})
        return dbus.Array(found, signature="o")


class Service(PropertiesObject):
    def __init__(self, store):
        super().__init__(store.bus, SERVICE_PATH)
        self.store = store
        self.sessions = 0
        self.prompts = 0

    def properties(self, interface):
        if interface != SERVICE_IFACE:
            return {}
        return {"Collections": dbus.Array([COLLECTION_PATH], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        supported = algorithm == "plain"
        self.store.log.write({"method": "OpenSession", "path": SERVICE_PATH, "algorithm": str(algorithm),
                              "supported": supported})
        if not supported:
            raise NotSupported("only plain sessions")
        self.sessions += 1
        session = "%s/session/s%d" % (SERVICE_PATH, self.sessions)
        return dbus.String("", variant_level=1), dbus.ObjectPath(session)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [i for i in self.store.items if i.matches(attributes)]
        unlocked = [i.path for i in found if not i.locked]
        locked = [i.path for i in found if i.locked]
        self.store.log.write({"method": "SearchItems", "path": SERVICE_PATH, "attributes": dict(attributes),
                              "unlocked": unlocked, "locked": locked})
        return dbus.Array(unlocked, signature="o"), dbus.Array(locked, signature="o")

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        by_path = {i.path: i for i in self.store.items}
        unlocked = [str(p) for p in objects if p not in by_path or not by_path[p].locked]
        prompt = NO_PROMPT
        if len(unlocked) < len(objects):
            self.prompts += 1
            prompt = "%s/prompt/p%d" % (SERVICE_PATH, self.prompts)
            Prompt(self.store, prompt)
        self.store.log.write({"method": "Unlock", "path": SERVICE_PATH, "objects": [str(p) for p in objects],
                              "unlocked": unlocked, "prompt": prompt})
        return dbus.Array(unlocked, signature="o"), dbus.ObjectPath(prompt)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        for item in self.store.items:
            if item.path in objects or COLLECTION_PATH in objects:
                item.locked = True
        self.store.log.write({"method": "Lock", "path": SERVICE_PATH, "objects": [str(p) for p in objects]})
        return dbus.Array(objects, signature="o"), dbus.ObjectPath(NO_PROMPT)

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = {}
        for item in self.store.items:
            if item.path in items and not item.locked:
                out[dbus.ObjectPath(item.path)] = self.store.secret_struct(session, item.secret)
        self.store.log.write({"method": "GetSecrets", "path": SERVICE_PATH, "items": sorted(out)})
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        self.store.log.write({"method": "ReadAlias", "path": SERVICE_PATH, "name": str(name)})
        return dbus.ObjectPath(COLLECTION_PATH if name in ("default", "login") else NO_PROMPT)


class Store:
    def __init__(self, bus, log):
        self.bus = bus
        self.log = log
        self.items = []
        self.service = Service(self)
        self.collection = Collection(self)

    def add_item(self, attributes, secret, label, locked):
        path = "%s/%d" % (COLLECTION_PATH, len(self.items) + 1)
        item = Item(self, path, attributes, secret, label, locked)
        self.items.append(item)
        return item

    @staticmethod
    def secret_struct(session, secret):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(secret),
                            "text/plain"), signature="oayays")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--log")
    ap.add_argument("--scenario")
    args = ap.parse_args()
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    store = Store(bus, RequestLog(args.log))
    for entry in scenario.get("items", []):
        store.add_item(entry.get("attributes", {}), entry.get("secret", "").encode("utf-8"),
                       entry.get("label", ""), entry.get("locked", True))
    # The objects are there before the name, so nothing asks for one early.
    reply = bus.request_name(BUS_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("%s is owned already" % BUS_NAME, file=sys.stderr, flush=True)
        sys.exit(1)
    print("serving %s" % BUS_NAME, flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
