"""Connected accounts in the real program.

A stand-in OAuth provider over TLS on loopback (a throwaway certificate for
Google's host names whose CA the program is told to trust; the test build's
network settings route those hosts to it)
answers Google's token, user-information and revocation paths. The page's
browser opener is answered here: the test reads the authorization address and
hands the callback to the running instance as a second start with the
`zelk://oauth/callback` link, as a browser would. A forged state is refused
without a token request; the real one completes the PKCE exchange. The account
survives a restart, and disconnecting it revokes the token and removes the row
and the stored tokens for good. A private session bus with an unlocked keyring
holds the tokens."""
import base64
import hashlib
import http.server
import json
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import shell_e2e as h

sys.path.insert(0, str(h.ROOT / "native" / "tests" / "servers"))
sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
from tlsutil import make_certs  # noqa: E402
import fake_cloud as fc  # noqa: E402

CLIENT_ID = "zelk-e2e-client"
# Google's token and revocation host and its user-information host, both sent to the stand-in.
HOSTS = ("oauth2.googleapis.com", "openidconnect.googleapis.com")
ACCESS, REFRESH = "e2e-access-1", "e2e-refresh-1"

# The page's browser opener is answered here: the address is kept for the test.
CAPTURE_OPENER = """
const g = window.__ZELK_NATIVE__;
if (!g.__e2eOpener) {
  window.__e2eOpened = [];
  const real = g.post;
  g.post = (cmd, args) => {
    if (cmd !== 'plugin:opener|open_url') return real(cmd, args);
    window.__e2eOpened.push(args.url);
    return Promise.resolve(new Response('{"ok":null}', {headers: {'Content-Type': 'application/json'}}));
  };
  g.__e2eOpener = true;
}
return true;
"""

# The build carries no client id: the test gives Google one in the running page.
GIVE_CLIENT_ID = """
const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('oauth');
store.clientIds.google = arguments[0];
return [store.isConfigured('google'), JSON.stringify(store.clientIds)];
"""


