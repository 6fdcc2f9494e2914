"""Backups and updates in the real program.

A release server over TLS on loopback (a throwaway certificate the program is
told to trust) offers a newer version: the system tab's check shows it, and
the request carries the install id only once telemetry is on. A backup taken
from the system tab is restored at the next start, which then shows that sync
was paused after restoring it."""
import json
import os
import pathlib
import subprocess
import tempfile

import shell_e2e as h

SERVERS = h.ROOT / "native" / "tests" / "servers"

# The page's restart would end the program under the driver: answered here
# instead, the restore is applied when the next run starts.
NO_RESTART = """
const g = window.__ZELK_NATIVE__;
if (!g.__e2eNoRestart) {
  const real = g.post;
  g.post = (cmd, args) => cmd === 'plugin:process|restart'
    ? Promise.resolve(new Response('{"ok":null}', {headers: {'Content-Type': 'application/json'}}))
    : real(cmd, args);
  g.__e2eNoRestart = true;
}
return true;
"""


def data_dir(ctx):
    return pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop"


def open_system_tab(d):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/settings?tab=system'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"backup-card\"] button[name=\"backupNow\"]')"),
               "the system tab")


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", css)


class ReleaseServer:
    def __init__(self, version):
        self.tmp = tempfile.TemporaryDirectory(prefix="zelk-releases-")
        root = pathlib.Path(self.tmp.name)
        self.certs, self.site = root / "certs", root / "site"
        self.site.mkdir(parents=True)
        platform = "linux-" + os.uname().machine
        (self.site / "latest").write_text(json.dumps({
            "version": version, "notes": "Faster sync", "pub_date": "2026-12-01T00:00:00Z",
            "platforms": {platform: {"url": "https://127.0.0.1/pkg.zip", "signature": "unused by a check"}}}))
        self.proc = subprocess.Popen([sys_python(), str(SERVERS / "update_server.py"), str(self.certs), str(self.site)],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().strip())

    def requests(self):
        log = self.site / "requests.jsonl"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.tmp.cleanup()


def sys_python():
    return "/usr/bin/python3"


def case_update_check_and_backup_restore(ctx):
    server = ReleaseServer("99.1.0")
    try:
        data = data_dir(ctx)
        data.mkdir(parents=True, exist_ok=True)
        (data / "network-settings.json").write_text(json.dumps({"caFile": str(server.certs / "ca.pem")}))
        (data / "updater-settings.json").write_text(json.dumps({
            "endpoint": f"https://127.0.0.1:{server.port}/latest?target={{{{target}}}}&arch={{{{arch}}}}",
            "pubkey": ""}))
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            open_system_tab(d)
            # Telemetry is off: the check names the channel and nothing else.
            h.click(d, '[data-testid="update-card"] button[name="checkUpdate"]')
            h.wait_for(lambda: "99.1.0" in text_of(d, '[data-testid="upd-status"]'), "the new version")
            checks = [r for r in server.requests() if r["path"].startswith("/latest")]
            assert checks and checks[-1]["headers"].get("X-Zelk-Channel") == "stable", checks
            assert all("X-Zelk-Install" not in r["headers"] for r in checks), checks
            assert "Faster sync" in text_of(d, '[data-testid="update-card"]')
            # With telemetry on, the next check carries the install id.
            h.click(d, 'input[name="telemetry"]')
            h.click(d, 'button[name="skipUpdate"]')
            h.click(d, '[data-testid="update-card"] button[name="checkUpdate"]')
            h.wait_for(lambda: len([r for r in server.requests() if r["path"].startswith("/latest")]) == 2, "a second check")
            last = [r for r in server.requests() if r["path"].startswith("/latest")][-1]
            assert len(last["headers"].get("X-Zelk-Install", "")) >= 8, last

            # A backup taken now, then restored: scheduled for the next start.
            h.click(d, 'button[name="backupNow"]')
            h.wait_for(lambda: "Created manually" in text_of(d, '[data-testid="backup-list"]'), "the new backup")
            d.run(NO_RESTART)
            h.click(d, '[data-testid="backup-list"] .bk-item .bk-link')
            h.click(d, '.confirm-ok')
            h.wait_for(lambda: text_of(d, '[data-testid="backup-pending"]') != "", "the pending restore")
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            open_system_tab(d)
            h.wait_for(lambda: "created manually (" in text_of(d, '[data-testid="backup-paused"]'),
                       "the paused-after-restore line")
            assert text_of(d, '[data-testid="backup-pending"]') == ""
            art = h.ROOT / "e2e" / "artifacts"
            art.mkdir(parents=True, exist_ok=True)
            (art / "settings-system-backups.png").write_bytes(d.screenshot())
            # Later cases in this data folder sign in and sync: lift the pause the
            # restore left, as the card's Resume sync button does.
            h.call(d, "app_meta_set", {"scope": "sync", "key": "paused", "value": ""})
    finally:
        server.close()


RUN_CASES = [case_update_check_and_backup_restore]
