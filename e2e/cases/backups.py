"""Backups and updates in the real program.

A release server over TLS on loopback (a throwaway certificate the program is
told to trust) offers a newer version: the system tab's check shows it, and
the request carries the install id only once telemetry is on. A backup taken
from the system tab is restored at the next start, which then shows that sync
was paused after restoring it. A start over a damaged or emptied zelk.db
opens on the recovery screen (in the interface's language), which restores
the backup or starts a new workspace, by pointer and keyboard, and opens the
workspace; the file it replaced is kept aside and the backup stays."""
import contextlib
import json
import os
import pathlib
import sqlite3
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
            # Before resuming, the card says what resuming brings back.
            assert "will come back from the cloud" in text_of(d, '[data-testid="backup-paused"]')
            art = h.ROOT / "e2e" / "artifacts"
            art.mkdir(parents=True, exist_ok=True)
            (art / "settings-system-backups.png").write_bytes(d.screenshot())
            # Later cases in this data folder sign in and sync: lift the pause the
            # restore left, as the card's Resume sync button does.
            h.call(d, "app_meta_set", {"scope": "sync", "key": "paused", "value": ""})
    finally:
        server.close()


ENTER = "\ue007"


def marks(d):
    rows = h.notes_query(d, "SELECT v FROM e2e_marks ORDER BY rowid")
    return None if rows is None else [r["v"] for r in rows]


def damage_header(db):
    with open(db, "r+b") as f:
        f.write(os.urandom(100))  # no longer an SQLite file


def empty_file(db):
    db.write_bytes(b"")


# What went wrong with zelk.db, the screen's kind and title in both
# languages, and what the user chooses there: the backup, or a new workspace.
RECOVERY_ROWS = [
    ("damaged header", damage_header, "damaged", "Zelk không mở được dữ liệu của bạn", "Zelk can't open your data",
     "restore"),
    ("emptied file", empty_file, "missing", "Không tìm thấy dữ liệu của workspace", "Your workspace's data is missing",
     "fresh"),
]


def case_recovery_screen_over_a_damaged_or_emptied_database(ctx):
    for row in RECOVERY_ROWS:
        try:
            recovery_row(ctx, *row)
        except AssertionError as e:
            raise AssertionError(f"{row[0]}: {e}") from e


