#!/usr/bin/env python3
"""Memory of the headless runner under a sustained mixed load.

Starts build/bin/zelk-commands on a fresh data folder and keeps it busy for
ten minutes (--seconds for a shorter run) with the program's own mix of
calls: notes written and read through the plugin SQL commands, full-text
searches, app_meta, batch payload encryption and decryption, PIN checks of
the app lock (Argon2 with 19 MiB of working memory each), and a backup now
and then; old notes are deleted so the database stays near its working size.
At most 24 calls are in flight. It prints the runner's resident and
anonymous memory every 30 s, then the end against the start (measured once
the setup and the first calls have run) and the peak, with the calls per
second, so a change's effect on memory is read against its effect on
throughput.

    python3 bench/soak.py [--seconds 600] [--runner build/bin/zelk-commands]
"""
import argparse
import collections
import json
import os
import pathlib
import random
import secrets
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PLUGIN = "com.zelk.soak"
WORDS = ("ghi chú công việc lịch họp dự án Hà Nội khách hàng báo cáo tuần tháng kế hoạch ngân sách "
         "meeting notes draft review").split()


def memory_kib(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                out[key] = int(value.split()[0])
    return out


def text(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


class Runner:
    def __init__(self, binary, data_dir):
        self.proc = subprocess.Popen([binary, "--data-dir", data_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.sent = 0
        self.answered = 0
        self.errors = []
        # The answers come in call order: the names of the calls still out.
        self.pending = collections.deque()
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            answer = json.loads(line)
            with self.cv:
                self.answered += 1
                cmd = self.pending.popleft()
                if "err" in answer and len(self.errors) < 5:
                    self.errors.append(f"{cmd}: {answer['err']}")
                self.cv.notify_all()

    def send(self, cmd, args, window=24):
        with self.cv:
            self.cv.wait_for(lambda: self.sent - self.answered < window)
            self.sent += 1
            self.pending.append(cmd)
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")

    def drain(self):
        with self.cv:
            self.cv.wait_for(lambda: self.answered == self.sent)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--runner", default=str(ROOT / "build" / "bin" / "zelk-commands"))
    opts = ap.parse_args()
    rng = random.Random(11)
    key = secrets.token_hex(32)
    with tempfile.TemporaryDirectory(prefix="zelk-soak-") as tmp:
        r = Runner(opts.runner, tmp)
        r.send("db_migrate", {"pluginId": PLUGIN, "sql": "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT)"})
        # Calls run at once: the index is built once its table is there.
        r.drain()
        r.send("db_fts_rebuild", {"pluginId": PLUGIN, "table": "notes", "ftsFields": ["title", "body"]})
        r.send("applock_enable", {"pin": "2468", "idleMinutes": 5, "lockOnStart": False, "lockOnHide": False})
        r.drain()
        # The start: the setup and one of each call done.
        start = memory_kib(r.proc.pid)
        begin = time.monotonic()
        samples, peak = [], dict(start)
        next_sample, next_backup, written = begin, begin + 60, 0
        while time.monotonic() - begin < opts.seconds:
            rows = [[text(rng, 3), text(rng, rng.randint(20, 400))] for _ in range(20)]
            r.send("db_execute", {"pluginId": PLUGIN, "sql": "INSERT INTO notes (title, body) VALUES " +
                                  ",".join(["(?,?)"] * len(rows)), "params": [v for row in rows for v in row]})
            written += len(rows)
            if written > 20000:
                r.send("db_execute", {"pluginId": PLUGIN, "params": [],
                                      "sql": "DELETE FROM notes WHERE id IN (SELECT id FROM notes ORDER BY id LIMIT 200)"})
            r.send("db_query", {"pluginId": PLUGIN, "params": [],
                                "sql": "SELECT id, title, body FROM notes ORDER BY id DESC LIMIT 200"})
            r.send("db_fts_search", {"pluginId": PLUGIN, "table": "notes", "ftsFields": ["title", "body"],
                                     "returnFields": ["id", "title"], "query": rng.choice(WORDS), "limit": 50})
            r.send("app_meta_set", {"scope": "sync", "key": "last_revision", "value": str(written)})
            r.send("app_meta_get", {"scope": "sync", "key": "last_revision"})
            r.send("encrypt_payloads", {"keyHex": key, "plaintexts": [text(rng, 200) for _ in range(100)]})
            if rng.random() < 0.3:
                r.send("applock_verify", {"pin": "2468" if rng.random() < 0.8 else "1357"})
            now = time.monotonic()
            if now >= next_backup:
                r.send("db_snapshot", {"label": "soak"})
                next_backup = now + 60
            if now >= next_sample:
                m = memory_kib(r.proc.pid)
                samples.append((now - begin, m))
                for k, v in m.items():
                    peak[k] = max(peak.get(k, 0), v)
                print(f"{now - begin:6.0f} s  RSS {m['VmRSS'] / 1024:7.1f} MiB  anonymous {m['RssAnon'] / 1024:7.1f} MiB  "
                      f"calls {r.answered}", flush=True)
                next_sample = now + 30
        r.drain()
        elapsed = time.monotonic() - begin
        end = memory_kib(r.proc.pid)
        for k, v in end.items():
            peak[k] = max(peak.get(k, 0), v)
        calls, errors = r.answered, list(r.errors)
        r.close()
    print(f"\nheadless runner, {elapsed:.0f} s of mixed load, {calls} calls ({calls / elapsed:.0f}/s)")
    print(f"{'':18}{'start':>12}{'end':>12}{'peak':>12}{'end/start':>11}")
    for k, name in (("VmRSS", "resident"), ("RssAnon", "anonymous")):
        print(f"{name:18}{start[k] / 1024:9.1f} MiB{end[k] / 1024:9.1f} MiB{peak[k] / 1024:9.1f} MiB"
              f"{end[k] / start[k]:10.2f}x")
    if errors:
        print("errors (first ones):", *errors, sep="\n  ")
    return 0


if __name__ == "__main__":
    sys.exit(main())
