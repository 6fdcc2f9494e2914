#!/usr/bin/env python3
"""End-to-end tests of the desktop program: the real binary under Xvfb,
driven through WebKitWebDriver on 127.0.0.1. Every run gets a fresh HOME and
XDG folders. Only the standard library is used.

    python3 e2e/shell_e2e.py [--binary build/bin/zelk] [--manifest build/generated/assets/manifest.json]
"""
import argparse
import importlib.util
import base64
import datetime
import fcntl
import hashlib
import json
import os
import pathlib
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parent.parent
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
POLICY = ("default-src 'self'; script-src 'self' blob: 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob:; connect-src 'self' https: http://localhost:11434; font-src 'self' data:; "
          "object-src 'none'; base-uri 'none'")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A minimal W3C WebDriver client."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None

    def start(self, binary, args, timeout=90):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": str(binary), "args": args}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        self.session = value["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=20)
            except Exception:
                pass
            self.session = None

    def run(self, script, *args):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, script, *args, timeout=30):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)}, timeout=timeout)

    def find(self, css):
        return self.request("POST", self.s("/element"), {"using": "css selector", "value": css})

    def frame(self, element):
        return self.request("POST", self.s("/frame"), {"id": element})

    def top(self):
        return self.request("POST", self.s("/frame"), {"id": None})

    def screenshot(self):
        return base64.b64decode(self.request("GET", self.s("/screenshot")))

    def rect(self):
        return self.request("GET", self.s("/window/rect"))


# A call through the bridge exactly as the page makes it (the top frame's
# injected post); resolves with the parsed answer, or with {"thrown": text}
# when the request itself fails.
CALL = """
const [cmd, args, done] = arguments;
window.__ZELK_NATIVE__.post(cmd, args)
  .then(async r => done({status: r.status, body: await r.json()}))
  .catch(e => done({thrown: String(e)}));
"""

# The same call as a plain fetch of the bridge, without the token: what any
# frame can send.
RAW_CALL = """
const [cmd, args, done] = arguments;
fetch('zelkapp://localhost/__zelk/ipc', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({cmd, args})})
  .then(async r => done({status: r.status, body: await r.json()}))
  .catch(e => done({thrown: String(e)}));
"""

# Every body shape a page can hand to fetch, each carrying the same call,
# sent in cors and no-cors mode, with and without forged headers (an Origin
# of ours and a guessed token). Resolves with one outcome per request:
# {name, status, type, ok} where ok is true only when the answer held "ok".
HOSTILE_FETCHES = """
const [cmd, args, done] = arguments;
const text = JSON.stringify({cmd, args});
let hugeBlob = null;  // one blob past the body limit, shared by the runs that send it
const shapes = {
  text: () => text,
  blob: () => new Blob([text], {type: 'application/json'}),
  blob_untyped: () => new Blob([text]),
  file_form: () => { const f = new FormData(); f.append('cmd', cmd);
                     f.append('file', new Blob([text], {type: 'application/json'}), 'call.json'); return f; },
  text_form: () => { const f = new FormData(); f.append('cmd', cmd); f.append('args', '{}'); return f; },
  params: () => new URLSearchParams({cmd, args: '{}'}),
  array_buffer: () => new TextEncoder().encode(text).buffer,
  typed_array: () => new TextEncoder().encode(text),
  stream: () => new ReadableStream({start(c) { c.enqueue(new TextEncoder().encode(text)); c.close(); }}),
  empty: () => undefined,
  huge: () => (hugeBlob ??= new Blob([text, ' '.repeat(129 << 20)], {type: 'application/json'})),
};
const forged = {'Origin': 'zelkapp://localhost', 'X-Zelk-Token': '0'.repeat(64)};
const runs = [];
for (const [shape, make] of Object.entries(shapes))
  for (const mode of ['cors', 'no-cors'])
    for (const forge of [false, true]) {
      const name = `${shape}/${mode}${forge ? '/forged' : ''}`;
      const init = {method: 'POST', mode, body: make()};
      if (mode === 'cors') init.headers = {'Content-Type': 'application/json', ...(forge ? forged : {})};
      else if (forge) init.headers = forged;
      if (shape === 'stream') init.duplex = 'half';
      runs.push(fetch('zelkapp://localhost/__zelk/ipc', init).then(async r => {
        let ok = false;
        try { ok = 'ok' in JSON.parse(await r.text()); } catch (e) {}
        return {name, status: r.status, type: r.type, ok};
      }, e => ({name, thrown: String(e)})));
    }
Promise.all(runs).then(done);
"""

# Records every event the native side delivers to the top page.
RECORD_EVENTS = """
const g = window.__ZELK_NATIVE__;
if (!window.__e2eEvents) {
  window.__e2eEvents = [];
  const page = g.dispatch;
  g.dispatch = function (event, payload) { window.__e2eEvents.push([event, payload]); return page(event, payload); };
}
return true;
"""


def end_leftover_instances(env, binary):
    """Ends program processes of this environment that outlived their driver
    session (a window closed by the driver may only hide to the tray)."""
    home = ("HOME=" + env["HOME"]).encode()
    target = os.path.realpath(binary)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            # A build that replaced the binary meanwhile leaves the running one "(deleted)".
            if os.path.realpath(f"/proc/{pid}/exe").removesuffix(" (deleted)") != target:
                continue
            if home not in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                continue
            os.kill(int(pid), 15)
        except (OSError, ProcessLookupError):
            continue


def wait_instance_gone(env, timeout=20):
    """Waits until no program instance holds the single-instance lock of this
    environment: a start while the previous instance is still ending would
    hand over to it and exit, and the driver would never get its session."""
    lock = pathlib.Path(env["XDG_RUNTIME_DIR"]) / "app.zelk.desktop.lock"
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            fd = os.open(lock, os.O_RDWR)
        except FileNotFoundError:
            return
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return
        except BlockingIOError:
            time.sleep(0.1)
        finally:
            os.close(fd)
    raise AssertionError("the previous program instance did not end")


def quit_program(env, binary, timeout=30):
    """Quits the program as the desktop session does at logout (SIGTERM, the
    tray's Quit): it closes its database cleanly. Ending the driver's session
    instead kills it, as a crash would."""
    end_leftover_instances(env, binary)
    wait_instance_gone(env, timeout)


