#!/usr/bin/python3
"""SMTP sink for the tests, on 127.0.0.1 and an ephemeral port. Prints "PORT <n>".

--mode plain      no TLS at all (and no STARTTLS offered)
--mode starttls   offers STARTTLS (and AUTH only after it)
--mode implicit   TLS from the first byte (port 465 style)
--auth            requires AUTH (PLAIN or LOGIN) with --user/--password before MAIL
--refuse-rcpt X   answers 550 to RCPT TO addresses containing X
--fail-first N    answers 451 to the DATA of the first N messages (a passing failure)
--drop-at STEP    drops the connection without a reply: "rcpt" at the first RCPT TO, "data-end"
                  once the message data has arrived (the message is kept, as a server that had
                  it before the connection broke)
--refuse-data-after S  holds the answer to each message's data S seconds (a file "retida" in
                  --out says the hold began), then refuses it: "554 5.7.1 Mensagem recusada pela
                  politica do servidor" (nothing is kept)
--refuse-data-text T  the refusal's line instead of that one
Every message received is written to --out as <n>.json: envelope, whether TLS was on, the
authenticated user, the raw data and the subject as a mail reader decodes it.
"""
import argparse
import base64
import email
import email.header
import json
import os
import socket
import ssl
import sys
import threading
import time


class Session:
    def __init__(self, conn, cfg, counter):
        self.conn, self.cfg, self.counter = conn, cfg, counter
        self.tls = cfg.mode == "implicit"
        self.file = conn.makefile("rb")
        self.user = None
        self.reset()

    def reset(self):
        self.mail_from, self.rcpt = None, []

    def send(self, line):
        self.conn.sendall((line + "\r\n").encode())

    def drop(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()
        raise EOFError

    def readline(self):
        line = self.file.readline()
        if not line:
            raise EOFError
        return line.decode("utf-8", "replace").rstrip("\r\n")

    def run(self):
        self.send("220 sink ESMTP")
        while True:
            line = self.readline()
            cmd = line[:4].upper()
            arg = line[5:] if len(line) > 5 else ""
            if cmd in ("EHLO", "HELO"):
                caps = ["250-sink"]
                if self.cfg.mode == "starttls" and not self.tls:
                    caps.append("250-STARTTLS")
                if self.cfg.auth and (self.tls or self.cfg.mode == "plain"):
                    caps.append("250-AUTH PLAIN LOGIN")
                caps.append("250 8BITMIME")
                for c in caps:
                    self.send(c)
            elif line.upper() == "STARTTLS" and self.cfg.mode == "starttls" and not self.tls:
                self.send("220 go ahead")
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(self.cfg.cert, self.cfg.key)
                self.conn = ctx.wrap_socket(self.conn, server_side=True)
                self.file = self.conn.makefile("rb")
                self.tls = True
            elif cmd == "AUTH":
                parts = arg.split()
                mech = parts[0].upper() if parts else ""
                if mech == "PLAIN":
                    data = parts[1] if len(parts) > 1 else None
                    if data is None:
                        self.send("334 ")
                        data = self.readline()
                    fields = base64.b64decode(data).split(b"\0")
                    user, pw = fields[1].decode(), fields[2].decode()
                elif mech == "LOGIN":
                    self.send("334 VXNlcm5hbWU6")
                    user = base64.b64decode(self.readline()).decode()
                    self.send("334 UGFzc3dvcmQ6")
                    pw = base64.b64decode(self.readline()).decode()
                else:
                    self.send("504 unknown mechanism")
                    continue
                if user == self.cfg.user and pw == self.cfg.password:
                    self.user = user
                    self.send("235 ok")
                else:
                    self.send("535 authentication failed")
            elif cmd == "MAIL":
                if self.cfg.auth and not self.user:
                    self.send("530 authentication required")
                    continue
                self.mail_from = arg.split(":", 1)[1].strip()
                self.send("250 ok")
            elif cmd == "RCPT":
                if self.cfg.drop_at == "rcpt":
                    self.drop()
                addr = arg.split(":", 1)[1].strip()
                if self.cfg.refuse_rcpt and self.cfg.refuse_rcpt in addr:
                    self.send("550 mailbox unavailable")
                    continue
                self.rcpt.append(addr)
                self.send("250 ok")
            elif cmd == "DATA":
                with self.counter["lock"]:
                    falhar = self.counter.get("falhas", 0) < self.cfg.fail_first
                    if falhar:
                        self.counter["falhas"] = self.counter.get("falhas", 0) + 1
                if falhar:
                    self.send("451 try again later")
                    continue
                self.send("354 end with .")
                data = []
                while True:
                    l = self.file.readline()
                    if l in (b".\r\n", b".\n", b""):
                        break
                    if l.startswith(b".."):
                        l = l[1:]
                    data.append(l)
                if self.cfg.refuse_data_after is not None:
                    open(os.path.join(self.cfg.out, "retida"), "w").close()
                    time.sleep(self.cfg.refuse_data_after)
                    self.reset()
                    self.send(self.cfg.refuse_data_text)
                    continue
                with self.counter["lock"]:
                    self.counter["n"] += 1
                    n = self.counter["n"]
                raw = b"".join(data)
                subject = email.message_from_bytes(raw).get("Subject", "")
                subject = str(email.header.make_header(email.header.decode_header(subject)))
                with open(os.path.join(self.cfg.out, "%d.json" % n), "w") as f:
                    json.dump({"mail_from": self.mail_from, "rcpt": self.rcpt, "tls": self.tls,
                               "user": self.user, "subject": subject,
                               "data": raw.decode("utf-8", "replace")}, f, ensure_ascii=False)
                self.reset()
                if self.cfg.drop_at == "data-end":
                    self.drop()
                self.send("250 queued")
            elif cmd == "RSET":
                self.reset()
                self.send("250 ok")
            elif cmd == "NOOP":
                self.send("250 ok")
            elif cmd == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("502 not implemented")


def serve(conn, cfg, counter):
    try:
        if cfg.mode == "implicit":
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cfg.cert, cfg.key)
            conn = ctx.wrap_socket(conn, server_side=True)
        Session(conn, cfg, counter).run()
    except Exception:
        pass
    finally:
        try:
            conn.close()
        except Exception:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="plain", choices=["plain", "starttls", "implicit"])
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--auth", action="store_true")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--refuse-rcpt", default="")
    ap.add_argument("--fail-first", type=int, default=0)
    ap.add_argument("--drop-at", default="", choices=["", "rcpt", "data-end"])
    ap.add_argument("--refuse-data-after", type=float, default=None)
    ap.add_argument("--refuse-data-text", default="554 5.7.1 Mensagem recusada pela politica do servidor")
    ap.add_argument("--out", required=True)
    cfg = ap.parse_args()
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    counter = {"n": 0, "lock": threading.Lock()}
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn, cfg, counter), daemon=True).start()


if __name__ == "__main__":
    main()
