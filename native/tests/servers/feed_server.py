"""A plain-HTTP test server for the guarded fetches: calendar feeds with
validators, redirect chains (also to internal addresses written in every
form), oversize and slow bodies.

usage: feed_server.py HOST PORT TRAP_PORT
Prints "ready" when listening. TRAP_PORT is where the trap servers listen on
internal addresses; redirects to internal targets point there.
Routes:
  /feed.ics           a feed with ETag "v1" and a Last-Modified; a matching
                      If-None-Match (or If-Modified-Since) answers 304 with
                      the ETag, /feed-bare.ics answers its 304 without one
  /feed206.ics        the feed with status 206
  /chain/N            N more redirects, then /feed.ics
  /to?u=URL           302 to URL
  /big                a chunked body of 10 MiB + 1
  /exact              exactly 10 MiB, beginning like a calendar
  /declared           declares 10 MiB + 1
  /html               an HTML page with 200
  /status/N           status N
  /slow               head now, body one byte every 2 s
  /headers            two Set-Cookie, a non-ASCII value
  /echo               the request line and headers, as text
"""
import http.server
import socketserver
import sys
import time
import urllib.parse

FEED = b"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"
CAP = 10 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        path, q = u.path, urllib.parse.parse_qs(u.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path in ("/feed.ics", "/feed-bare.ics"):
            tag = '"v1"'
            if self.headers.get("If-None-Match") == tag or self.headers.get("If-Modified-Since") == "Mon, 01 Jan 2024 00:00:00 GMT":
                return self.send(304, headers=[("ETag", "  " + tag + "  ")] if path == "/feed.ics" else [])
            return self.send(200, FEED, [("Content-Type", "text/calendar"), ("ETag", tag),
                                         ("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")])
        if path == "/feed206.ics":
            return self.send(206, FEED)
        if path.startswith("/chain/"):
            n = int(path.split("/")[2])
            return self.send(302, b"hop", [("Location", "/chain/%d" % (n - 1) if n > 1 else "/feed.ics")])
        if path == "/to":
            return self.send(int(q.get("s", ["302"])[0]), b"redirect body", [("Location", q["u"][0])])
        if path in ("/big", "/exact", "/declared"):
            self.send_response(200)
            size = CAP + 1 if path != "/exact" else CAP
            if path == "/big":
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if path == "/declared":
                return
            data = FEED + b"x" * (size - len(FEED))
            try:
                step = 1 << 20
                for i in range(0, len(data), step):
                    piece = data[i:i + step]
                    if path == "/big":
                        self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    else:
                        self.wfile.write(piece)
                if path == "/big":
                    self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            return
        if path == "/html":
            return self.send(200, b"<html><body>Error</body></html>", [("Content-Type", "text/html")])
        if path.startswith("/status/"):
            return self.send(int(path.split("/")[2]), b"status body")
        if path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b"B")
                    self.wfile.flush()
                    time.sleep(2)
            except OSError:
                pass
            return
        if path == "/headers":
            self.send_response(200)
            self.send_header("Set-Cookie", "a=1")
            self.send_header("Set-Cookie", "b=2")
            self.send_header("X-Binary", "caf\xe9")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
            return
        if path == "/echo":
            text = self.command + " " + self.path + "\n" + "".join(
                "%s: %s\n" % (k.lower(), v) for k, v in self.headers.items()) + "\n" + body.decode("utf-8", "replace")
            return self.send(200, text.encode())
        return self.send(404, b"nothing here")

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_GET

    def handle_one_request(self):
        # Extension methods (PROPFIND, get) are echoed as well.
        try:
            super().handle_one_request()
        except ConnectionError:
            pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.do_GET
        raise AttributeError(name)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = 2


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    server = Server((host, port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