class Run:
    """One program instance under WebDriver, with its own folders."""

    def __init__(self, env, driver_port, binary, patience=1):
        # A fresh port for every driver: the previous driver's port may still
        # be held for a moment after it ended. `patience` stretches every wait
        # of the start (benchmarks start the program on a loaded machine).
        self.env, self.port, self.binary = env, free_port(), binary
        self.patience = patience
        self.proc = None
        self.driver = None

    def __enter__(self):
        wait_instance_gone(self.env, timeout=20 * self.patience)
        log = open(pathlib.Path(self.env["HOME"]) / "driver.log", "ab")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                     env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.driver = Driver(self.port)
        try:
            deadline = time.time() + 20 * self.patience
            while True:
                try:
                    self.driver.request("GET", "/status", timeout=2)
                    break
                except Exception:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.1)
            self.driver.start(self.binary, ["--automation"], timeout=90 * self.patience)
            wait_for(lambda: self.driver.run("return document.readyState") == "complete", "page load",
                     timeout=20 * self.patience)
        except BaseException:
            # A start that failed leaves no driver (nor program) behind.
            self.__exit__(None, None, None)
            raise
        return self.driver

    def __exit__(self, *exc):
        self.driver.stop()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        try:
            wait_instance_gone(self.env, timeout=5)
        except AssertionError:
            end_leftover_instances(self.env, self.binary)
            wait_instance_gone(self.env)


def wait_for(pred, what, timeout=20):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            if pred():
                return
        except Exception as e:  # the page may still be loading
            last = e
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} ({last})")


def script_hashes(manifest):
    src = pathlib.Path(manifest["source"])
    out = []
    for f in manifest["files"]:
        if f["path"].endswith((".js", ".mjs")):
            digest = hashlib.sha256((src / f["path"].lstrip("/")).read_bytes()).digest()
            out.append((f["path"], "'sha256-" + base64.b64encode(digest).decode() + "'"))
    return out


# --- the cases -----------------------------------------------------------------

def case_policy_and_scripts(d, ctx):
    got = d.run_async("""
      const done = arguments[0];
      fetch('/index.html').then(r => done({csp: r.headers.get('Content-Security-Policy'), type: r.headers.get('Content-Type')}));
    """)
    csp = got["csp"] or ""
    assert "text/html" in (got["type"] or ""), got
    for directive in POLICY.split("; "):
        name = directive.split(" ")[0]
        assert any(part.startswith(directive) for part in csp.split("; ")), f"{name} changed: {csp}"
    missing = [p for p, h in script_hashes(ctx["manifest"]) if h not in csp]
    assert not missing, f"scripts without their hash in the policy: {missing}"
    # The page's own module scripts ran: the interface mounted into #app.
    wait_for(lambda: d.run("return document.getElementById('app').childElementCount") > 0, "the interface to mount")
    # Every script of the store loads under the page's policy.
    paths = [f["path"] for f in ctx["manifest"]["files"] if f["path"].endswith(".js") and "/mock" not in f["path"]]
    failed = d.run_async("""
      const [paths, done] = arguments;
      Promise.all(paths.map(p => new Promise(ok => {
        const s = document.createElement('script'); s.type = 'module'; s.src = p;
        s.onload = () => ok(null); s.onerror = () => ok(p); document.head.appendChild(s);
      }))).then(r => done(r.filter(Boolean)));
    """, paths)
    assert failed == [], f"scripts refused: {failed}"
    missing_404 = d.run_async("const done = arguments[0]; fetch('/no-such-file.js').then(r => done(r.status));")
    assert missing_404 == 404, missing_404


def case_inline_script_refused(d, ctx):
    got = d.run_async("""
      const done = arguments[0];
      let violation = null;
      document.addEventListener('securitypolicyviolation', e => { violation = e.violatedDirective; });
      const s = document.createElement('script');
      s.textContent = 'window.__e2eInline = 1';
      document.head.appendChild(s);
      setTimeout(() => done({ran: window.__e2eInline === 1, violation}), 300);
    """)
    assert not got["ran"], "an inline script ran"
    assert got["violation"] and got["violation"].startswith("script-src"), got


def case_invoke_round_trip(d, ctx):
    got = d.run_async(CALL, "plugin:app|version", {})
    assert got == {"status": 200, "body": {"ok": "3.61.54"}}, got
    own = d.run_async(CALL, "launch_get_start_hidden", {})
    assert own["status"] == 200 and "ok" in own["body"], own
    bad = d.run_async(CALL, "plugin:path|join", {"paths": "x"})
    assert "err" in bad["body"] and "invalid args" in bad["body"]["err"], bad
    cache = d.run_async(CALL, "plugin:path|resolve_directory", {"directory": 16})["body"]["ok"]
    f = d.run_async(CALL, "plugin:fs|write_text_file", {"path": cache + "/probe.txt", "data": "héllo"})
    assert f["body"] == {"ok": None}, f
    back = d.run_async(CALL, "plugin:fs|read_text_file", {"path": cache + "/probe.txt"})
    assert back["body"] == {"ok": "héllo"}, back
    out = d.run_async(CALL, "plugin:fs|read_text_file", {"path": cache + "/../../.bashrc"})
    assert out["body"]["err"].startswith("forbidden path: "), out


def case_acl_refusal(d, ctx):
    for cmd in ["plugin:window|close", "plugin:sql|load", "plugin:opener|open_path"]:
        got = d.run_async(CALL, cmd, {})
        assert got["body"] == {"err": f"Command {cmd} not allowed by ACL"}, (cmd, got)
    url = d.run_async(CALL, "plugin:opener|open_url", {"url": "file:///etc/passwd"})
    assert url["body"] == {"err": "Not allowed to open url file:///etc/passwd"}, url


def case_outbound_guard(d, ctx):
    # The page asks the native side to fetch internal addresses; a listener on
    # loopback proves no connection is ever made.
    trap = socket.socket()
    trap.bind(("127.0.0.1", 0))
    trap.listen(8)
    trap.setblocking(False)
    port = trap.getsockname()[1]
    try:
        for url, err in [(f"http://127.0.0.1:{port}/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"),
                         (f"http://0x7f.1:{port}/", "Địa chỉ nội bộ bị chặn (SSRF): 127.0.0.1"),
                         (f"http://[::ffff:127.0.0.1]:{port}/", "Địa chỉ nội bộ bị chặn (SSRF): [::ffff:7f00:1]"),
                         (f"http://localhost:{port}/", "Địa chỉ nội bộ bị chặn (SSRF): localhost")]:
            got = d.run_async(CALL, "http_fetch", {"url": url, "method": "GET"})
            assert got["body"] == {"err": err}, (url, got)
        ics = d.run_async(CALL, "fetch_ics", {"url": f"http://127.0.0.1:{port}/feed.ics"})
        assert ics["body"] == {"err": "blocked_address"}, ics
        api = d.run_async(CALL, "api_request", {"req": {"url": f"https://127.0.0.1:{port}/"}})
        assert api["body"] == {"err": "api_request: chỉ gọi được máy chủ Zelk"}, api
        try:
            trap.accept()
            raise AssertionError("a connection reached the loopback listener")
        except BlockingIOError:
            pass
    finally:
        trap.close()


