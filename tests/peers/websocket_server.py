#!/usr/bin/python3
"""WebSocket server over TLS for the client tests, on python3-websockets.

What it does for a connection depends on the request path:
  /echo       sends every message back as it came
  /ping       pings with the payload "abcd", logs "event pong ok" when the
              matching pong comes, and tells the client "pong ok"
  /fragments  sends "Hello, world" as three fragments, then echoes
  /bound      sends one binary message of exactly 16 MiB (byte i is i % 251)
  /oversize   sends one binary message of 16 MiB + 1 bytes
  /close      closes with code 1000 and logs "event closed <code>" with the
              code of the client's answer

The log file gets the library's debug lines, among them one "< PING" line
per ping the client sends, and this script's "event" lines.
"""

import argparse
import asyncio
import logging
import ssl

import websockets

MIB16 = 16 * 1024 * 1024
# Made once at start, by repetition: building it byte by byte for each
# connection costs seconds of CPU, which on a loaded machine outlasts the
# client's silence time-out before the first byte goes out.
BOUND_MESSAGE = (bytes(range(251)) * (MIB16 // 251 + 1))[:MIB16]


async def handler(ws, path=None):
    path = path if path is not None else ws.path
    log = logging.getLogger("peer")
    if path == "/ping":
        waiter = await ws.ping(b"abcd")
        await asyncio.wait_for(waiter, 30)
        log.info("event pong ok")
        await ws.send("pong ok")
    elif path == "/fragments":
        await ws.send(["Hel", "lo, ", "world"])
    elif path == "/bound":
        await ws.send(BOUND_MESSAGE)
    elif path == "/oversize":
        await ws.send(b"\0" * (MIB16 + 1))
    elif path == "/close":
        await ws.close(code=1000)
        log.info("event closed %s", ws.close_code)
        return
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(name)s %(message)s")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(handler, "127.0.0.1", args.port, ssl=context, ping_interval=None,
                                max_size=None, compression=None):
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
