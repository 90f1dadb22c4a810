"""A model of the device cache: a most-recently-used list of keyed values.

Reads a trace (one operation per line, keys in hex) on standard input and
prints one line per operation, for the cache test to compare with its own.
"""
import sys


class Model:
    def __init__(self, capacity):
        self.capacity = capacity if capacity > 0 else 32
        self.order = []  # keys, most recently used first
        self.values = {}
        self.lower = True

    def normalize(self, key):
        if not self.lower:
            return key
        return bytes(b + 32 if 65 <= b <= 90 else b for b in key)

    def insert(self, key, value):
        if value == 0:
            return False
        if key in self.values:
            self.values[key] = value  # replacing is not a use
            return True
        if len(self.values) >= self.capacity and self.order:
            self.erase(self.order[-1])
        self.order.insert(0, key)
        self.values[key] = value
        return True

    def find(self, key, promote):
        if key not in self.values:
            return 0
        if promote:
            self.order.remove(key)
            self.order.insert(0, key)
        return self.values[key]

    def erase(self, key):
        if key in self.values:
            del self.values[key]
            self.order.remove(key)

    def reset(self, capacity):
        self.__init__(capacity)
        self.lower = True


def key_of(word):
    """A key of the trace: "k" followed by its bytes in hex."""
    return bytes.fromhex(word[1:])


def main():
    model = Model(32)
    out = []
    for line in sys.stdin:
        op, *args = line.split()
        if op == "reset":
            lower = model.lower
            model.reset(int(args[0]))
            model.lower = lower
            out.append("ok")
        elif op == "lower":
            model.lower = args[0] == "1"
            out.append("ok")
        elif op == "put":
            model.insert(model.normalize(key_of(args[0])), int(args[1]))
            out.append("ok")
        elif op == "insert":
            out.append("1" if model.insert(key_of(args[0]), int(args[1])) else "0")
        elif op == "get":
            out.append(str(model.find(model.normalize(key_of(args[0])), True)))
        elif op == "find":
            out.append(str(model.find(key_of(args[0]), args[1] == "1")))
        elif op == "erase":
            model.erase(key_of(args[0]))
            out.append("ok")
        elif op == "remove":
            for key in args:
                model.erase(model.normalize(key_of(key)))
            out.append("ok")
        elif op == "clear":
            model.values.clear()
            model.order.clear()
            out.append("ok")
        elif op == "walk":
            # Walk, removing the entry returned at step `cut` (1-based, 0 for
            # none): the walk goes on with the entry after it, so it still
            # yields every value it started with.
            cut = int(args[0])
            seen = [str(model.values[key]) for key in model.order]
            if 0 < cut <= len(model.order):
                model.erase(model.order[cut - 1])
            out.append(" ".join(seen) if seen else "-")
        elif op == "size":
            out.append(str(len(model.values)))
        else:
            raise SystemExit("unknown operation " + op)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
