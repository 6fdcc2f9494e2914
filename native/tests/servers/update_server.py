"""A release server of the updater over TLS on loopback.

usage: update_server.py CERT_DIR SITE_DIR
Makes a throwaway CA and server certificate in CERT_DIR (ca.pem is the one to
trust), listens on 127.0.0.1 at a free port and prints the port. Serves the
files of SITE_DIR by path; SITE_DIR/routes.json may map a path to
{"status": N, "location": "..."} (redirects, errors). Each request's path and
headers are appended as one JSON line to SITE_DIR/requests.jsonl."""
import http.server
import json
import os
import socketserver
import ssl
import sys

sys.path.insert(0, os.path.dirname(__file__))
from tlsutil import make_certs  # noqa: E402

CERTS, SITE = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        with open(os.path.join(SITE, "requests.jsonl"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        routes = {}
        try:
            with open(os.path.join(SITE, "routes.json")) as f:
                routes = json.load(f)
        except OSError:
            pass
        if path in routes:
            r = routes[path]
            self.send_response(r["status"])
            if "location" in r:
                self.send_header("Location", r["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.normpath(os.path.join(SITE, path.lstrip("/")))
        if not file.startswith(os.path.abspath(SITE) + os.sep) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    ca, cert, key = make_certs(CERTS)
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