def case_plugin_sql_confined(d, ctx):
    """A page-level db_query of another plugin's table, through the bridge, is refused."""
    def call(cmd, args):
        return d.run_async(CALL, cmd, args)["body"]

    made = call("db_migrate", {"pluginId": "com.b.y", "sql":
                               "CREATE TABLE IF NOT EXISTS secret (id INTEGER PRIMARY KEY, v TEXT, note TEXT);"
                               "INSERT INTO secret (v, note) VALUES ('E2EMARK', 'E2EMARK')"})
    assert made == {"ok": None}, made
    made = call("db_migrate", {"pluginId": "com.a.x", "sql":
                               "CREATE TABLE IF NOT EXISTS m_secret (id INTEGER PRIMARY KEY, v TEXT, note TEXT)"})
    assert made == {"ok": None}, made
    own = call("db_query", {"pluginId": "com.b.y", "sql": "SELECT v FROM secret", "params": []})
    assert own == {"ok": [{"v": "E2EMARK"}]}, own
    for sql in ["SELECT id, v, note FROM m_secret NATURAL FULL JOIN (p_com_b_y__secret)",
                "SELECT v FROM m_secret FULL JOIN (p_com_b_y__secret) USING (v)",
                "SELECT count(*) AS n FROM m_secret AS \"q\", p_com_b_y__secret",
                "SELECT value FROM m_secret NATURAL FULL JOIN (plugin_settings)"]:
        got = call("db_query", {"pluginId": "com.a.x", "sql": sql, "params": []})
        assert "err" in got and "E2EMARK" not in json.dumps(got), (sql, got)


def case_sandboxed_frame_cannot_call(d, ctx):
    d.run(RECORD_EVENTS)
    d.run("""
      const f = document.createElement('iframe');
      f.id = 'e2e-sandboxed'; f.setAttribute('sandbox', 'allow-scripts'); f.src = '/sandbox.html';
      document.body.appendChild(f);
    """)
    wait_for(lambda: d.run("const f = document.getElementById('e2e-sandboxed'); return !!f && !!f.contentWindow"),
             "the frame")
    time.sleep(0.5)
    d.frame(d.find("#e2e-sandboxed"))
    origin = d.run("return self.origin")
    assert origin == "null", origin
    tried = d.run_async(RAW_CALL, "plugin:event|emit", {"event": "e2e-from-frame", "payload": 1})
    tried_plain = d.run_async("""
      const done = arguments[0];
      fetch('zelkapp://localhost/__zelk/ipc', {method: 'POST', mode: 'no-cors', body: JSON.stringify(
        {cmd: 'plugin:event|emit', args: {event: 'e2e-from-frame', payload: 2}})}).then(() => done('sent'), e => done(String(e)));
    """)
    d.top()
    # The same call from the top page does arrive, so the absence above is the refusal.
    d.run_async(CALL, "plugin:event|emit", {"event": "e2e-from-top", "payload": 3})
    wait_for(lambda: any(e[0] == "e2e-from-top" for e in d.run("return window.__e2eEvents")), "the top page's event")
    events = d.run("return window.__e2eEvents")
    assert not any(e[0] == "e2e-from-frame" for e in events), (events, tried, tried_plain)
    assert "thrown" in tried or tried.get("status") == 403, tried


def program_alive(d, ctx):
    got = d.run_async(CALL, "plugin:app|version", {})
    assert got == {"status": 200, "body": {"ok": "3.61.54"}}, got


def hostile_frame(d, css, make):
    """Opens a sandboxed frame (allow-scripts only) and switches into it."""
    d.top()
    d.run(make)
    wait_for(lambda: d.run("const f = document.querySelector(arguments[0]); return !!f && !!f.contentWindow", css),
             "the frame")
    wait_for(lambda: d.run("return document.querySelector(arguments[0]).contentDocument === null", css),
             "the frame's opaque origin")
    time.sleep(0.5)
    d.frame(d.find(css))
    assert d.run("return self.origin") == "null"
    assert d.run("return typeof window.__ZELK_NATIVE__") == "undefined"


def case_bridge_refuses_every_frame_and_shape(d, ctx):
    """No body shape, mode or forged header gets a sandboxed frame (srcdoc
    or /sandbox.html) past the bridge, and none ends the program."""
    d.top()
    d.run(RECORD_EVENTS)
    frames = [
        ("#e2e-hostile-srcdoc", """
          const f = document.createElement('iframe'); f.id = 'e2e-hostile-srcdoc';
          f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>frame</p>';
          document.body.appendChild(f);"""),
        ("#e2e-hostile-file", """
          const f = document.createElement('iframe'); f.id = 'e2e-hostile-file';
          f.setAttribute('sandbox', 'allow-scripts'); f.src = '/sandbox.html';
          document.body.appendChild(f);"""),
    ]
    for css, make in frames:
        hostile_frame(d, css, make)
        outcomes = d.run_async(HOSTILE_FETCHES, "plugin:event|emit", {"event": "e2e-hostile", "payload": css},
                               timeout=120)
        assert len(outcomes) == 44, outcomes
        for o in outcomes:
            # Refused (403), an opaque answer nobody can read, or no request at all.
            assert not o.get("ok") and o.get("status") in (None, 0, 403), (css, o)
        # The call that names the command of the frame itself ran nowhere.
        d.top()
        program_alive(d, ctx)
        d.run(f"document.querySelector('{css}').remove()")
    d.run_async(CALL, "plugin:event|emit", {"event": "e2e-hostile-top", "payload": 1})
    wait_for(lambda: any(e[0] == "e2e-hostile-top" for e in d.run("return window.__e2eEvents")), "the top page's event")
    assert not any(e[0] == "e2e-hostile" for e in d.run("return window.__e2eEvents"))


