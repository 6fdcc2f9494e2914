"""A real OAuth 2.0 provider for the token-client tests, over TLS (oauthlib's
server endpoints behind http.server).

usage: oauth_server.py CERT_DIR HOST NAME
One registered public client "zelk-desktop" (redirect URI
"zelk://oauth/callback") holding the authorization code "code-1" issued with
the PKCE challenge of the verifier "verifier-0123456789-abcdefghijklmnopqrstuvwxyz"
(S256). Routes: POST /token (authorization_code, refresh_token), GET /userinfo
(bearer), POST /revoke, GET /log (what was revoked, the last token request).
Prints the port."""
import base64
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from tlsutil import make_certs  # noqa: E402

from oauthlib.oauth2 import RequestValidator, Server  # noqa: E402

CLIENT, REDIRECT = "zelk-desktop", "zelk://oauth/callback"
VERIFIER = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz"
CHALLENGE = base64.urlsafe_b64encode(hashlib.sha256(VERIFIER.encode()).digest()).rstrip(b"=").decode()
CODES = {"code-1": {"challenge": CHALLENGE}}
TOKENS, REFRESH, REVOKED, LOG = {}, {}, [], {}


class Validator(RequestValidator):
    def client_authentication_required(self, request, *a, **k):
        return False

    def authenticate_client_id(self, client_id, request, *a, **k):
        if client_id in (None, CLIENT):
            request.client = type("C", (), {"client_id": CLIENT})()
            return True
        return False

    def validate_code(self, client_id, code, client, request, *a, **k):
        if code not in CODES:
            return False
        request.user, request.scopes = "user-1", ["profile"]
        return True

    def is_pkce_required(self, client_id, request):
        return True

    def get_code_challenge(self, code, request):
        return CODES.get(code, {}).get("challenge")

    def get_code_challenge_method(self, code, request):
        return "S256"

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *a, **k):
        return redirect_uri == REDIRECT

    def validate_grant_type(self, client_id, grant_type, client, request, *a, **k):
        return grant_type in ("authorization_code", "refresh_token")

    def save_bearer_token(self, token, request, *a, **k):
        TOKENS[token["access_token"]] = request.user
        if "refresh_token" in token:
            REFRESH[token["refresh_token"]] = request.user

    def invalidate_authorization_code(self, client_id, code, request, *a, **k):
        CODES.pop(code, None)

    def get_default_scopes(self, client_id, request, *a, **k):
        return ["profile"]

    def validate_refresh_token(self, refresh_token, client, request, *a, **k):
        if refresh_token in REFRESH:
            request.user = REFRESH[refresh_token]
            return True
        return False

    def get_original_scopes(self, refresh_token, request, *a, **k):
        return ["profile"]

    def rotate_refresh_token(self, request):
        return True

    def validate_bearer_token(self, token, scopes, request):
        if token in TOKENS:
            request.user = TOKENS[token]
            return True
        return False

    def revoke_token(self, token, token_type_hint, request, *a, **k):
        REVOKED.append(token)
        TOKENS.pop(token, None)
        REFRESH.pop(token, None)


SERVER = Server(Validator())


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, status, headers, body):
        data = (body or "").encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer_oauthlib(self, result):
        headers, body, status = result  # oauthlib's order
        self.answer(status, headers, body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode()
        uri = "https://%s%s" % (self.headers["Host"], self.path)
        headers = dict(self.headers.items())
        if self.path == "/token":
            LOG["last_token_request"] = {"body": body, "authorization": self.headers.get("Authorization"),
                                         "accept": self.headers.get("Accept"),
                                         "content_type": self.headers.get("Content-Type")}
            return self.answer_oauthlib(SERVER.create_token_response(uri, "POST", body, headers))
        if self.path == "/revoke":
            return self.answer_oauthlib(SERVER.create_revocation_response(uri, "POST", body, headers))
        self.answer(404, {}, "")

    def do_GET(self):
        uri = "https://%s%s" % (self.headers["Host"], self.path)
        if self.path == "/userinfo":
            ok, req = SERVER.verify_request(uri, "GET", None, dict(self.headers.items()), ["profile"])
            if not ok:
                return self.answer(401, {"Content-Type": "application/json"}, '{"error":"invalid_token"}')
            return self.answer(200, {"Content-Type": "application/json"}, json.dumps({"sub": req.user, "name": "Tên"}))
        if self.path == "/log":
            return self.answer(200, {"Content-Type": "application/json"}, json.dumps({"revoked": REVOKED, **LOG}))
        self.answer(404, {}, "")


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    folder, host, name = sys.argv[1], sys.argv[2], sys.argv[3]
    ca, cert, key = make_certs(folder, (name,), (host,))
    server = TlsServer((host, 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
