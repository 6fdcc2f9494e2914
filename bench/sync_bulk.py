#!/usr/bin/env python3
"""Sync of many notes in the real program: a push from one device, the first pull of a new one.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do, against the fake cloud of the sync cases (HTTPS on
127.0.0.1). Device A (a home of its own) signs up, gets N notes of mixed sizes
written into its database (most a few hundred bytes, some tens of kilobytes,
a few large ones, one in five with tags) and is told to sync from the system
tab: the push is timed from that click until the known version of every note
is written. Device B (a fresh home) then signs in to the same account: its
first pull is timed from the sign-in click until every note and its version
is in its database, and a sample of the notes is compared with what A holds.

The floor, measured in the same run, is the work that cannot be avoided: the
same payloads sealed with AES-256-GCM (one random nonce each, base64) and
POSTed in requests of 400 to an HTTP server on 127.0.0.1 for the push; the
pages of 200 fetched back with GET and opened for the pull. It prints items
per second for each road and its ratio to the floor.

It is a benchmark, not a test: the ratios matter, not the absolute times.

Run after a build: dbus-run-session -- python3 bench/sync_bulk.py [--notes 10000]
"""
import base64
import datetime
import http.server
import json
import os
import random
import sys
import threading
import time
import urllib.request
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from program_bench import h
import program_bench as bench

sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
import fake_cloud as fc  # noqa: E402

EMAIL = "bench.sync@example.com"
PASSWORD = "Mat-khau-dong-bo-9"
PUSH_BATCH = 400
PULL_PAGE = 200
WORDS = ("báo cáo tuần kế hoạch họp nhóm khách hàng dự án tiến độ ngân sách "
         "release notes meeting draft review follow-up deadline budget").split()

NOTE_COLUMNS = ("id", "notebook_id", "title", "content", "is_pinned", "is_deleted", "deleted_at", "created_at", "updated_at",
                "color", "word_count", "excerpt")


def paragraph(rng, words):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    kind = rng.random()
    if kind < 0.15:
        return f"<ul><li><p>{text}</p></li><li><p><strong>{rng.choice(WORDS)}</strong> {text[:40]}</p></li></ul>"
    if kind < 0.25:
        return f"<h2>{text[:30]}</h2>"
    return f"<p>{text} <em>{rng.choice(WORDS)}</em></p>"


def note_rows(count, now):
    """`count` notes of mixed sizes: 78% of 30–150 words, 20% of 0.5–2k words, 2% of about 8k words."""
    rng = random.Random(7)
    rows, tags = [], []
    for i in range(count):
        r = rng.random()
        words = rng.randint(30, 150) if r < 0.78 else rng.randint(500, 2000) if r < 0.98 else rng.randint(7000, 9000)
        parts, n = [], 0
        while n < words:
            k = min(words - n, rng.randint(20, 80))
            parts.append(paragraph(rng, k))
            n += k
        content = "".join(parts)
        stamp = now.isoformat(timespec="milliseconds").replace("+00:00", "Z")
        note = {"id": str(uuid.UUID(int=rng.getrandbits(128), version=4)), "notebook_id": None, "title": f"Ghi chú {i}",
                "content": content, "is_pinned": 1 if i % 50 == 0 else 0, "is_deleted": 0, "deleted_at": None,
                "created_at": stamp, "updated_at": stamp, "color": None, "word_count": words, "excerpt": None}
        rows.append(note)
        if i % 5 == 0:
            tags.append((note["id"], [f"nhãn {i % 7}", f"tag {i % 3}"][: 1 + i % 2]))
    return rows, tags


def payloads(rows, tags):
    """The record payloads the notes source sends, as JSON texts."""
    by_note = dict(tags)
    out = []
    for r in rows:
        p = {k: r[k] for k in ("id", "notebook_id", "title", "content", "is_pinned", "is_deleted", "deleted_at", "created_at",
                               "updated_at", "color")}
        p["tags"] = by_note.get(r["id"], [])
        out.append(json.dumps(p, ensure_ascii=False))
    return out


class Store(http.server.BaseHTTPRequestHandler):
    """The floor's server on 127.0.0.1: POST appends records, GET answers a page of them."""
    records = []

    def log_message(self, *a):
        pass

    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        Store.records.extend(body["records"])
        self.answer({"results": [{"status": "ok"} for _ in body["records"]]})

    def do_GET(self):
        since = int(self.path.rsplit("=", 1)[1])
        page = Store.records[since:since + PULL_PAGE]
        self.answer({"records": page, "has_more": since + PULL_PAGE < len(Store.records)})