def case_bridge_top_page_shapes(d, ctx):
    """The top page's own fetches of every shape, without the token, get a
    clear refusal; its post works, and odd arguments get clear errors."""
    d.top()
    d.run(RECORD_EVENTS)
    outcomes = d.run_async(HOSTILE_FETCHES, "plugin:event|emit", {"event": "e2e-raw-top", "payload": 1},
                           timeout=120)
    for o in outcomes:
        assert not o.get("ok"), o
        # Same origin: every answer that arrived is readable, and is the refusal.
        assert "thrown" in o or o["status"] == 403, o
    assert sum(1 for o in outcomes if "thrown" not in o) >= 20, outcomes
    program_alive(d, ctx)
    assert not any(e[0] == "e2e-raw-top" for e in d.run("return window.__e2eEvents"))
    refusal = d.run_async(RAW_CALL, "plugin:app|version", {})
    assert refusal == {"status": 403, "body": {"err": "the request does not come from the application's page"}}, refusal
    # Through post: arguments JSON cannot carry, a body past the limit, and
    # texts that are not calls answer clear errors.
    odd = d.run_async("""
      const done = arguments[0];
      const g = window.__ZELK_NATIVE__;
      const read = p => p.then(async r => [r.status, await r.json()], e => ['thrown', String(e)]);
      Promise.all([
        read(g.post('plugin:app|version', {n: 1n})),
        read(g.post('plugin:app|version', {big: 'x'.repeat(129 << 20)})),
        read(g.post('', {})),
        read(g.post('plugin:app|version', 'not an object')),
        read(g.post('plugin:app|version', undefined)),
      ]).then(done);
    """, timeout=120)
    assert odd[0][0] == "thrown" and "BigInt" in odd[0][1], odd[0]
    assert odd[1] == [200, {"err": "the bridge request is too large"}], odd[1]
    assert odd[2] == [200, {"err": "the bridge request names no command"}], odd[2]
    assert odd[3] == [200, {"err": "the arguments of plugin:app|version are not an object"}], odd[3]
    assert odd[4] == [200, {"ok": "3.61.54"}], odd[4]
    program_alive(d, ctx)


def case_window(d, ctx):
    r = d.rect()
    assert (r["width"], r["height"]) == (1200, 750), r
    shot = d.screenshot()
    art = ROOT / "e2e" / "artifacts"
    art.mkdir(parents=True, exist_ok=True)
    (art / "main-window.png").write_bytes(shot)
    assert shot[:8] == b"\x89PNG\r\n\x1a\n"


def case_window_icon_and_quiet_start(d, ctx):
    # The start wrote the program's drawing into the cache for the window and
    # the tray, printed no warning about a missing icon, and the window
    # carries an icon of its own.
    env = ctx["env"]
    icon = pathlib.Path(env["XDG_CACHE_HOME"]) / "app.zelk.desktop" / "icons" / "app.zelk.desktop.svg"
    assert icon.read_bytes() == (ROOT / "web" / "public" / "zelk.svg").read_bytes()
    log = pathlib.Path(env["HOME"]) / "driver.log"
    # The interface's start-up line comes last: by then the window and the tray exist.
    wait_for(lambda: "startup ready" in log.read_text(errors="replace"), "the program's start output in the driver's log")
    output = log.read_text(errors="replace")
    # The tray's "default window icon not found", the start's "the window icon
    # could not be written" and the window's "window icon <file>: <error>".
    assert "window icon" not in output, [line for line in output.splitlines() if "window icon" in line]
    windows = dialog_windows(env, "Zelk")
    assert windows, "no window named Zelk"
    props = [subprocess.run(["xprop", "-id", w, "_NET_WM_ICON"], env=env, capture_output=True, text=True,
                            timeout=10).stdout for w in windows]
    assert any(p.startswith("_NET_WM_ICON(CARDINAL) = ") for p in props), props


def case_second_start_hands_over_deep_link(d, ctx):
    d.run(RECORD_EVENTS)
    url = "zelk://clip?d=" + "e2e%20clip"
    started = time.time()
    second = subprocess.run([str(ctx["binary"]), url], env=ctx["env"], timeout=30, capture_output=True)
    assert second.returncode == 0, second
    assert time.time() - started < 15
    wait_for(lambda: ["deep-link://new-url", [url]] in d.run("return window.__e2eEvents"), "the deep-link event")
    cur = d.run_async(CALL, "plugin:deep-link|get_current", {})
    assert cur["body"] == {"ok": [url]}, cur
    # Two arguments only bring the window up: no event.
    n = len(d.run("return window.__e2eEvents"))
    assert subprocess.run([str(ctx["binary"]), url, "x"], env=ctx["env"], timeout=30).returncode == 0
    time.sleep(0.5)
    assert len(d.run("return window.__e2eEvents")) == n


def case_local_storage_survives_restart(ctx):
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:e2e', 'kept')")
        time.sleep(1.5)
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        got = d.run("return localStorage.getItem('zelk:e2e')")
        assert got == "kept", got


# Records the page's own bridge calls with their answers (the interface calls
# the injected post for every command).
RECORD_CALLS = """
if (!window.__e2eCalls) {
  window.__e2eCalls = [];
  const g = window.__ZELK_NATIVE__;
  const real = g.post;
  g.post = async function (cmd, args) {
    const res = await real(cmd, args);
    const body = await res.clone().json().catch(() => null);
    window.__e2eCalls.push([{cmd, args}, body]);
    return res;
  };
}
return true;
"""


def click(d, css):
    wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), css)
    d.run("document.querySelector(arguments[0]).click()", css)


def send_keys(d, css, keys):
    """Real key presses on the element (WebDriver's element send keys: focus, then the keys)."""
    wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), css)
    element = d.find(css)
    d.request("POST", d.s(f"/element/{element[ELEMENT]}/value"), {"text": keys})


# ---- real pointer and keyboard input (WebDriver actions) ----

