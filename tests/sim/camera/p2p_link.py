"""The camera's "p2p" module when a device simulator (tests/sim/p2p_device)
plays its punching side.

The scenario names two files the two share:

    "p2p_device": {"sid": "S1", "addresses": "/tmp/x/addresses.json", "orders": "/tmp/x/orders.json"}

The device writes its addresses (its sid, what its own STUN query learnt,
its LAN address and its NAT type) into "addresses" once it knows them. The
camera hands a client's "request_p2p" on as the device's order: the
client's public and private addresses and NAT type go into "orders" (whole,
renamed into place), and the device starts punching towards them. Each
answer reports the device's addresses, ready once the device wrote them.
Both dialects are answered: snake_case ("request_p2p", "is_p2p_ready",
"is_punch_ready") and camelCase ("requestP2P", "isP2pReady", "isPunchReady").
"""

import json
import os

SNAKE = {"sid": "sid", "ready": "is_ready", "version": "dev_imp_version", "pub_ip": "pub_ip",
         "pub_port": "pub_port", "pri_ip": "pri_ip", "pri_port": "pri_port", "nat_type": "nat_type"}
CAMEL = {"sid": "sid", "ready": "isReady", "version": "devImpVersion", "pub_ip": "pubIp",
         "pub_port": "pubPort", "pri_ip": "priIp", "pri_port": "priPort", "nat_type": "natType"}
# The client's members of a request, by dialect.
ASKED_SNAKE = {"pub_ip": "pub_ip", "pub_port": "pub_port", "pri_ip": "pri_ip", "pri_port": "pri_port",
               "nat_type": "nat_type"}
ASKED_CAMEL = {"pub_ip": "pubIP", "pub_port": "pubPort", "pri_ip": "priIP", "pri_port": "priPort",
               "nat_type": "natType"}

ACTIONS = {
    "request_p2p": ("request", SNAKE, ASKED_SNAKE),
    "is_p2p_ready": ("ready", SNAKE, ASKED_SNAKE),
    "is_punch_ready": ("punch", SNAKE, ASKED_SNAKE),
    "requestP2P": ("request", CAMEL, ASKED_CAMEL),
    "isP2pReady": ("ready", CAMEL, ASKED_CAMEL),
    "isPunchReady": ("punch", CAMEL, ASKED_CAMEL),
}


class P2PLink:
    def __init__(self, conf):
        self.sid = str(conf.get("sid", ""))
        self.addresses = conf.get("addresses", "")
        self.orders = conf.get("orders", "")

    def handles(self, action):
        return action in ACTIONS

    def _device(self):
        try:
            with open(self.addresses) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def _order(self, asked, names):
        order = {key: asked.get(member) for key, member in names.items()}
        tmp = self.orders + ".tmp"
        with open(tmp, "w") as f:
            json.dump(order, f)
        os.replace(tmp, self.orders)

    def answer(self, action, asked):
        kind, out, names = ACTIONS[action]
        if kind == "request" and isinstance(asked, dict):
            self._order(asked, names)
        device = self._device()
        if device is None:
            return {"result": {out["sid"]: self.sid, out["ready"]: 0}}
        result = {out["sid"]: self.sid, out["ready"]: 1}
        if kind != "punch":
            result[out["version"]] = 4
            for key in ("pub_ip", "pub_port", "pri_ip", "pri_port", "nat_type"):
                result[out[key]] = device.get(key)
        return {"result": result}
