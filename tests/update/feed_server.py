#!/usr/bin/env python3
"""A test update source: HTTPS on 127.0.0.1 with a certificate from a test CA of its own.

    feed_server.py DIR

Makes DIR/ca.pem (the CA the client is told to trust) and the server's certificate for
"localhost" and 127.0.0.1, listens on an ephemeral port and prints "port N" once it
accepts connections. Every request reads DIR/routes.json anew: an object from the raw
request path to its answer,

    {"/feed/latest.json": {"status": 200, "file": "/abs/latest.json"},
     "/slow/latest.json": {"delay": 30},
     "/r1/latest.json":   {"status": 302, "location": "https://localhost:N/r2/latest.json"},
     "/big.exe":          {"zeros": 268435456}}

("body" is literal text, "file" a file sent as it is, "zeros" that many zero bytes; "delay"
seconds before the answer). Unknown paths answer 404. Each request appends one JSON line
to DIR/log.jsonl: path, the ALPN protocol chosen (h2 is preferred when offered),
User-Agent and Accept.
"""

import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_certs(d):
    ca_key, ca = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
    key, csr, crt = (os.path.join(d, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(d, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=Zandoric Test CA")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", crt, "-days", "2", "-extfile", ext)
    return crt, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        alpn = self.connection.selected_alpn_protocol() if hasattr(self.connection, "selected_alpn_protocol") else None
        with self.log_lock, open(os.path.join(self.root, "log.jsonl"), "a") as f:
            f.write(json.dumps({"path": self.path, "alpn": alpn or "",
                                "user_agent": self.headers.get("User-Agent", ""),
                                "accept": self.headers.get("Accept", "")}) + "\n")
        try:
            with open(os.path.join(self.root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        r = routes.get(self.path)
        if r is None:
            r = {"status": 404, "body": "not found"}
        if r.get("delay"):
            time.sleep(float(r["delay"]))
        status = int(r.get("status", 200))
        self.send_response(status)
        if "location" in r:
            self.send_header("Location", r["location"])
        if "zeros" in r:
            n = int(r["zeros"])
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = bytes(1 << 20)
            while n > 0:
                k = min(n, len(block))
                self.wfile.write(block[:k])
                n -= k
            return
        if "file" in r:
            size = os.path.getsize(r["file"])
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(r["file"], "rb") as f:
                while True:
                    b = f.read(1 << 20)
                    if not b:
                        break
                    self.wfile.write(b)
            return
        body = r.get("body", "").encode()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    d = os.path.abspath(sys.argv[1])
    crt, key = make_certs(d)
    Handler.root = d
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    ctx.set_alpn_protocols(["h2", "http/1.1"])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