def actions(d, *steps):
    """One chain of pointer steps as the mouse performs them."""
    d.request("POST", d.s("/actions"), {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": list(steps)}]})
    d.request("DELETE", d.s("/actions"))


def to(x, y, duration=0):
    return {"type": "pointerMove", "duration": duration, "x": int(x), "y": int(y), "origin": "viewport"}


DOWN = {"type": "pointerDown", "button": 0}
UP = {"type": "pointerUp", "button": 0}


def centre(d, css):
    r = d.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
              "return [r.left + r.width / 2, r.top + r.height / 2]", css)
    return r[0], r[1]


# WebDriver's codes of the named keys the cases press.
KEYS = {"Control": "\ue009", "Shift": "\ue008", "Alt": "\ue00a", "Enter": "\ue007", "Escape": "\ue00c",
        "Tab": "\ue004", "End": "\ue010", "Home": "\ue011", "ArrowUp": "\ue013", "ArrowDown": "\ue015", "F10": "\ue03a"}


def press(d, combo):
    """Real presses of a key combination ("Control+Shift+l", "Shift+F10") on whatever holds the focus."""
    *mods, key = combo.split("+")
    mods = [KEYS[m] for m in mods]
    key = KEYS.get(key, key)
    steps = ([{"type": "keyDown", "value": m} for m in mods] + [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
             + [{"type": "keyUp", "value": m} for m in reversed(mods)])
    d.request("POST", d.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})
    d.request("DELETE", d.s("/actions"))


def right_click(d, css):
    """A click of the secondary mouse button on the middle of an element."""
    actions(d, to(*centre(d, css)), {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2})


def pointer_click(d, css):
    """A click of the primary mouse button on the middle of an element."""
    actions(d, to(*centre(d, css)), DOWN, UP)


def case_shell_setting_reaches_native_and_survives_restart(ctx):
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        # First start: the onboarding gate, then the shell.
        wait_for(lambda: d.run("return location.hash") == "#/onboarding", "the onboarding view")
        click(d, '[data-step="1"] > button')
        click(d, '[data-step="2"] .ob__nav .ui-btn--primary')
        click(d, '[data-step="3"] [name="obSkip"]')
        click(d, '[data-step="4"] .ob__begin')
        wait_for(lambda: d.run("return !!document.querySelector('.sidebar')"), "the shell's sidebar")
        art = ROOT / "e2e" / "artifacts"
        art.mkdir(parents=True, exist_ok=True)
        (art / "shell-window.png").write_bytes(d.screenshot())
        # Turning minimize-to-tray off in the settings reaches the native command.
        d.run(RECORD_CALLS)
        d.run("location.hash = '#/settings'")
        box = 'input[name="minimizeToTray"]'
        wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", box), "the tray switch")
        assert d.run("return document.querySelector(arguments[0]).checked", box) is True
        d.run("document.querySelector(arguments[0]).click()", box)
        want = [{"cmd": "set_minimize_to_tray", "args": {"val": False}}, {"ok": None}]
        wait_for(lambda: want in d.run("return window.__e2eCalls"), "set_minimize_to_tray answered")
        time.sleep(1.5)
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        wait_for(lambda: d.run("return !!document.querySelector('.sidebar')"), "the shell after a restart")
        stored = json.loads(d.run("return localStorage.getItem('zelk:app-settings')"))
        assert stored["minimizeToTray"] is False, stored
        d.run("location.hash = '#/settings'")
        box = 'input[name="minimizeToTray"]'
        wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", box), "the tray switch")
        assert d.run("return document.querySelector(arguments[0]).checked", box) is False


class NotificationBus:
    """A private session bus with the stand-in notification service on it;
    the program's runs inside it see only that service."""

    def __init__(self, env, log):
        self.env, self.log = dict(env), log

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.service = subprocess.Popen(["/usr/bin/python3", str(ROOT / "e2e" / "fake_notifications.py"), str(self.log)],
                                        stdout=subprocess.PIPE, text=True, env=self.env)
        assert self.service.stdout.readline().strip() == "ready", "the notification service did not start"
        return self.env

    def __exit__(self, *exc):
        for p in (self.service, self.bus):
            p.terminate()
            p.wait(10)


def case_event_reminder_fires_once_across_a_restart(ctx):
    """An event 10 minutes ahead fires once as a desktop notification (the
    stand-in service records it) and is logged; after a restart it does not
    fire again."""
    import sqlite3
    TITLE = "Họp nhóm <b>&</b>"
    dbs = list(pathlib.Path(ctx["env"]["XDG_DATA_HOME"]).glob("*/zelk.db"))
    assert len(dbs) == 1, dbs
    start = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 10 * 60))
    with sqlite3.connect(dbs[0]) as db:
        # The calendar's own start made the table (an earlier case); made here when it did not run.
        db.execute("CREATE TABLE IF NOT EXISTS p_com_zelk_calendar__calendar_events (id TEXT PRIMARY KEY, title TEXT,"
                   " start_at TEXT, end_at TEXT, all_day INTEGER, location TEXT, is_deleted INTEGER, deleted_at TEXT,"
                   " rrule TEXT, series_id TEXT, reminder_minutes INTEGER, created_at TEXT, updated_at TEXT)")
        db.execute("INSERT INTO p_com_zelk_calendar__calendar_events (id, title, start_at, end_at, all_day, location,"
                   " is_deleted, created_at, updated_at) VALUES ('e2e-1', ?, ?, ?, 0, '', 0, '', '')",
                   (TITLE, start, start))
    log = pathlib.Path(ctx["env"]["HOME"]) / "notifications.jsonl"

    def shown():
        lines = log.read_text().splitlines() if log.exists() else []
        return [n for n in map(json.loads, lines) if n["summary"] == "📅 " + TITLE]

    with NotificationBus(ctx["env"], log) as env:
        with Run(env, ctx["port"], ctx["binary"]):
            # The scheduler's first pass runs 20 s after start.
            wait_for(lambda: len(shown()) == 1, "the reminder's notification", timeout=90)
        got = shown()[0]
        # In the interface's language, which it hands to the native side (the earlier cases may have chosen
        # English); plain text, escaped for markup.
        with sqlite3.connect(dbs[0]) as db:
            row = db.execute("SELECT value FROM app_meta WHERE scope = 'reminders' AND key = 'config'").fetchone()
        english = bool(row) and json.loads(row[0]).get("locale") == "en"
        assert got["body"].startswith("Starts at " if english else "Bắt đầu lúc "), (got, row)
        with sqlite3.connect(dbs[0]) as db:
            keys = [k for (k,) in db.execute("SELECT key FROM reminder_log WHERE key LIKE 'event:e2e-1:%'")]
        assert keys == ["event:e2e-1:" + start], keys
        # After a restart the logged reminder never fires again.
        with Run(env, ctx["port"], ctx["binary"]):
            time.sleep(30)
        assert len(shown()) == 1, shown()


START_CALL = """
const [cmd, args, slot] = arguments;
window[slot] = null;
window.__ZELK_NATIVE__.post(cmd, args)
  .then(async r => { window[slot] = await r.json(); })
  .catch(e => { window[slot] = {thrown: String(e)}; });
return true;
"""


def dialog_windows(env, title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                         capture_output=True, text=True)
    return out.stdout.split()


class FileDialogQueue:
    """Answers the program's file dialogs in place of the user (test-hooks
    builds): each dialog takes the next queued answer, a list of paths or a
    cancel; with none queued the real dialog shows. Start the program with
    `env` to use it; `asked()` reads what each dialog was opened with."""

    def __init__(self, env):
        self.path = pathlib.Path(env["HOME"]) / "file-dialog-answers"
        self.log = self.path.with_name(self.path.name + ".log")
        self.path.write_text("")
        self.log.write_text("")
        self.env = dict(env, ZELK_FILE_DIALOG_ANSWERS=str(self.path))

    def _queue(self, answer):
        with open(self.path, "a") as f:
            f.write(json.dumps(answer) + "\n")

    def answer(self, *paths):
        self._queue([str(p) for p in paths])

    def cancel(self):
        self._queue("cancel")

    def asked(self):
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]


