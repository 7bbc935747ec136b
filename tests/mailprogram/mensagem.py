#!/usr/bin/python3
"""Reads one message the SMTP sink wrote (<n>.json) as a mail reader would and prints a JSON
summary: envelope, subject, the header names, the body (type and decoded text) and the
attachments (name, type), each attachment saved into the folder given.

usage: mensagem.py SINK_JSON FOLDER
"""
import email
import email.policy
import json
import os
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        rec = json.load(f)
    msg = email.message_from_string(rec["data"], policy=email.policy.default)
    out = {"mail_from": rec["mail_from"], "rcpt": rec["rcpt"], "tls": rec["tls"], "user": rec["user"],
           "subject": str(msg["Subject"]), "headers": [k for k in msg.keys()], "body_type": "", "body": "",
           "anexos": []}
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            path = os.path.join(sys.argv[2], name)
            with open(path, "wb") as f:
                f.write(part.get_payload(decode=True))
            out["anexos"].append({"nome": name, "tipo": part.get_content_type(), "arquivo": path})
        elif not out["body_type"]:
            out["body_type"] = part.get_content_type()
            out["body"] = part.get_payload(decode=True).decode(part.get_content_charset() or "utf-8")
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
