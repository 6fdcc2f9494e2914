"""A scripted fake of the cloud API over TLS on loopback.

usage: cloud_api.py CERT_DIR [HOST [NAME]]
Makes a throwaway CA and server certificate in CERT_DIR (ca.pem is the one to
trust), listens on HOST (127.0.0.1) at a free port and prints the port.
Routes:
  /login        200, {"user": {...}, "token": "tok-…"} (POST)
  /login401     401, the same body
  /empty-token  200, {"token": ""}
  /nested       200, {"data": {"token": "x"}}
  /echo         200, the request as JSON: method, path, headers, body
  /redirect     302 to /echo, with its own body
  /no-type      200 without Content-Type
  /bad-utf8     200, bytes that are not UTF-8
  /declared-big 200 declaring a Content-Length of 64 MiB + 1
  /exact-cap    200, exactly 64 MiB
  /over-cap     200, 64 MiB + 1 bytes
  /slow         waits 5 s before answering
Every request is counted; /count answers the number so far."""
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from tlsutil import make_certs  # noqa: E402

COUNT = [0]
CAP = 64 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, status, body, ctype="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        path = self.path.split("?")[0]
        if path != "/count":
            COUNT[0] += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        login = json.dumps({"user": {"id": 7}, "token": "tok-captured-123"})
        if path == "/login":
            return self.send(200, login)
        if path == "/login401":
            return self.send(401, login)
        if path == "/empty-token":
            return self.send(200, '{"token":""}')
        if path == "/nested":
            return self.send(200, '{"data":{"token":"x"}}')
        if path == "/echo":
            return self.send(200, json.dumps({"method": self.command, "path": self.path,
                                              "headers": [[k, v] for k, v in self.headers.items()],
                                              "body": body.decode("utf-8", "replace"), "hasBody": length > 0 or
                                              "Content-Length" in self.headers}))
        if path == "/redirect":
            return self.send(302, "moved", "text/plain", [("Location", "/echo")])
        if path == "/no-type":
            return self.send(200, "plain", None)
        if path == "/bad-utf8":
            return self.send(200, b"a\xffb\xe2\x82c\xf0\x9f\x98", "text/plain")
        if path == "/declared-big":
            self.send_response(200)
            self.send_header("Content-Length", str(CAP + 1))
            self.end_headers()
            self.wfile.write(b"x" * 1024)
            return
        if path in ("/exact-cap", "/over-cap"):
            size = CAP if path == "/exact-cap" else CAP + 1
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"a" * (1 << 20)
            left = size
            try:
                while left:
                    n = min(left, len(chunk))
                    self.wfile.write(chunk[:n])
                    left -= n
            except OSError:
                pass
            return
        if path == "/slow":
            time.sleep(5)
            return self.send(200, "late", "text/plain")
        if path == "/count":
            return self.send(200, str(COUNT[0]), "text/plain")
        return self.send(404, "not found", "text/plain")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    folder = sys.argv[1]
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    names = (sys.argv[3],) if len(sys.argv) > 3 else ("localhost",)
    ca, cert, key = make_certs(folder, names, (host,))
    server = Server((host, 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
