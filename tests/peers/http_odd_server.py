#!/usr/bin/python3
"""HTTP/1.1 answers nginx will not send, for the download tests.

Writes "http=<port>" to --ready-file once it listens on 127.0.0.1. Each
connection is numbered; answers that name the connection let a test tell
whether a request went over a kept one.

  /len-010        Content-Length "010" with 10 body bytes
  /len-hex        Content-Length "0x10" with 16 body bytes
  /no-length      200 without length or chunking, body until the close
  /cut            Content-Length 1000, 500 bytes, then the close
  /whole-then-close  Content-Length 10 with its 10 bytes in one write, then
                  the close at once (no "Connection: close" said)
  /big-then-close the same with 100000 bytes, more than the body buffer holds
  /stall          Content-Length 1000, 500 bytes, then nothing for a minute
  /stall-enc      the same with "secret-key-id: key-1" (an encrypted body)
  /hang           reads the request and answers nothing for a minute
  /moved-body     302 to /where with a 5-byte body on a kept connection
  /where          200 "conn=<n>"
"""
import argparse
import itertools
import socket
import threading
import time

counter = itertools.count(1)


def answer(conn, number, path):
    if path == "/len-010":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 010\r\nConnection: keep-alive\r\n\r\n" + b"0123456789")
    elif path == "/len-hex":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\nConnection: keep-alive\r\n\r\n" + b"x" * 16)
    elif path == "/no-length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end")
        return False
    elif path == "/cut":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: keep-alive\r\n\r\n" + b"c" * 500)
        return False
    elif path in ("/whole-then-close", "/big-then-close"):
        body = b"0123456789" if path == "/whole-then-close" else bytes(i % 251 for i in range(100000))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        return False
    elif path == "/stall":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: keep-alive\r\n\r\n" + b"s" * 500)
        time.sleep(60)
        return False
    elif path == "/stall-enc":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nsecret-key-id: key-1\r\n"
                     b"Connection: keep-alive\r\n\r\n" + b"e" * 500)
        time.sleep(60)
        return False
    elif path == "/hang":
        time.sleep(60)
        return False
    elif path == "/moved-body":
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: /where\r\nContent-Length: 5\r\n"
                     b"Connection: keep-alive\r\n\r\nmoved")
    elif path == "/where":
        body = ("conn=%d" % number).encode()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: keep-alive\r\n\r\n" % len(body) + body)
    elif path in ("/echo/q/a?x=1", "/echo/d/get?f=/r/a"):
        # Relative redirects of a target with a query.
        location = b"?x=2" if path.startswith("/echo/q/") else b"b"
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + location + b"\r\nContent-Length: 0\r\n"
                     b"Connection: keep-alive\r\n\r\n")
    elif path.startswith("/echo/"):
        # The target as the server received it.
        body = path.encode()
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: keep-alive\r\n\r\n" % len(body) + body)
    else:
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n")
    return True


def serve(conn):
    number = next(counter)
    data = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, data = data.split(b"\r\n\r\n", 1)
            parts = head.split(b"\r\n")[0].split(b" ")
            path = parts[1].decode() if len(parts) > 1 else "/"
            if not answer(conn, number, path):
                return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(args.ready_file + ".part", "w") as ready:
        ready.write("http=%d\n" % listener.getsockname()[1])
    import os
    os.rename(args.ready_file + ".part", args.ready_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