class Provider:
    """Google's token, user-information and revocation paths, checking the PKCE verifier against the challenge
    of the authorization address the test registered for a code."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zelk-oauth-")
        self.ca, cert, key = make_certs(self.tmp.name, dns_names=HOSTS)
        self.codes, self.requests, self.revoked = {}, [], []
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def answer(self, status, body):
                data = json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                form = dict(urllib.parse.parse_qsl(self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()))
                provider.requests.append((self.path, form))
                if self.path == "/revoke":
                    provider.revoked.append(form.get("token"))
                    return self.answer(200, {})
                if self.path != "/token":
                    return self.answer(404, {"error": "not_found"})
                challenge = provider.codes.pop(form.get("code"), None)
                verifier = form.get("code_verifier", "")
                digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                ok = (form.get("grant_type") == "authorization_code" and form.get("client_id") == CLIENT_ID
                      and form.get("redirect_uri") == "zelk://oauth/callback" and challenge is not None
                      and digest == challenge and "client_secret" not in form)
                if not ok:
                    return self.answer(400, {"error": "invalid_grant", "error_description": "bad code or verifier"})
                self.answer(200, {"access_token": ACCESS, "refresh_token": REFRESH, "expires_in": 3600, "token_type": "Bearer"})

            def do_GET(self):
                provider.requests.append((self.path, self.headers.get("Authorization")))
                if self.path == "/v1/userinfo" and self.headers.get("Authorization") == "Bearer " + ACCESS:
                    return self.answer(200, {"email": "an@example.test", "name": "An Nguyễn", "picture": ""})
                self.answer(401, {"error": "invalid_token"})

        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.tmp.cleanup()


def open_tab(d):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/settings?tab=connected'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-provider=\"google\"]')"), "the connected-accounts tab")


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", css)


def account_rows(d):
    return h.plugin_query(d, "com.zelk.accounts", "SELECT id, provider, email, status, is_default FROM oauth_accounts")


def secret(d, account):
    return h.call(d, "keychain_get", {"service": "zelk:oauth", "account": account})


def hand_over(ctx, env, link):
    second = subprocess.run([str(ctx["binary"]), link], env=env, timeout=30, capture_output=True)
    assert second.returncode == 0, second


def authorize(d, provider, count):
    """Opens the sign-in once more; answers the state and registers the challenge for a fresh code."""
    h.click(d, 'button[name="openBrowser"]')
    h.wait_for(lambda: len(d.run("return window.__e2eOpened")) == count, "the authorization address")
    url = urllib.parse.urlsplit(d.run("return window.__e2eOpened")[-1])
    q = dict(urllib.parse.parse_qsl(url.query))
    assert f"{url.scheme}://{url.netloc}{url.path}" == "https://accounts.google.com/o/oauth2/v2/auth", url
    assert q["client_id"] == CLIENT_ID and q["redirect_uri"] == "zelk://oauth/callback", q
    assert q["code_challenge_method"] == "S256" and q["access_type"] == "offline", q
    code = f"code-{count}"
    provider.codes[code] = q["code_challenge"]
    return q["state"], code


def case_account_connected_kept_and_disconnected(ctx):
    provider = Provider()
    try:
        routes = {host: f"127.0.0.1:{provider.port}" for host in HOSTS}
        with fc.network_settings(ctx, {"caFile": provider.ca, "testRoutes": routes}), fc.KeyringBus(ctx["env"]) as env:
            with h.Run(env, ctx["port"], ctx["binary"]) as d:
                open_tab(d)
                assert text_of(d, '[data-provider="google"] [data-testid="ca-unconfigured"]') == "Not configured"
                d.run(CAPTURE_OPENER)
                given = d.run(GIVE_CLIENT_ID, CLIENT_ID)
                assert given[0] is True, given
                h.click(d, '[data-provider="google"] button[name="connect"]')

                # A callback with a forged state is refused: no token request, nothing stored.
                state, code = authorize(d, provider, 1)
                hand_over(ctx, env, f"zelk://oauth/callback?code={code}&state=forged-{state[:4]}")
                h.wait_for(lambda: "state mismatch" in text_of(d, '[data-testid="ca-connect-error"]'), "the refusal")
                assert provider.requests == [] and account_rows(d) == [], provider.requests

                state, code = authorize(d, provider, 2)
                hand_over(ctx, env, f"zelk://oauth/callback?code={code}&state={urllib.parse.quote(state)}")
                h.wait_for(lambda: "An Nguyễn" in text_of(d, '[data-provider="google"] .ca-list'), "the connected account")
                rows = account_rows(d)
                assert [r["provider"] for r in rows] == ["google"] and rows[0]["status"] == "connected", rows
                assert rows[0]["email"] == "an@example.test" and rows[0]["is_default"] == 1, rows
                account = rows[0]["id"]
                assert secret(d, account + ":access_token") == ACCESS
                assert secret(d, account + ":refresh_token") == REFRESH
                assert "Connected: 1" in text_of(d, '[data-testid="ca-active"]')
                time.sleep(1)

            with h.Run(env, ctx["port"], ctx["binary"]) as d:
                open_tab(d)
                h.wait_for(lambda: "An Nguyễn" in text_of(d, f'[data-account="{account}"]'), "the account after a restart")
                art = h.ROOT / "e2e" / "artifacts"
                art.mkdir(parents=True, exist_ok=True)
                (art / "settings-connected-accounts.png").write_bytes(d.screenshot())
                h.click(d, f'[data-account="{account}"] button[name="disconnect"]')
                h.click(d, ".confirm-ok")
                h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", f'[data-account="{account}"]'),
                           "the account gone")
                h.wait_for(lambda: provider.revoked == [ACCESS], "the revocation")
                assert account_rows(d) == []
                assert secret(d, account + ":access_token") is None and secret(d, account + ":refresh_token") is None
                time.sleep(1)

            with h.Run(env, ctx["port"], ctx["binary"]) as d:
                open_tab(d)
                time.sleep(1)
                assert account_rows(d) == []
                assert not d.run("return !!document.querySelector('[data-account]')")
    finally:
        provider.close()


RUN_CASES = [case_account_connected_kept_and_disconnected]
