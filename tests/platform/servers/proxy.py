#!/usr/bin/python3
"""HTTP proxy for the tests (CONNECT tunnels only), on 127.0.0.1 and an ephemeral port.

Prints "PORT <n>". Requires Proxy-Authorization Basic with --user/--password (407 otherwise) and
appends one line per tunnel to --log: "<user> <host:port>".
"""
import argparse
import base64
import os
import select
import socket
import sys
import threading


def pipe(a, b):
    socks = [a, b]
    try:
        while True:
            r, _, _ = select.select(socks, [], [], 30)
            if not r:
                return
            for s in r:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass


def handle(conn, cfg):
    try:
        f = conn.makefile("rb")
        request = f.readline().decode("latin-1").split()
        headers = {}
        while True:
            line = f.readline().decode("latin-1").strip()
            if not line:
                break
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        auth = headers.get("proxy-authorization", "")
        user = None
        if auth.lower().startswith("basic "):
            u, _, p = base64.b64decode(auth[6:]).decode().partition(":")
            if u == cfg.user and p == cfg.password:
                user = u
        if len(request) < 2 or request[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        if user is None:
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
                         b"Content-Length: 0\r\n\r\n")
            return
        host, _, port = request[1].rpartition(":")
        upstream = socket.create_connection((host, int(port)))
        with open(cfg.log, "a") as log:
            log.write("%s %s\n" % (user, request[1]))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        pipe(conn, upstream)
        upstream.close()
    except Exception:
        pass
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--log", required=True)
    cfg = ap.parse_args()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c, cfg), daemon=True).start()


if __name__ == "__main__":
    main()
