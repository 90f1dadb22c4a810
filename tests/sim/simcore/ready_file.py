"""The ready file tells a test which ports a peer bound: one "name=port" line
per listener. It is written to a temporary name and renamed, so a reader sees
either nothing or the whole file."""

import os


def write_ready_file(path, ports):
    if not path:
        return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        for name, port in ports.items():
            f.write("%s=%d\n" % (name, port))
    os.replace(tmp, path)


def read_ready_file(path):
    ports = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if name:
                ports[name] = int(value)
    return ports