def recovery_row(ctx, name, damage, kind, title_vi, title_en, choice):
    # A data folder of its own for each row: the later cases keep theirs.
    env = dict(ctx["env"])
    env["XDG_DATA_HOME"] = str(pathlib.Path(env["HOME"]) / f"recovery-{kind}")
    data = pathlib.Path(env["XDG_DATA_HOME"]) / "app.zelk.desktop"
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
        h.call(d, "db_migrate", {"pluginId": "com.zelk.notes", "sql": "CREATE TABLE e2e_marks (v TEXT NOT NULL)"})
        h.call(d, "db_execute", {"pluginId": "com.zelk.notes", "sql": "INSERT INTO e2e_marks VALUES ('trước khi sao lưu')",
                                 "params": []})
        h.call(d, "db_snapshot", {"label": "thu-cong"})
        h.call(d, "db_execute", {"pluginId": "com.zelk.notes", "sql": "INSERT INTO e2e_marks VALUES ('sau khi sao lưu')",
                                 "params": []})
    db = data / "zelk.db"
    # The program may leave its last writes in the write-ahead log, whose
    # pages SQLite reads in place of the file's: folded in first, so the
    # damage below is what the next start reads.
    with contextlib.closing(sqlite3.connect(db)) as conn:
        conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    assert not (data / "zelk.db-wal").exists()
    damage(db)
    damaged = db.read_bytes()

    screen = '[data-testid="recovery-screen"]'
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", screen), "the recovery screen")
        assert d.run("return document.querySelector(arguments[0]).dataset.kind", screen) == kind
        assert text_of(d, "#rc-title") == title_vi, text_of(d, "#rc-title")
        d.run("localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        h.wait_for(lambda: text_of(d, "#rc-title") == title_en, "the English screen")
        assert "Created manually" in text_of(d, '[data-testid="recovery-backups"]')
        if choice == "restore":
            art = h.ROOT / "e2e" / "artifacts"
            art.mkdir(parents=True, exist_ok=True)
            (art / "recovery-screen.png").write_bytes(d.screenshot())
            # Chosen by pointer, confirmed from the keyboard.
            h.click(d, '[data-testid="recovery-backups"] button[name="restore"]')
            h.send_keys(d, 'button[name="confirmRestore"]', ENTER)
            expected = ["trước khi sao lưu"]
        else:
            h.click(d, 'button[name="fresh"]')
            h.send_keys(d, 'button[name="confirmFresh"]', ENTER)
            expected = None  # a new workspace: the marks' table is not there
        h.wait_for(lambda: d.run("return !document.querySelector(arguments[0]) && !!document.querySelector('.shell')",
                                 screen), "the workspace after the choice", timeout=30)
        h.wait_for(lambda: marks(d) == expected, "the workspace's rows")
    kept = list((data / "damaged").glob("zelk-*.db"))
    assert len(kept) == 1 and kept[0].read_bytes() == damaged, kept
    # The next start is an ordinary one, and the backup is still there to restore.
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return !!document.querySelector('.shell')"), "the workspace")
        assert not d.run("return !!document.querySelector(arguments[0])", screen)
        assert marks(d) == expected
        labels = [s["label"] for s in h.call(d, "db_snapshot_list", {})["snapshots"]]
        assert "thu-cong" in labels, labels


def damage_pages(path):
    """Spoils every page after the first, keeping the size: the file still looks like a whole backup."""
    data = bytearray(pathlib.Path(path).read_bytes())
    for page in range(4096, len(data), 4096):
        data[page] = 0x5A  # no valid page type
    pathlib.Path(path).write_bytes(bytes(data))


def case_damaged_backup_is_refused_in_words_and_marked(ctx):
    """A backup spoilt on disk: its restore is refused with a sentence in the
    interface's language (SQLite's report only behind "Details"), and the
    list marks it damaged, without a restore button, in both languages."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_system_tab(d)
        before = {e["path"] for e in h.call(d, "db_snapshot_list", {})["snapshots"]}
        h.click(d, '[data-testid="backup-card"] button[name="backupNow"]')
        h.wait_for(lambda: len(h.call(d, "db_snapshot_list", {})["snapshots"]) > len(before), "the new backup")
        made = [e for e in h.call(d, "db_snapshot_list", {})["snapshots"] if e["path"] not in before][0]
        damage_pages(made["path"])
        h.reload_page(d)
        d.run("location.hash = '#/settings?tab=system'")
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"backup-list\"] .bk-item .bk-link')"), "the backup list")
        # The newest backup is listed first.
        d.run("document.querySelector('[data-testid=\"backup-list\"] .bk-item .bk-link').click()")
        h.wait_for(lambda: d.run("return !!document.querySelector('.ui-dialog .confirm-ok')"), "the confirmation")
        h.click(d, ".ui-dialog .confirm-ok")
        h.wait_for(lambda: text_of(d, '[data-testid="backup-error"] .ui-failure__text') != "", "the refusal")
        said = text_of(d, '[data-testid="backup-error"] .ui-failure__text')
        assert said == "This backup is damaged and cannot be restored. Choose another backup.", said
        assert not os.path.exists(data_dir(ctx) / "restore-pending")
        marked = lambda: d.run("return [...document.querySelectorAll('[data-testid=\"backup-damaged\"]')].map(e => e.textContent)")
        h.wait_for(lambda: marked() == ["Damaged"], "the damaged mark")
        assert d.run("return document.querySelector('[data-testid=\"backup-damaged\"]').closest('.bk-item').querySelector('.bk-link') === null")
        d.run("localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        d.run("location.hash = '#/settings?tab=system'")
        h.wait_for(lambda: marked() == ["Đã hỏng"], "the damaged mark in Vietnamese")
        d.run("localStorage.setItem('zelk:locale', 'en')")
        # The spoilt file goes, so the cases after this one find only whole backups.
        h.call(d, "db_snapshot_delete", {"path": made["path"]})


RUN_CASES = [case_update_check_and_backup_restore, case_recovery_screen_over_a_damaged_or_emptied_database,
             case_damaged_backup_is_refused_in_words_and_marked]
