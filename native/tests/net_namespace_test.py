#!/usr/bin/python3
"""The outbound guard, the guarded fetch, the calendar feed download and the
cloud API proxy through the headless runner, inside a network namespace this
test creates: loopback up, a stand-in public address (203.0.113.10, from a
documentation range) and internal addresses on lo, the namespace's own hosts
file (no name server: nothing is looked up outside), trap servers on every
internal address. Nothing leaves the namespace. A forbidden target that the
guard lets through would reach a trap, and the traps' log must stay empty.

usage: net_namespace_test.py RUNNER      (exit 77: skipped, not root or no ip)"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(HERE, "servers")
PY = "/usr/bin/python3"
PUBLIC = "203.0.113.10"
INTERNAL = ["127.0.0.1", "::1", "10.0.0.5", "169.254.169.254", "192.168.1.10"]
PORT, TRAP = 8080, 9090
HOSTS = """127.0.0.1 localhost
::1 localhost
{pub} public.test feeds.test api.zelk.test auth.zelk.test
127.0.0.1 rebind.test
10.0.0.5 mixed.test
{pub} mixed.test
192.168.1.10 private.test
::ffff:127.0.0.1 mapped.test
""".format(pub=PUBLIC)

SESSION = r"""set -eu
T="$1"; RUNNER="$2"
export HOME="$T/home" XDG_DATA_HOME="$T/home/share" XDG_CONFIG_HOME="$T/home/config"
export XDG_CACHE_HOME="$T/home/cache" XDG_STATE_HOME="$T/home/state" XDG_RUNTIME_DIR="$T/run"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"; chmod 700 "$XDG_RUNTIME_DIR"
printf 'zelk-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$T/keyring.log" 2>&1 &
KEYRING=$!
trap 'kill $KEYRING 2>/dev/null || true' EXIT
for i in $(seq 1 100); do
  if dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then break; fi
  sleep 0.1