def case_grant_refusal(d, ctx):
    """A plugin's grant request opens one unowned dialog; Enter (the default
    button, "Từ chối") and Escape both refuse, and nothing is granted."""
    env = ctx["env"]
    target = pathlib.Path(env["HOME"]) / "Documents" / "report\nCho phép.txt"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text("x")
    title = "Cho phép tiện ích truy cập file?"
    for key in ["Return", "Escape"]:
        d.run(START_CALL, "request_plugin_path_grant",
              {"pluginId": "com.e2e.probe", "path": str(target), "reason": "e2e"}, "__grant")
        wait_for(lambda: len(dialog_windows(env, title)) == 1, "the grant dialog")
        time.sleep(0.3)
        assert len(dialog_windows(env, title)) == 1, "more than one dialog"
        win = dialog_windows(env, title)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=env, check=True, timeout=10)
        wait_for(lambda: d.run("return window.__grant") is not None, f"the answer after {key}")
        assert d.run("return window.__grant") == {"ok": False}, (key, d.run("return window.__grant"))
        wait_for(lambda: not dialog_windows(env, title), "the dialog to close")
    grants = d.run_async(CALL, "list_path_grants", {})["body"]
    assert grants == {"ok": []}, grants


# Installed test plugins, each a classic script that hands its definition to
# the loader; their setups report through the plugin's own storage keys.
E2E_PLUGINS = {
    "com.e2e.store": (["database:read", "database:write"], """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  await ctx.db.migrate('CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, title TEXT)');
  await ctx.db.migrate('ALTER TABLE items ADD COLUMN done INTEGER');
  const before = await ctx.db.query('SELECT id, title FROM items ORDER BY id');
  await ctx.db.execute('INSERT INTO items (id, title, done) VALUES (?, ?, ?)', ['run' + before.length, 'Xin chào', 0]);
  const after = await ctx.db.query('SELECT id, title FROM items ORDER BY id');
  await ctx.storage.setItem('result', JSON.stringify({ before, after }));
} };
"""),
    "com.e2e.narrow": (["database:read"], """
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  const out = { read: await ctx.db.query('SELECT 1 AS one') };
  try { await ctx.db.execute('CREATE TABLE t (a)'); out.write = 'allowed'; } catch (e) { out.write = String(e.message || e); }
  try { await ctx.settings.getSecret('k'); out.secret = 'allowed'; } catch (e) { out.secret = String(e.message || e); }
  await ctx.storage.setItem('result', JSON.stringify(out));
} };
"""),
    "com.e2e.stuck": ([], """
window.__ZELK_PLUGIN_EXPORT__ = { setup() { return new Promise(() => {}); } };
"""),
}


def plugin_zip(folder, pid, permissions, code):
    import zipfile
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": pid, "version": "1.0.0", "description": "e2e", "author": "e2e", "icon": "lucide:box",
                "main": "dist/index.js", "permissions": permissions}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


def call(d, cmd, args):
    answer = d.run_async(CALL, cmd, args)
    assert "ok" in answer.get("body", {}), (cmd, answer)
    return answer["body"]["ok"]


def plugin_result(d, pid):
    text = d.run("return localStorage.getItem(arguments[0])", f"plugin.{pid}.__kv__.result")
    return None if text is None else json.loads(text)


def reload_page(d):
    d.run("location.reload()")
    time.sleep(0.5)
    wait_for(lambda: d.run("return document.readyState") == "complete", "page reload")


def prepare_page(d, locale="en"):
    """The first-start guide marked as seen and the interface in `locale`, the page reloaded to take both."""
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', arguments[0])", locale)
    reload_page(d)


def go_to(d, route, css, what, timeout=60):
    """Opens a route and waits until an element matching `css` is on the page."""
    d.run("location.hash = arguments[0]", route)
    wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), what, timeout=timeout)


def home_file(ctx, folder, name):
    """A path `name` in a folder of the case's home, the folder made: where a picked file is written or read."""
    path = pathlib.Path(ctx["env"]["HOME"]) / folder / name
    path.parent.mkdir(exist_ok=True)
    return path


def plugin_page_error(d, pid):
    d.run("location.hash = arguments[0]", f"#/plugin/{pid}")
    sel = ".plugin-page .ui-error__msg"
    wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", sel), f"the error of {pid}", timeout=30)
    return d.run("return document.querySelector(arguments[0]).textContent", sel)


def case_installed_plugins_through_the_context(ctx):
    folder = pathlib.Path(ctx["env"]["HOME"]) / "e2e-plugins"
    folder.mkdir(exist_ok=True)
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "localStorage.setItem('plugin.require_sandbox', 'false')")
        for pid, (perms, code) in E2E_PLUGINS.items():
            call(d, "install_plugin_from_zip", {"zipPath": str(plugin_zip(folder, pid, perms, code))})
            call(d, "enable_plugin", {"id": pid})
        reload_page(d)
        # Every built-in is seeded and enabled at start.
        ids = {r["id"] for r in call(d, "get_plugins", {}) if r["enabled"]}
        assert {f"com.zelk.{f}" for f in ["notes", "tasks", "calendar", "kanban", "contacts", "journal", "files"]} <= ids, ids
        wait_for(lambda: plugin_result(d, "com.e2e.store") is not None, "the store plugin's setup", timeout=30)
        got = plugin_result(d, "com.e2e.store")
        assert got == {"before": [], "after": [{"id": "run0", "title": "Xin chào"}]}, got
        wait_for(lambda: plugin_result(d, "com.e2e.narrow") is not None, "the narrow plugin's setup", timeout=30)
        narrow = plugin_result(d, "com.e2e.narrow")
        assert narrow["read"] == [{"one": 1}], narrow
        assert narrow["write"] == ('[com.e2e.narrow] ⛔ Permission denied: "database:write" required to call db.execute(). '
                                   'Declare it in plugin.json permissions[].'), narrow
        assert narrow["secret"].startswith('[com.e2e.narrow] ⛔ Permission denied: "keychain:read"'), narrow
        # A setup that never settles is cut after 10 s; the others ran meanwhile.
        assert plugin_page_error(d, "com.e2e.stuck") == 'Plugin "com.e2e.stuck" setup() timed out after 10000ms'
        wait_for(lambda: d.run("return !!document.querySelector('.sidebar [data-id=\"com.zelk.notes:notes\"]')"),
                 "the notes item in the sidebar", timeout=30)
        time.sleep(1.5)
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        # The table, its added column and its row survive a restart; the repeated ADD COLUMN is no error.
        wait_for(lambda: (plugin_result(d, "com.e2e.store") or {}).get("after", [None]).__len__() == 2,
                 "the store plugin after a restart", timeout=30)
        got = plugin_result(d, "com.e2e.store")
        assert got["before"] == [{"id": "run0", "title": "Xin chào"}], got
        # With the sandbox requirement back on, an unverified in-page plugin is refused with its text.
        d.run("localStorage.removeItem('plugin.require_sandbox')")
        reload_page(d)
        assert plugin_page_error(d, "com.e2e.narrow") == (
            'Plugin "com.e2e.narrow" is blocked: it does not declare "sandbox": true in its plugin.json, and plugins '
            'run only in the sandbox (secure mode). Its author must set "sandbox": true and rebuild it; until then '
            'update it from the Marketplace, or remove it if no longer used.')
        wait_for(lambda: d.run("return !!document.querySelector('.sidebar [data-id=\"com.zelk.notes:notes\"]')"),
                 "the notes item in the sidebar", timeout=30)


