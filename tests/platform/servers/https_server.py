#!/usr/bin/python3
"""HTTP(S) server for the outside-server layer's tests, on 127.0.0.1 and an ephemeral port.

Prints "PORT <n>" once listening. With --ca, a client certificate signed by that CA is required.
Each request is recorded (method, path, headers, body, client certificate subject and, for a
multipart/form-data body, its parts) as JSON into --record, when given. Answers depend on the
path (see the handlers below); "/rest/..." answers every method. With --record-dir every request
is also written there as <n>.json, numbered from 1.

The mail API stand-in: POST /graph/token/<tenant>/oauth2/v2.0/token (a form: the client secret
"segredo-errado" is refused with 401, any other gets the token "tok-graph-1" for an hour) and
POST /graph/users/<sender>/sendMail (202 with that bearer token, 401 with a Graph error object
otherwise).
"""
import argparse
import email.parser
import email.policy
import io
import json
import ssl
import stat
import sys
import threading
import time
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NFE_NS = "http://www.portalfiscal.inf.br/nfe"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"


def envelope12(body):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s"><soap:Body>%s'
            '</soap:Body></soap:Envelope>' % (SOAP12, body))


def make_zip(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, attr in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            if attr is not None:
                info.create_system = 3
                info.external_attr = attr << 16
            z.writestr(info, data)
    return buf.getvalue()


INI = "[SP]\r\nNfeStatusServico4=https://127.0.0.1/ws\r\nendereco=https://portal/WebServices.aspx\r\n"


def zips():
    return {
        "/zip/ini": make_zip([("nfeServidoresHom.ini", INI, None)]),
        "/zip/pasta": make_zip([("a.txt", "A", None), ("sub/", "", None), ("sub/b.txt", "B", None)]),
        "/zip/sobe": make_zip([("ok.txt", "ok", None), ("../fora.txt", "x", None)]),
        "/zip/absoluto": make_zip([("/tmp/fiscobot-absoluto.txt", "x", None)]),
        "/zip/unidade": make_zip([("C:\\Windows\\x.txt", "x", None)]),
        "/zip/link": make_zip([("ok.txt", "ok", None), ("link", "/etc/passwd", stat.S_IFLNK | 0o777)]),
        "/zip/grande": make_zip([("zeros.bin", b"\0" * (3 * 1024 * 1024), None)]),
        "/zip/corrompido": b"PK\x03\x04" + b"\x13\x37" * 200,
    }


def multipart_parts(ctype, body):
    """The parts of a multipart/form-data body: name, file name, content type and content."""
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    for part in msg.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get("Content-Type"),
            "content": part.get_payload(decode=True).decode("latin-1"),
        })
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        if not self.server.record_path and not self.server.record_dir:
            return
        cert = None
        try:
            peer = self.connection.getpeercert()
            if peer:
                cert = ",".join("%s=%s" % kv for rdn in peer.get("subject", ()) for kv in rdn)
        except Exception:
            cert = None
        info = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("latin-1"),
            "client_cert": cert,
        }
        ctype = self.headers.get("Content-Type", "")
        if ctype.lower().startswith("multipart/form-data"):
            info["parts"] = multipart_parts(ctype, body)
        if self.server.record_path:
            with open(self.server.record_path, "w", encoding="utf-8") as f:
                json.dump(info, f)
        if self.server.record_dir:
            with self.server.record_lock:
                self.server.record_count += 1
                n = self.server.record_count
            with open("%s/%d.json" % (self.server.record_dir, n), "w", encoding="utf-8") as f:
                json.dump(info, f)

    def send(self, status, body, ctype="application/soap+xml; charset=utf-8", reason=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        if reason:
            self.send_response(status, reason)
        else:
            self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def rest(self, body):
        """Every method: "/rest/eco" answers 200 with the method and body; "/rest/latin1" Latin-1
        text with its charset; "/rest/sem-charset" Windows-1252 bytes without a charset;
        "/rest/status/<n>" that status; "/rest/redirecionar" 302 to /rest/eco; "/rest/ir?para=<url>" 302 to that url."""
        p = self.path.split("?")[0]
        if p == "/rest/eco":
            return self.send(200, ("%s %s" % (self.command, body.decode("utf-8", "replace"))),
                             "text/plain; charset=utf-8")
        if p == "/rest/latin1":
            return self.send(200, "Servi\xe7o conclu\xeddo".encode("latin-1"), "text/plain; charset=ISO-8859-1")
        if p == "/rest/sem-charset":
            return self.send(200, "A\xe7\xe3o \u20ac".encode("cp1252"), "text/plain")
        if p.startswith("/rest/status/"):
            code = int(p.rsplit("/", 1)[1])
            return self.send(code, "resposta %d" % code, "text/plain; charset=utf-8")
        if p == "/rest/ir":
            para = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["para"][0]
            self.send_response(302)
            self.send_header("Location", para)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if p == "/rest/redirecionar":
            self.send_response(302)
            self.send_header("Location", "/rest/eco")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        return self.send(404, "", "text/plain")

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n)

    def do_PUT(self):
        body = self.read_body()
        self.record(body)
        return self.rest(body)

    do_DELETE = do_PUT
    do_PATCH = do_PUT

    def do_GET(self):
        self.record(b"")
        p = self.path.split("?")[0]
        if p.startswith("/rest/"):
            return self.rest(b"")
        z = self.server.zips.get(p)
        if z is not None:
            return self.send(200, z, "application/zip")
        if p == "/negado":
            return self.send(403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code>"
                             "<Message>Access Denied</Message></Error>", "application/xml")
        if p == "/texto":
            return self.send(200, "isto não é um zip", "text/plain; charset=utf-8")
        return self.send(404, "", "text/plain")

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        p = self.path
        if p.startswith("/rest/"):
            return self.rest(body)
        if p == "/soap/ok":
            return self.send(200, envelope12(
                '<nfeResultMsg xmlns="%s/wsdl/NFeStatusServico4"><retConsStatServ xmlns="%s" versao="4.00">'
                '<tpAmb>2</tpAmb><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo></retConsStatServ>'
                '</nfeResultMsg>' % (NFE_NS, NFE_NS)))
        if p == "/soap/resultado":
            return self.send(200, envelope12(
                '<ns2:nfeResultado xmlns:ns2="urn:x">&lt;ret&gt;a &amp;amp; b&lt;/ret&gt;'
                '</ns2:nfeResultado>'))
        if p.startswith("/soap/grande/"):
            # A reply of the service padded with a comment of the size asked, in bytes.
            n = int(p.rsplit("/", 1)[1])
            return self.send(200, envelope12(
                '<nfeResultMsg><!--%s--><retDistDFeInt><cStat>138</cStat></retDistDFeInt></nfeResultMsg>'
                % ("x" * n)))
        if p == "/soap/latin1":
            return self.send(200, '<?xml version="1.0" encoding="ISO-8859-1"?><r>Servi\xe7o</r>'.encode("latin-1"),
                             "text/xml; charset=ISO-8859-1")
        if p == "/status/404":
            return self.send(404, "", "text/html")
        if p == "/status/500":
            return self.send(500, "erro interno do servidor", "text/plain")
        if p == "/status/503":
            return self.send(503, "", "text/plain")
        if p == "/fault/500":
            return self.send(500, envelope12(
                '<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>'
                '<soap:Text xml:lang="pt">Falha no processamento &amp; validação</soap:Text></soap:Reason>'
                '</soap:Fault>'))
        if p == "/fault11/500":
            return self.send(500, '<s:Envelope xmlns:s="%s"><s:Body><s:Fault><faultcode>s:Server</faultcode>'
                             '<faultstring>Erro no municipio</faultstring></s:Fault></s:Body></s:Envelope>' % SOAP11,
                             "text/xml; charset=utf-8")
        if p == "/fault/200":
            return self.send(200, envelope12(
                '<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>'
                '<soap:Text xml:lang="pt">Mensagem rejeitada</soap:Text></soap:Reason></soap:Fault>'))
        if p.startswith("/graph/token/") and p.endswith("/oauth2/v2.0/token"):
            form = urllib.parse.parse_qs(body.decode("utf-8"))
            if form.get("client_secret") == ["segredo-errado"]:
                return self.send(401, json.dumps({"error": "invalid_client",
                                                  "error_description": "Invalid client secret provided."}),
                                 "application/json")
            return self.send(200, json.dumps({"token_type": "Bearer", "expires_in": 3600,
                                              "access_token": "tok-graph-1"}), "application/json")
        if p.startswith("/graph/users/") and p.endswith("/sendMail"):
            if self.headers.get("Authorization") == "Bearer tok-graph-1":
                return self.send(202, b"", "text/plain")
            return self.send(401, json.dumps({"error": {"code": "InvalidAuthenticationToken",
                                                        "message": "Access token validation failure."}}),
                             "application/json")
        if p == "/lento":
            time.sleep(3)
            return self.send(200, envelope12("<ok/>"))
        return self.send(404, "", "text/plain")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--ca", help="require client certificates signed by this CA")
    ap.add_argument("--record")
    ap.add_argument("--record-dir")
    a = ap.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    srv.record_path = a.record
    srv.record_dir = a.record_dir
    srv.record_lock = threading.Lock()
    srv.record_count = 0
    srv.zips = zips()
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        if a.ca:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(a.ca)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
