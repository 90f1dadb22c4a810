#!/usr/bin/python3
"""The push benchmark's anchor: a python3-websockets client that keeps one
signed connection to the push server and answers every pushed frame with
its acknowledgement, nothing more.

    push_ack_client.py --url wss://localhost:PORT/v1/websocket?... --ca ca.pem \\
                       --header Access-Key=.. --header Terminal-UUID=.. --header Signature=..
"""

import argparse
import asyncio
import json
import ssl

import websockets


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--url", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--header", action="append", default=[])
    args = p.parse_args()
    headers = [tuple(h.split("=", 1)) for h in args.header]
    context = ssl.create_default_context(cafile=args.ca)
    async with websockets.connect(args.url, ssl=context, extra_headers=headers, ping_interval=None,
                                  max_size=None, compression=None) as ws:
        async for message in ws:
            frame = json.loads(message)
            if isinstance(frame, dict) and "id" in frame:
                await ws.send(json.dumps({"error_code": 0, "id": frame["id"]}, separators=(",", ":")))


if __name__ == "__main__":
    asyncio.run(main())