done
"$RUNNER" --data-dir "$T/data" <"$T/phase-1.in" >"$T/phase-1.out"
# A new process: its first call brings the stored token back before the others are read.
(head -n 1 "$T/phase-2.in"; sleep 2; tail -n +2 "$T/phase-2.in") | "$RUNNER" --data-dir "$T/data" >"$T/phase-2.out"
"""

failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s:\n   got  %r\n   want %r" % (name, got, want))


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def oauth_flow(inns, runner, tmp, auth):
    """The OAuth commands against the provider, one call at a time (each
    depends on the answer before it)."""
    data = os.path.join(tmp, "oauth-data")
    os.makedirs(data, exist_ok=True)
    shutil.copy(os.path.join(tmp, "data", "network-settings.json"), data)  # the test CAs
    p = subprocess.Popen(inns + [runner, "--data-dir", data], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def call(cmd, **args):
        p.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        p.stdin.flush()
        return json.loads(p.stdout.readline())

    verifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz"
    base = dict(tokenUrl=auth + "/token", clientId="zelk-desktop", redirectUri="zelk://oauth/callback")
    wrong = call("oauth_exchange_code", code="code-1", codeVerifier="wrong-verifier-0123456789-abcdefghijklmnop",
                 tokenAuthHeader="Basic emVsazo=", **base)
    check("wrong verifier answered as the body", json.loads(wrong.get("ok", "{}")).get("error"), "invalid_grant")
    log = json.loads(call("oauth_fetch_user_info", userInfoUrl=auth + "/log", accessToken="x")["ok"])
    check("auth header verbatim", log["last_token_request"]["authorization"], "Basic emVsazo=")
    check("form", log["last_token_request"]["body"],
          "grant_type=authorization_code&client_id=zelk-desktop&code=code-1&redirect_uri=zelk%3A%2F%2Foauth%2Fcallback"
          "&code_verifier=wrong-verifier-0123456789-abcdefghijklmnop")
    check("accept", log["last_token_request"]["accept"], "application/json")
    got = call("oauth_exchange_code", code="code-1", codeVerifier=verifier, clientSecret="", **base)
    tokens = json.loads(got.get("ok", "{}"))
    check("code exchange with PKCE", sorted(k for k in tokens if k in ("access_token", "refresh_token")),
          ["access_token", "refresh_token"])
    log = json.loads(call("oauth_fetch_user_info", userInfoUrl=auth + "/log", accessToken="x")["ok"])
    check("empty secret sent empty, no Authorization", (log["last_token_request"]["body"].endswith("&client_secret="),
                                                         log["last_token_request"]["authorization"]), (True, None))
    again = call("oauth_exchange_code", code="code-1", codeVerifier=verifier, **base)
    check("a used code", json.loads(again.get("ok", "{}")).get("error"), "invalid_grant")
    fresh = json.loads(call("oauth_refresh_token", tokenUrl=auth + "/token", clientId="zelk-desktop",
                            refreshToken=tokens.get("refresh_token", ""))["ok"])
    check("refresh gives a new access token", "access_token" in fresh and fresh["access_token"] != tokens.get("access_token"),
          True)
    me = call("oauth_fetch_user_info", userInfoUrl=auth + "/userinfo", accessToken=fresh.get("access_token", ""))
    check("user info", json.loads(me.get("ok", "{}")).get("sub"), "user-1")
    check("revoke", call("oauth_revoke_token", revokeUrl=auth + "/revoke", token=fresh.get("access_token", "")),
          {"ok": None})
    me = call("oauth_fetch_user_info", userInfoUrl=auth + "/userinfo", accessToken=fresh.get("access_token", ""))
    check("revoked token refused", json.loads(me.get("ok", "{}")).get("error"), "invalid_token")
    check("disconnect", call("oauth_disconnect", accountId="acc-1", revokeUrl=auth + "/revoke",
                             token=fresh.get("refresh_token", "")), {"ok": None})
    log = json.loads(call("oauth_fetch_user_info", userInfoUrl=auth + "/log", accessToken="x")["ok"])
    check("revoked tokens", log["revoked"], [fresh.get("access_token"), fresh.get("refresh_token")])
    refusals = [
        (dict(tokenAuthHeader="Basic a\r\nX-Injected: 1", code="c", **base), "HTTP error: builder error"),
        (dict(base, tokenUrl=auth.replace("https", "http") + "/token", code="c"),
         "HTTP error: builder error: URL scheme is not allowed"),
        (dict(base, tokenUrl="https://127.0.0.1:%d/token" % TRAP, code="c"),
         "HTTP error: error sending request for url (https://127.0.0.1:%d/token)" % TRAP),
        (dict(base, tokenUrl="https://rebind.test:%d/token" % TRAP, code="c"),
         "HTTP error: error sending request for url (https://rebind.test:%d/token)" % TRAP),
        (dict(base, tokenUrl="not a url", code="c"), "HTTP error: builder error: relative URL without a base"),
    ]
    for args, want in refusals:
        check("refused: " + args["tokenUrl"], call("oauth_exchange_code", **args), {"err": want})
    check("revoke to an internal address", call("oauth_revoke_token", revokeUrl="https://10.0.0.5:%d/" % TRAP,
                                                 token="t"), {"ok": None})
    p.stdin.close()
    p.wait()


def main():
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("dbus-run-session"):
        print("skipped: needs root, ip and dbus-run-session")
        return 77
    runner = os.path.abspath(sys.argv[1])
    ns = "zelk-net-%d" % os.getpid()
    etc = "/etc/netns/" + ns
    tmp = tempfile.mkdtemp(prefix="zelk-netns-")
    procs = []
    try:
        sh("ip", "netns", "add", ns)
        os.makedirs(etc, exist_ok=True)
        with open(etc + "/hosts", "w") as f:
            f.write(HOSTS)
        with open(etc + "/resolv.conf", "w") as f:
            f.write("")  # no name server: a name outside the hosts file is not looked up anywhere
        inns = ["ip", "netns", "exec", ns]
        sh(*inns, "ip", "link", "set", "lo", "up")
        for a in [PUBLIC] + INTERNAL[2:]:
            sh(*inns, "ip", "addr", "add", a + "/32", "dev", "lo")
        trap_log = os.path.join(tmp, "trap.log")
        open(trap_log, "w").close()

        def start(*args):
            p = subprocess.Popen(inns + [PY, "-u"] + list(args), stdout=subprocess.PIPE, text=True)
            procs.append(p)
            return p.stdout.readline().strip()

        start(os.path.join(SERVERS, "trap_server.py"), trap_log, str(TRAP), *INTERNAL)
        start(os.path.join(SERVERS, "feed_server.py"), PUBLIC, str(PORT))
        api_port = start(os.path.join(SERVERS, "cloud_api.py"), os.path.join(tmp, "certs"), PUBLIC, "api.zelk.test")
        oauth_port = start(os.path.join(SERVERS, "oauth_server.py"), os.path.join(tmp, "oauth-certs"), PUBLIC,
                           "auth.zelk.test")
        os.makedirs(os.path.join(tmp, "data"), exist_ok=True)
        bundle = os.path.join(tmp, "cas.pem")
        with open(bundle, "w") as out:
            for d in ("certs", "oauth-certs"):
                with open(os.path.join(tmp, d, "ca.pem")) as f:
                    out.write(f.read())
        with open(os.path.join(tmp, "data", "network-settings.json"), "w") as f:
            json.dump({"cloudApiDomain": "zelk.test", "caFile": bundle}, f)

        pub = "http://public.test:%d" % PORT
        feeds = "http://feeds.test:%d" % PORT
        api = "https://api.zelk.test:%s" % api_port
        trap = lambda host: "http://%s:%d/" % (host, TRAP)
        to = lambda u, s=302: "%s/to?s=%d&u=%s" % (pub, s, u)
        cases = []  # (name, command, args, check function)

        def fetch(name, url, want, method="GET", **extra):
            cases.append((name, "http_fetch", dict(url=url, method=method, **extra), want))

        def ics(name, url, want, **extra):
            cases.append((name, "fetch_ics", dict(url=url, **extra), want))

        ok_status = lambda s: (lambda r: ("ok" in r and r["ok"]["status"] == s) or r)
        err = lambda text: (lambda r: r.get("err") == text or r)
        stopped = lambda r: ("ok" in r and r["ok"]["status"] in (302, 307) and "location" in r["ok"]["headers"]) or r

        fetch("public echo", pub + "/echo", ok_status(200))
        # Redirects to internal addresses, in every form the parser knows: answered, never followed.
        for target in ["127.0.0.1", "[::1]", "10.0.0.5", "169.254.169.254", "192.168.1.10", "2130706433",
                       "0177.0.0.1", "0x7f.1", "127.1", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "localhost",
                       "LOCALHOST", "api.localhost"]:
            fetch("redirect to " + target, to(trap(target)), stopped)
        fetch("redirect 307 to metadata", to(trap("169.254.169.254") + "latest/meta-data/", 307), stopped)
        # Names that resolve to internal addresses: refused at the hop, no socket to either address.
        for host in ["rebind.test", "mixed.test", "private.test", "mapped.test", "localhost."]:
            fetch("redirect to " + host, to(trap(host)), err("error sending request for url (%s)" % trap(host)))
            fetch("direct " + host, trap(host), err("error sending request for url (%s)" % trap(host)))
        # A backslash ends the host for http URLs (curl would read a user name and the next host).
        fetch("backslash authority", "http://rebind.test:%d\\@public.test:%d/echo" % (TRAP, PORT),
              err("error sending request for url (http://rebind.test:%d/@public.test:%d/echo)" % (TRAP, PORT)))
        fetch("literal internal", trap("0x7f.0.0.1"), err("Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"))
        fetch("scheme", "file:///etc/passwd", err("Scheme 'file' không được phép (chỉ http/https)"))
        fetch("scheme gopher", "gopher://public.test/", err("Scheme 'gopher' không được phép (chỉ http/https)"))
        fetch("header injection", pub + "/echo", err("builder error"), headers={"X-A": "1\r\nHost: evil"})
        fetch("chain of 9", pub + "/chain/9", ok_status(200))
        fetch("chain of 10", pub + "/chain/10",
              err("error following redirect for url (%s/chain/1)" % pub))
        fetch("binary body as base64", pub + "/echo",
              lambda r: ("ok" in r and base64.b64decode(r["ok"]["body"]).startswith(b"GET /echo")) or r, binary=True)
        fetch("HEAD", pub + "/echo", lambda r: ("ok" in r and r["ok"]["body"] == "") or r, method="HEAD")
        fetch("extension method", pub + "/echo", lambda r: ("ok" in r and r["ok"]["body"].startswith("get /echo")) or r,
              method="get")
        fetch("bad method", pub + "/echo", err("Invalid HTTP method: invalid HTTP method"), method="GET ")
        fetch("joined headers", pub + "/headers",
              lambda r: ("ok" in r and r["ok"]["headers"].get("set-cookie") == "a=1, b=2"
                         and "x-binary" not in r["ok"]["headers"]) or r)
        fetch("POST to 303 becomes GET", to(pub + "/echo", 303),
              lambda r: ("ok" in r and r["ok"]["body"].startswith("GET /echo")) or r, method="POST", body="data")
        fetch("credentials stay behind", to("http://feeds.test:%d/echo" % PORT),
              lambda r: ("ok" in r and "authorization" not in r["ok"]["body"] and "cookie:" not in r["ok"]["body"]) or r,
              headers={"Authorization": "Bearer secret", "Cookie": "c=1"})

        # The answer's members come in the record's order (the dict keeps the line's order).
        in_order = lambda r: list(r.get("ok") or {}) == ["status", "body", "etag", "lastModified"]
        ics("feed", feeds + "/feed.ics",
            lambda r: (r.get("ok") == {"status": 200, "body": "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n",
                                       "etag": '"v1"', "lastModified": "Mon, 01 Jan 2024 00:00:00 GMT"} and in_order(r)) or r)
        ics("304 with its etag", "  " + feeds + "/feed.ics ",
            lambda r: (r.get("ok") == {"status": 304, "body": None, "etag": '"v1"', "lastModified": "old"} and in_order(r)) or r,
            etag=' "v1" ', lastModified="old")
        ics("304 echoes the arguments", feeds + "/feed-bare.ics",
            lambda r: r.get("ok") == {"status": 304, "body": None, "etag": ' "v1" ', "lastModified": None} or r,
            etag=' "v1" ')
        ics("206 is 200", feeds + "/feed206.ics", lambda r: ("ok" in r and r["ok"]["status"] == 200) or r)
        ics("4 redirects", feeds + "/chain/4", lambda r: ("ok" in r and r["ok"]["status"] == 200) or r)
        ics("5 redirects", feeds + "/chain/5", err("too_many_redirects"))
        ics("redirect to loopback", to(trap("127.0.0.1")), err("blocked_address"))
        ics("redirect to mapped", to(trap("[::ffff:127.0.0.1]")), err("blocked_address"))
        ics("redirect to ftp", to("ftp://feeds.test/x.ics"), err("invalid_url"))
        ics("redirect to rebinding name", to(trap("rebind.test")),
            err("network:error sending request for url (%s)" % trap("rebind.test")))
        ics("private name", "http://private.test:%d/x.ics" % TRAP,
            err("network:error sending request for url (http://private.test:%d/x.ics)" % TRAP))
        ics("local model", "http://localhost:11434/", err("blocked_address"))
        ics("user info", "http://u@feeds.test/", err("invalid_url"))
        ics("too large", feeds + "/big", err("too_large"))
        ics("declared too large", feeds + "/declared", err("too_large"))
        ics("exactly 10 MiB", feeds + "/exact", lambda r: ("ok" in r and len(r["ok"]["body"]) == 10485760) or r)
        ics("html", feeds + "/html", err("not_calendar"))
        ics("404", feeds + "/status/404", err("http_status:404"))
        ics("slow", feeds + "/slow", err("timeout"))

        cases.append(("api capture", "api_request",
                      {"req": {"url": api + "/login", "method": "POST", "body": "{}", "captureToken": True}},
                      lambda r: r.get("ok", {}).get("body") == '{"token":true,"user":{"id":7}}' or r))
        cases.append(("api header injection", "api_request",
                      {"req": {"url": api + "/echo", "headers": {"X-A": "a\r\nX-B: b"}}},
                      err("api_request: builder error")))
        phase2 = [
            ("token loaded in a new process", "auth_token_load", {}, lambda r: r.get("ok") is True or r),
            ("bearer sent", "api_request", {"req": {"url": api + "/echo"}},
             lambda r: "Bearer tok-captured-123" in r.get("ok", {}).get("body", "") or r),
            ("page cannot read it", "keychain_get", {"service": "zelk:auth", "account": "token"},
             err("Service 'zelk:auth' không được phép")),
        ]
        for n, batch in ((1, cases), (2, phase2)):
            with open(os.path.join(tmp, "phase-%d.in" % n), "w") as f:
                for _, cmd, args, _ in batch:
                    f.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        with open(os.path.join(tmp, "session.sh"), "w") as f:
            f.write(SESSION)
        run = subprocess.run(inns + ["timeout", "300", "dbus-run-session", "--", "sh", os.path.join(tmp, "session.sh"),
                                     tmp, runner], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        for n, batch in ((1, cases), (2, phase2)):
            with open(os.path.join(tmp, "phase-%d.out" % n)) as f:
                answers = [json.loads(line) for line in f]
            check("answers of phase %d" % n, len(answers), len(batch))
            for (name, _, _, want), got in zip(batch, answers):
                verdict = want(got)
                if verdict is not True:
                    failures.append("%s: %s" % (name, json.dumps(verdict, ensure_ascii=False)[:400]))
        oauth_flow(inns, runner, tmp, "https://auth.zelk.test:%s" % oauth_port)
        with open(trap_log) as f:
            check("connections that reached an internal address", f.read(), "")
        # The token is in the keyring, not in any file of the data folder.
        for root, _, files in os.walk(os.path.join(tmp, "data")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    if b"tok-captured-123" in f.read():
                        failures.append("token in the clear in " + os.path.join(root, name))
    finally:
        for p in procs:
            p.kill()
            p.wait()
        subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(etc, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
