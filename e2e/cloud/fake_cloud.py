"""The fake cloud for the real program's account and sync cases.

It is the fake of the unit and browser tests (web/tests/cloud/fakeCloud.ts),
bundled with esbuild and served by Node over HTTPS on 127.0.0.1 under a
throwaway certificate for the cloud's own name. The program is pointed at it
through its test build's network settings (the requests for the cloud's name
connect to this port; the certificate is still verified against the name and
this CA). Nothing here talks to any other address."""
import contextlib
import json
import os
import pathlib
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "native" / "tests" / "servers"))
from tlsutil import make_certs  # noqa: E402

CLOUD_NAME = "api.zelk.app"


class FakeCloud:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zelk-cloud-")
        root = pathlib.Path(self.tmp.name)
        self.ca, cert, key = make_certs(str(root / "certs"), dns_names=(CLOUD_NAME,), ips=("127.0.0.1",))
        bundle = root / "server.mjs"
        subprocess.run([str(ROOT / "web" / "node_modules" / ".bin" / "esbuild"), str(ROOT / "e2e" / "cloud" / "server.ts"),
                        "--bundle", "--platform=node", "--format=esm", "--log-level=warning", f"--outfile={bundle}"],
                       check=True)
        self.proc = subprocess.Popen([shutil.which("node") or "node", str(bundle), cert, key], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().strip())
        self.tls = ssl.create_default_context(cafile=self.ca)

    def network_settings(self):
        return {"testRoutes": {CLOUD_NAME: f"127.0.0.1:{self.port}"}, "caFile": self.ca}

    def _send(self, method, path, body=None, token=None):
        req = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode())
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", f"Bearer {token}")
        try:
            with urllib.request.urlopen(req, context=self.tls, timeout=30) as r:
                text = r.read().decode()
                return r.status, json.loads(text) if text else {}
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            return e.code, json.loads(text) if text else {}

    def state(self):
        return self._send("GET", "/__state")[1]

    def api(self, method, path, body=None, token=None):
        """One request to the API as another device would make it: (status, answer)."""
        return self._send(method, "/api/v1" + path, body, token)

    def offline(self, on):
        self._send("POST", "/__offline", {"on": on})

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.tmp.cleanup()


class KeyringBus:
    """A private session bus with a Secret Service on it (gnome-keyring, its
    login keyring made and unlocked with a throwaway password in the case's
    own home), where the program keeps the session token and the data key."""

    def __init__(self, env):
        self.env = dict(env)

    def __enter__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        text=True, env=self.env)
        self.keyring.stdin.write("e2e-keyring")
        self.keyring.stdin.close()
        deadline = time.time() + 20
        while "true" not in subprocess.run(
                ["dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                env=self.env, capture_output=True, text=True).stdout:
            if time.time() > deadline:
                raise TimeoutError("the keyring never reached the session bus")
            time.sleep(0.1)
        return self.env

    def __exit__(self, *exc):
        for p in (self.keyring, self.bus):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def data_dir(ctx):
    return pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop"


@contextlib.contextmanager
def network_settings(ctx, settings):
    """The program's network settings for the time of a case; the file is put back as it was after."""
    path = data_dir(ctx) / "network-settings.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    before = path.read_text() if path.exists() else None
    path.write_text(json.dumps(settings))
    try:
        yield
    finally:
        if before is None:
            path.unlink(missing_ok=True)
        else:
            path.write_text(before)


def with_cloud(ctx, body):
    """Runs body(ctx, env, cloud) with a fake cloud the program is pointed at and an unlocked keyring."""
    cloud = FakeCloud()
    try:
        with network_settings(ctx, cloud.network_settings()), KeyringBus(ctx["env"]) as env:
            body(ctx, env, cloud)
    finally:
        cloud.close()


FILL = """
const input = document.querySelector(arguments[0]);
input.value = arguments[1];
input.dispatchEvent(new Event('input', {bubbles: true}));
return true;
"""


def register(h, d, name, email, password):
    """Registers from the program's own form and waits for the signed-in shell."""
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/register'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"register-form\"] input[name=\"name\"]')"),
               "the register form")
    for field, value in (("name", name), ("email", email), ("password", password), ("confirm", password)):
        d.run(FILL, f'[data-testid="register-form"] input[name="{field}"]', value)
    h.click(d, '[data-testid="register-form"] button[name="register"]')
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"sync-indicator\"]')"), "the signed-in shell", 60)