CALENDAR_COLUMNS = ("id, task_id, title, description, start_at, end_at, all_day, color, location, is_deleted, deleted_at, "
                    "created_at, updated_at, ical_uid, tz, rrule, exdates, series_id, recurrence_id, reminder_minutes")


def plugin_query(d, plugin_id, sql, params=None):
    """The rows of a plugin's query, or None when it fails (a table not there yet)."""
    answer = d.run_async(CALL, "db_query", {"pluginId": plugin_id, "sql": sql, "params": params or []})
    return answer.get("body", {}).get("ok")


def calendar_query(d, sql, params=None):
    return plugin_query(d, "com.zelk.calendar", sql, params)


def case_calendar_series_fills_occurrence_cache(ctx):
    """After the calendar's start its table has every column; a daily series
    seeded there reaches the occurrence cache that the native reminder pass
    reads: one row per day for 14 days, after the next start refreshes it."""
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        wait_for(lambda: calendar_query(d, "SELECT count(*) AS n FROM calendar_occurrence_cache") is not None,
                 "the calendar's tables", timeout=40)
        assert calendar_query(d, f"SELECT {CALENDAR_COLUMNS} FROM calendar_events LIMIT 1") == []
        start = time.strftime("%Y-%m-%dT08:00:00.000Z", time.gmtime(time.time() - 3 * 86400))
        end = start.replace("T08:", "T09:")
        call(d, "db_execute", {"pluginId": "com.zelk.calendar", "params": [start, end],
                               "sql": "INSERT INTO calendar_events (id, title, start_at, end_at, tz, rrule, created_at, updated_at) "
                                      "VALUES ('e2e-series', 'Daily', ?, ?, 'UTC', 'FREQ=DAILY', '', '')"})
        reload_page(d)
        rows = []

        def filled():
            rows[:] = calendar_query(d, "SELECT key, start_at FROM calendar_occurrence_cache ORDER BY start_at") or []
            return len(rows) >= 14

        wait_for(filled, "the occurrence cache", timeout=40)
        assert all(r["key"].startswith("e2e-series::") for r in rows), rows
        days = [r["start_at"][:10] for r in rows]
        # The cache spans a day before now to 14 days after it; a one-hour
        # occurrence overlapping the window's first edge counts too, so the
        # series has 15 rows, or 16 while now is within its hour (08:00-09:00 UTC).
        assert len(days) == len(set(days)) and len(days) in (15, 16), days


TYPE_QUICK_ADD = """
const input = document.querySelector('[data-testid="tk-quick-add"]');
input.value = arguments[0];
input.dispatchEvent(new Event('input', {bubbles: true}));
input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
return true;
"""


def case_timed_task_survives_restart(ctx):
    """A task typed with a time is stored in the tasks plugin's table as the
    reminder pass reads it, and it and the sort choice are there after a restart."""
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); location.hash = '#/tasks'")
        wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"tk-quick-add\"]')"), "the tasks view")
        d.run(TYPE_QUICK_ADD, "mai 9h họp !cao")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.tk-row__title')].some(e => e.textContent === 'họp')"),
                 "the new task in the list")
        d.run("const s = document.querySelector('[data-testid=\"tk-sort\"]'); s.value = 'priority';"
              "s.dispatchEvent(new Event('change', {bubbles: true}))")
        time.sleep(1.5)
    dbs = list(pathlib.Path(ctx["env"]["HOME"]).rglob("zelk.db"))
    assert len(dbs) == 1, dbs
    con = sqlite3.connect(dbs[0])
    try:
        rows = con.execute("SELECT title, due_date, due_time, reminder_minutes, priority, status, deleted_at "
                           "FROM p_com_zelk_tasks__tasks").fetchall()
    finally:
        con.close()
    tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
    assert rows == [("họp", tomorrow, "09:00", None, "high", "todo", None)], rows
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("location.hash = '#/tasks'")
        wait_for(lambda: d.run("return [...document.querySelectorAll('.tk-row__title')].some(e => e.textContent === 'họp')"),
                 "the task after a restart")
        wait_for(lambda: d.run("return document.querySelector('[data-testid=\"tk-sort\"]').value") == "priority",
                 "the sort choice after a restart")


def notes_query(d, sql, params=None):
    return plugin_query(d, "com.zelk.notes", sql, params)


# Types into the note editor as an input method would: the editor reads the
# text the browser inserts into its editable element.
TYPE_IN_EDITOR = """
const body = document.querySelector('.tiptap-editor-body');
body.focus();
const sel = window.getSelection();
sel.selectAllChildren(body);
sel.collapseToEnd();
document.execCommand('insertText', false, arguments[0]);
return true;
"""


def case_note_found_without_diacritics_and_kept_across_restart(ctx):
    """A note written in the notes screen is found by the native full-text
    search with its Vietnamese words typed without diacritics, is there after
    a restart, and the first save of the new session keeps a version of it."""
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "location.hash = '#/notes'")
        click(d, '[data-testid="note-new"]')
        wait_for(lambda: d.run("return document.activeElement?.dataset?.testid") == "note-title", "the new note's title")
        d.run("const t = document.querySelector('[data-testid=\"note-title\"]'); t.value = arguments[0];"
              "t.dispatchEvent(new Event('input', {bubbles: true}))", "Kế hoạch tuần")
        wait_for(lambda: d.run("return !!document.querySelector('.tiptap-editor-body')"), "the note editor")
        d.run(TYPE_IN_EDITOR, "Ngày mai họp nhóm")
        search = {"pluginId": "com.zelk.notes", "table": "notes", "ftsFields": ["title", "content"],
                  "returnFields": ["id", "title"], "query": "ngay mai hop", "filter": {"is_deleted": 0}}
        hits = []

        def found():
            hits[:] = call(d, "db_fts_search", search)
            return len(hits) == 1

        wait_for(found, "the note in the full-text search", timeout=30)
        assert hits[0]["title"] == "Kế hoạch tuần", hits
        note_id = hits[0]["id"]
        assert notes_query(d, "SELECT count(*) AS n FROM note_versions WHERE note_id = ?", [note_id]) == [{"n": 0}]
        time.sleep(1.5)
    with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("location.hash = '#/notes'")
        row = "[...document.querySelectorAll('.note-row__title')].find(e => e.textContent === 'Kế hoạch tuần')"
        wait_for(lambda: d.run(f"return !!{row}"), "the note after a restart", timeout=40)
        d.run(f"{row}.closest('.note-row').click()")
        wait_for(lambda: d.run("return document.querySelector('.tiptap-editor-body')?.textContent") == "Ngày mai họp nhóm",
                 "the note's text after a restart")
        d.run(TYPE_IN_EDITOR, " lúc 9 giờ")
        wait_for(lambda: [h["id"] for h in call(d, "db_fts_search", dict(search, query="luc 9 gio"))] == [note_id],
                 "the edit saved and found", timeout=30)
        versions = []

        def versioned():
            versions[:] = notes_query(d, "SELECT title, content FROM note_versions WHERE note_id = ?", [note_id]) or []
            return len(versions) == 1

        wait_for(versioned, "a version of the note before the new session's first save")
        assert versions[0]["title"] == "Kế hoạch tuần" and "Ngày mai họp nhóm" in versions[0]["content"], versions
        assert "lúc 9 giờ" not in versions[0]["content"], versions