def floors(texts):
    """Best-of-three seconds of (seal + POST, GET + open) of the texts on a loopback server."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Store)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    aes = AESGCM(AESGCM.generate_key(bit_length=256))

    def post(records):
        req = urllib.request.Request(base + "/push", data=json.dumps({"records": records}).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            r.read()

    def push():
        Store.records = []
        for at in range(0, len(texts), PUSH_BATCH):
            chunk = []
            for t in texts[at:at + PUSH_BATCH]:
                nonce = os.urandom(12)
                chunk.append({"payload": base64.b64encode(nonce + aes.encrypt(nonce, t.encode(), None)).decode()})
            post(chunk)

    def pull():
        since, opened = 0, 0
        while True:
            with urllib.request.urlopen(f"{base}/pull?since={since}", timeout=60) as r:
                page = json.loads(r.read())
            for rec in page["records"]:
                raw = base64.b64decode(rec["payload"])
                aes.decrypt(raw[:12], raw[12:], None)
                opened += 1
            since += len(page["records"])
            if not page["has_more"]:
                break
        assert opened == len(texts), (opened, len(texts))

    push_s = bench.best_seconds(push, rounds=3)
    pull_s = bench.best_seconds(pull, rounds=3)
    server.shutdown()
    return push_s, pull_s


def count(d, plugin_id, sql):
    rows = h.plugin_query(d, plugin_id, sql) or [{"n": 0}]
    return rows[0]["n"]


def notes_versions(d):
    return count(d, "com.zelk.sync", "SELECT COUNT(*) AS n FROM sync_versions WHERE entity_type = 'notes'")


def idle(d):
    """Whether the sync indicator shows a run at rest (the last sync time, or none yet when a run was incomplete)."""
    state = d.run("const e = document.querySelector('[data-testid=\"sync-indicator\"]'); return e ? e.dataset.state : ''")
    return state in ("syncIndicator.syncedAt", "syncIndicator.on")


def pulled(cloud):
    return any(r["path"].startswith("/sync/pull") for r in cloud.state()["log"])


def restamp(rows, at):
    """The notes' times moved to `at` (ten to a millisecond). A run that starts while they are written (the
    engine's own retry or poll) keeps its start as the last sync time: notes stamped before it would never
    count as changed, so the stamp lies after the writing, and the push is started once the clock passed it."""
    for i, r in enumerate(rows):
        r["created_at"] = r["updated_at"] = (at + datetime.timedelta(milliseconds=i // 10)).isoformat(timespec="milliseconds").replace("+00:00", "Z")
    return at + datetime.timedelta(milliseconds=len(rows) // 10 + 1)


def seed(d, rows, tags):
    """Writes the notes and their tags into the notes tables, as another tool would, in batches of 250."""
    marks = ", ".join("?" for _ in NOTE_COLUMNS)
    sql = f"INSERT INTO notes ({', '.join(NOTE_COLUMNS)}) VALUES ({marks})"
    for at in range(0, len(rows), 250):
        h.call(d, "db_execute_batch", {"pluginId": "com.zelk.notes",
                                       "statements": [{"sql": sql, "params": [r[c] for c in NOTE_COLUMNS]} for r in rows[at:at + 250]]})
    names = sorted({n for _, ns in tags for n in ns})
    ids = {n: str(uuid.uuid5(uuid.NAMESPACE_URL, n)) for n in names}
    statements = [{"sql": "INSERT OR IGNORE INTO tags (id, name) VALUES (?, ?)", "params": [ids[n], n]} for n in names]
    statements += [{"sql": "INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?, ?)", "params": [note, ids[n]]}
                   for note, ns in tags for n in ns]
    for at in range(0, len(statements), 500):
        h.call(d, "db_execute_batch", {"pluginId": "com.zelk.notes", "statements": statements[at:at + 500]})


def wait_notes_service(d):
    h.wait_for(lambda: d.run("return !!(window.__zelk_plugin_services && window.__zelk_plugin_services.get('notes'))"),
               "the notes service", timeout=60)


def device_a(ctx, cloud, rows, tags):
    """Signs up, writes the notes and times the push they go up with; answers its seconds."""
    a = h.own_home(ctx, "sync-bench-a")
    with fc.network_settings(a, cloud.network_settings()), fc.KeyringBus(a["env"]) as env:
        with h.Run(env, a["port"], a["binary"]) as d:
            d.request("POST", d.s("/timeouts"), {"script": 600000})
            fc.register(h, d, "Bench", EMAIL, PASSWORD)
            wait_notes_service(d)
            h.wait_for(lambda: pulled(cloud) and idle(d), "the first sync of the new account", 120)
            h.go_to(d, "#/settings?tab=system", 'button[name="syncNow"]:not([disabled])', "the sync button")
            last = restamp(rows, datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=30))
            seed(d, rows, tags)
            assert count(d, "com.zelk.notes", "SELECT COUNT(*) AS n FROM notes") == len(rows)
            time.sleep(max(0.0, (last - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) + 0.5)
            h.wait_for(lambda: idle(d), "no run under way", 600)
            h.go_to(d, "#/settings?tab=system", 'button[name="syncNow"]:not([disabled])', "the sync button")
            print(f"device A: {len(rows)} notes written, pushing", file=sys.stderr, flush=True)
            t0 = time.monotonic()
            h.click(d, 'button[name="syncNow"]')
            h.wait_for(lambda: notes_versions(d) >= len(rows), "every note's version after the push", timeout=3600)
            secs = time.monotonic() - t0
            h.wait_for(lambda: idle(d), "the end of A's run", 3600)
            h.quit_program(env, a["binary"])
    return secs


def device_b(ctx, cloud, rows):
    """Signs in on a fresh home and times the first pull of every note; answers its seconds."""
    b = h.own_home(ctx, "sync-bench-b")
    with fc.network_settings(b, cloud.network_settings()), fc.KeyringBus(b["env"]) as env:
        with h.Run(env, b["port"], b["binary"]) as d:
            d.request("POST", d.s("/timeouts"), {"script": 600000})
            h.prepare_page(d)
            # The notes' store starts on first need: the notes screen is that need before there is an account.
            d.run("location.hash = '#/notes'")
            wait_notes_service(d)
            d.run("location.hash = '#/login'")
            h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"login-form\"] input[name=\"email\"]')"),
                       "the sign-in form")
            for field, value in (("email", EMAIL), ("password", PASSWORD)):
                d.run(fc.FILL, f'[data-testid="login-form"] input[name="{field}"]', value)
            print("device B: signing in, pulling", file=sys.stderr, flush=True)
            t0 = time.monotonic()
            h.click(d, '[data-testid="login-form"] button[name="signIn"]')
            h.wait_for(lambda: notes_versions(d) >= len(rows), "every note's version after the pull", timeout=3600)
            secs = time.monotonic() - t0
            have = count(d, "com.zelk.notes", "SELECT COUNT(*) AS n FROM notes")
            assert have == len(rows), (have, len(rows))
            for r in rows[:: max(1, len(rows) // 50)]:
                got = h.notes_query(d, "SELECT title, content, updated_at FROM notes WHERE id = ?", [r["id"]])
                assert got and got[0] == {"title": r["title"], "content": r["content"], "updated_at": r["updated_at"]}, r["id"]
            h.wait_for(lambda: idle(d), "the end of B's run", 3600)
            h.quit_program(env, b["binary"])
    return secs


def main():
    opts = bench.options("notes", 10000)
    rows, tags = note_rows(opts.notes, datetime.datetime.now(datetime.timezone.utc))
    texts = payloads(rows, tags)
    plain = sum(len(t.encode()) for t in texts)
    push_floor, pull_floor = floors(texts)
    with bench.program_context(opts) as ctx:
        cloud = fc.FakeCloud()
        try:
            push = device_a(ctx, cloud, rows, tags)
            print(f"push: {push:.2f} s", file=sys.stderr, flush=True)
            pull = device_b(ctx, cloud, rows)
            print(f"pull: {pull:.2f} s", file=sys.stderr, flush=True)
        finally:
            cloud.close()
    print(f"sync of {opts.notes} notes ({plain / 1e6:.1f} MB of payload), real program under Xvfb against the fake cloud on loopback")
    bench.print_rates(44, "items", opts.notes, "floor: seal + POST (Python, loopback HTTP)", push_floor,
                      [("push from device A (sync-now click → versions)", push)])
    bench.print_rates(44, "items", opts.notes, "floor: GET + open (Python, loopback HTTP)", pull_floor,
                      [("first pull of device B (sign-in → versions)", pull)])
    print("targets: each road within 10× its floor and ≥ 300 items/s; B's first pull under 60 s")


if __name__ == "__main__":
    main()