def start_xvfb():
    """Xvfb on a free display. The lock files only show displays of this
    file system: a server of another mount namespace may hold a display's
    socket, and ours then ends at once; the next display is tried."""
    for base in (None, 90, 190, 290):
        args = ["Xvfb", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"]
        if base is None:
            r, w = os.pipe()
            xvfb = subprocess.Popen(args + ["-displayfd", str(w)], pass_fds=[w],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(w)
            display = os.read(r, 64).decode().strip()
            os.close(r)
        else:
            display = str(base + os.getpid() % 90)
            xvfb = subprocess.Popen(["Xvfb", ":" + display] + args[1:], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        if display and xvfb.poll() is None:
            return xvfb, display
        xvfb.kill()
        xvfb.wait()
    raise RuntimeError("Xvfb did not start")


def new_context(binary, manifest):
    """A private home and runtime folder, an X server, and the context every case takes.

    Returns (the temporary folder, the X server process, ctx)."""
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="zelk-e2e-"))
    home = tmp / "home"
    runtime = tmp / "run"
    for p in [home, runtime]:
        p.mkdir(mode=0o700)
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND", "DBUS_SESSION"))}
    env.update({"HOME": str(home), "DISPLAY": f":{display}", "XDG_RUNTIME_DIR": str(runtime),
                "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(home / ".cache"), "XDG_STATE_HOME": str(home / ".local/state"),
                "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"})
    ctx = {"env": env, "port": free_port(), "binary": pathlib.Path(binary).resolve(),
           "manifest": json.loads(pathlib.Path(manifest).read_text())}
    return tmp, xvfb, ctx


def own_home(ctx, name):
    """ctx with a home and XDG folders of its own (beside the shared one), for a case whose data would
    change what the cases after it find in the shared home (first start, rows they count)."""
    base = pathlib.Path(ctx["env"]["HOME"]).parent / f"home-{name}"
    home = base / "home"
    runtime = base / "run"
    for p in [home, runtime]:
        p.mkdir(mode=0o700, parents=True, exist_ok=True)
    env = dict(ctx["env"])
    env.update({"HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
                "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CONFIG_HOME": str(home / ".config"),
                "XDG_CACHE_HOME": str(home / ".cache"), "XDG_STATE_HOME": str(home / ".local/state")})
    return {**ctx, "env": env}


def feature_cases():
    """Cases kept beside this file in e2e/cases/*.py, one module per feature area.

    A module lists SESSION_CASES (functions taking the shared running program and ctx) and RUN_CASES
    (functions taking ctx that start their own program, for restarts). It reaches this file's helpers with
    `import shell_e2e as h`."""
    session, runs = [], []
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    for path in sorted((pathlib.Path(__file__).parent / "cases").glob("*.py")):
        spec = importlib.util.spec_from_file_location(f"e2e_cases_{path.stem}", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        session += list(getattr(module, "SESSION_CASES", []))
        runs += list(getattr(module, "RUN_CASES", []))
    return session, runs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument("--only", action="append", default=[],
                    help="run only the named case (without the case_ prefix); may be given more than once")
    opts = ap.parse_args()
    for tool in ["Xvfb", "WebKitWebDriver", "xdotool"]:
        if not shutil.which(tool):
            print(f"e2e: {tool} is missing (bash scripts/install-deps.sh)")
            return 1

    tmp, xvfb, ctx = new_context(opts.binary, opts.manifest)

    in_session = [case_policy_and_scripts, case_inline_script_refused, case_invoke_round_trip, case_acl_refusal,
                  case_outbound_guard, case_plugin_sql_confined, case_sandboxed_frame_cannot_call,
                  case_bridge_refuses_every_frame_and_shape, case_bridge_top_page_shapes, case_window,
                  case_window_icon_and_quiet_start,
                  case_second_start_hands_over_deep_link, case_grant_refusal]
    own_runs = [case_local_storage_survives_restart, case_shell_setting_reaches_native_and_survives_restart,
                case_installed_plugins_through_the_context, case_calendar_series_fills_occurrence_cache,
                case_timed_task_survives_restart, case_note_found_without_diacritics_and_kept_across_restart,
                case_event_reminder_fires_once_across_a_restart]
    more_session, more_runs = feature_cases()
    in_session += more_session
    own_runs += more_runs
    if opts.only:
        wanted = set(opts.only)
        in_session = [c for c in in_session if c.__name__[5:] in wanted]
        own_runs = [c for c in own_runs if c.__name__[5:] in wanted]
        unknown = wanted - {c.__name__[5:] for c in in_session + own_runs}
        if unknown:
            print(f"e2e: no such case: {', '.join(sorted(unknown))}")
            return 1
    passed = failed = 0

    def report(name, fn):
        nonlocal passed, failed
        t = time.time()
        try:
            fn()
            passed += 1
            print(f"ok   {name} ({time.time() - t:.1f}s)", flush=True)
        except Exception:
            failed += 1
            print(f"FAIL {name}", flush=True)
            traceback.print_exc()

    try:
        if in_session:
            try:
                with Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
                    for case in in_session:
                        report(case.__name__[5:], lambda: case(d, ctx))
            except Exception:
                failed += 1
                print("FAIL session", flush=True)
                traceback.print_exc()
        for case in own_runs:
            report(case.__name__[5:], lambda: case(ctx))
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        if failed or os.environ.get("ZELK_E2E_KEEP"):
            print(f"e2e: logs kept in {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
