#!/usr/bin/env python3
"""Every screen at 1,000, 10,000 and 100,000 items per feature, in the real program.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do. For each size a fresh data folder is made, the
program starts once to make the features' tables and (with one global
search) their full-text indexes, and the notes, tasks, calendar events (every
25th a weekly series), contacts, files, kanban cards (boards of 100 cards in
four columns) and journal pages (one a day back from today) are seeded
straight into those tables; one start, not measured, lets the program fill
the sort keys it keeps beside what the seed wrote. Then, for each run, the
program starts again and the benchmark times: the start to the first row of
the Today page (its first visit); the global search's first query (to its
first result and to its last provider's answer), the first query after a
write and a second query; each screen's first and second visit to its first
painted row; the scroll frames of the notes list and the file library; the
PSS of all the program's processes at idle, after the walk and at the peak
of the walk; and a returning user's start to the first row of the notes
list. A bare WebKitGTK window (bench/bare_webkit.c) is started beside each
run on the same display, and both starts are also printed as ratios to its
first paint. It prints the median of the runs per size (with min and max)
and the growth of the largest size over the smallest.

Starts wait generously (the program's start on a loaded machine is measured,
not given up on); a screen whose row never paints is counted as failed, and
a screenshot of it is kept in build/bench-scale/.

It is a benchmark, not a test: the ratios matter, not the absolute times.

Run after a build: dbus-run-session -- python3 bench/scale_screens.py [--sizes 1000,10000,100000] [--runs 3]
"""
import argparse
import datetime
import os
import re
import signal
import subprocess
import pathlib
import shutil
import sqlite3
import statistics
import sys
import tempfile
import threading
import time
import uuid

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "e2e"))
import shell_e2e as h  # noqa: E402
import program_bench as pb  # noqa: E402
from page_scripts import ERRORS_HOOK, FLOOR_SCROLL, OPEN_SCREEN, PAINTED_AT, SCROLL, p95  # noqa: E402

SCREENS = [  # (name, route, the selector of one painted row)
    ("notes", "#/notes", ".note-row"),
    ("tasks", "#/tasks", ".tk-row"),
    ("contacts", "#/contacts", ".ctv-row"),
    ("calendar", "#/calendar", ".cal__chip"),
    ("files", "#/files", ".fv-item"),
    ("kanban", "#/kanban", ".kb-card"),
    ("journal", "#/journal", ".jv-row"),
]
# The Today page's first row: a due task (the seed gives overdue ones).
TODAY_ROW = ".today__task"

TABLES = {
    "notes": "p_com_zelk_notes__notes",
    "tasks": "p_com_zelk_tasks__tasks",
    "events": "p_com_zelk_calendar__calendar_events",
    "contacts": "p_com_zelk_contacts__contacts",
    "files": "p_com_zelk_files__file_items",
    "boards": "p_com_zelk_kanban__kanban_boards",
    "columns": "p_com_zelk_kanban__kanban_columns",
    "cards": "p_com_zelk_kanban__kanban_cards",
    "journal": "p_com_zelk_journal__journal_entries",
}
# Cards a seeded kanban board holds: the boards grow with the size, a board does not.
CARDS_PER_BOARD = 100
COLUMNS_PER_BOARD = 4

# Waits this long at most for a screen's first row, a start or a search.
LONG_MS = 600000

# Opens the global search with its shortcut and types the query; answers the
# time to the first result row and to the end of the run (the spinner gone).
SEARCH = """
const [query, done] = arguments;
const t0 = performance.now();
const input = () => document.querySelector('.gs__input');
if (!input()) window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true, bubbles: true}));
let first = -1, typed = false;
const tick = () => {
  const now = performance.now() - t0;
  const el = input();
  if (el && !typed) {
    el.value = query;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    typed = true;
  }
  if (typed && first < 0 && document.querySelector('.gs__row')) first = now;
  // Settled: the spinner gone and the head showing the count or "no results" (not the key hints).
  const head = document.querySelector('.gs__head');
  const settled = typed && head && !head.querySelector('.ui-spinner') && !head.querySelector('kbd') && head.textContent.trim();
  const rows = document.querySelectorAll('.gs__row').length;
  if (settled) done({first, all: now, rows, head: head.textContent.trim()});
  else if (now > 90000) done({first, all: -1, rows});
  else requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

# Escape as a keyboard user presses it: at the focused element (the search
# box), where the search's dialog takes it and clears its query and results.
ESCAPE = "(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))"

CALL = """
const [cmd, args, done] = arguments;
window.__ZELK_NATIVE__.post(cmd, args).then(async r => done(await r.json()), e => done({thrown: String(e)}));
"""


def data_db(ctx):
    dbs = list(pathlib.Path(ctx["env"]["XDG_DATA_HOME"]).glob("*/zelk.db"))
    assert len(dbs) == 1, dbs
    return dbs[0]


def insert(db, table, given, rows):
    """Inserts rows of the given columns; columns a later schema added without a default get an empty value."""
    cols = db.execute(f"PRAGMA table_info({table})").fetchall()
    names = [c[1] for c in cols]
    for g in given:
        assert g in names, (table, g)
    extra = [(c[1], 0 if "INT" in (c[2] or "").upper() else "") for c in cols
             if c[1] not in given and c[3] and c[4] is None and not c[5]]
    all_names = list(given) + [n for n, _ in extra]
    marks = ", ".join("?" for _ in all_names)
    db.execute(f"DELETE FROM {table}")
    db.executemany(f"INSERT INTO {table} ({', '.join(all_names)}) VALUES ({marks})",
                   (list(r) + [v for _, v in extra] for r in rows))


def seed(ctx, count):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    iso = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")  # noqa: E731
    words = ["kế hoạch", "họp nhóm", "đi chợ", "báo cáo", "Hà Nội", "Đà Nẵng", "sinh nhật", "dự án"]
    with sqlite3.connect(data_db(ctx)) as db:
        def stamp(i):
            return iso(now - datetime.timedelta(minutes=count - i))

        insert(db, TABLES["notes"], ["id", "title", "content", "created_at", "updated_at"],
               ([str(uuid.uuid4()), f"Ghi chú số {i} {words[i % 8]}",
                 "".join(f"<p>Đoạn {k} của ghi chú {i}: {words[(i + k) % 8]}, việc cần làm và ý tưởng.</p>"
                         for k in range(4)), stamp(i), stamp(i)] for i in range(count)))
        insert(db, TABLES["tasks"], ["id", "title", "status", "priority", "due_date", "sort_order", "created_at",
                                     "updated_at"],
               ([str(uuid.uuid4()), f"Việc {i}: {words[i % 8]}", "done" if i % 3 == 0 else "todo",
                 ["none", "low", "medium", "high"][i % 4],
                 (now + datetime.timedelta(days=(i % 60) - 30)).strftime("%Y-%m-%d") if i % 2 else None,
                 i, stamp(i), stamp(i)] for i in range(count)))
        # Events over the three years around now, every 25th a weekly series that started within a year.
        span = 3 * 365 * 24 * 60
        ev_cols = ["id", "title", "start_at", "end_at", "all_day", "rrule", "created_at", "updated_at"]

        def event(i):
            if i % 25 == 0:
                start = now - datetime.timedelta(minutes=(i * 7919) % (365 * 24 * 60))
                rule = "FREQ=WEEKLY"
            else:
                start = now + datetime.timedelta(minutes=((i * 7919) % span) - span // 2)
                rule = None
            start = start.replace(second=0)
            return [str(uuid.uuid4()), f"Sự kiện {i}: {words[i % 8]}", iso(start),
                    iso(start + datetime.timedelta(hours=1)), 0, rule, stamp(i), stamp(i)]

        insert(db, TABLES["events"], ev_cols, (event(i) for i in range(count)))
        first = ["An", "Bình", "Chi", "Dũng", "Đức", "Giang", "Hà", "Khánh", "Linh", "Minh"]
        last = ["Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Phan", "Vũ", "Đặng", "Bùi", "Đỗ"]
        insert(db, TABLES["contacts"], ["id", "first_name", "last_name", "email", "phone", "company", "notes",
                                        "created_at", "updated_at"],
               ([str(uuid.uuid4()), f"{first[i % 10]} {i}", last[(i // 10) % 10], f"nguoi{i}@example.com",
                 f"09{i:08d}", f"Công ty {i % 500}", f"Gặp ở {words[i % 8]}", stamp(i), stamp(i)]
                for i in range(count)))
        insert(db, TABLES["files"], ["id", "name", "mime_type", "size", "created_at", "updated_at"],
               ([str(uuid.uuid4()), f"Tài liệu {i} {words[i % 8]}.txt", "text/plain", 1000 + i, stamp(i), stamp(i)]
                for i in range(count)))
        boards = [str(uuid.uuid4()) for _ in range(max(1, count // CARDS_PER_BOARD))]
        insert(db, TABLES["boards"], ["id", "name", "sort_order", "created_at", "updated_at"],
               ([b, f"Bảng {k}: {words[k % 8]}", k, stamp(0), stamp(0)] for k, b in enumerate(boards)))
        columns = [[str(uuid.uuid4()) for _ in range(COLUMNS_PER_BOARD)] for _ in boards]
        names = ["Cần làm", "Đang làm", "Chờ duyệt", "Đã xong"]
        insert(db, TABLES["columns"], ["id", "board_id", "name", "sort_order", "updated_at"],
               ([c, b, names[k], k, stamp(0)] for b, cols in zip(boards, columns) for k, c in enumerate(cols)))
        insert(db, TABLES["cards"], ["id", "column_id", "title", "priority", "due_date", "sort_order", "created_at",
                                     "updated_at"],
               ([str(uuid.uuid4()), columns[(i // CARDS_PER_BOARD) % len(boards)][i % COLUMNS_PER_BOARD],
                 f"Thẻ {i}: {words[i % 8]}", ["none", "low", "medium", "high"][i % 4],
                 (now + datetime.timedelta(days=(i % 60) - 30)).strftime("%Y-%m-%d") if i % 5 == 0 else None,
                 i, stamp(i), stamp(i)] for i in range(count)))
        # One page a day back from today (100,000 days reach the 18th century).
        today = now.date()
        insert(db, TABLES["journal"], ["id", "date", "content", "mood", "word_count", "created_at", "updated_at"],
               ([str(uuid.uuid4()), (today - datetime.timedelta(days=i)).isoformat(),
                 f"<p>Hôm nay {words[i % 8]}, {words[(i + 3) % 8]} và nhiều việc khác.</p>",
                 ["great", "good", "okay", "bad", "awful"][i % 5], 8, stamp(i), stamp(i)] for i in range(count)))
        # The rows went in behind the program's back: the full-text indexes the
        # features made already are refilled here, as the program would after
        # such a write, so the runs measure searches of indexes in step.
        for (index,) in db.execute("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'p\\_%\\_\\_fts\\_%' "
                                   "ESCAPE '\\' AND sql LIKE 'CREATE VIRTUAL TABLE%'").fetchall():
            db.execute(f"INSERT INTO {index}({index}) VALUES('rebuild')")
    # Leaves the write-ahead log folded in, so each size starts from one file.
    with sqlite3.connect(data_db(ctx)) as db:
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")


def program_pss_kb(ctx):
    """The PSS of every process of this environment but the driver (the program and its WebKit processes)."""
    home = ("HOME=" + ctx["env"]["HOME"]).encode()
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if home not in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                continue
            if os.path.basename(os.path.realpath(f"/proc/{pid}/exe")) in ("WebKitWebDriver", "Xvfb", "dbus-daemon"):
                continue
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except (OSError, ValueError):
            continue
    return total


class PeakPss:
    """Samples the PSS twice a second while the walk runs."""

    def __init__(self, ctx):
        self.ctx, self.peak, self.stop = ctx, 0, threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        while not self.stop.wait(0.5):
            self.peak = max(self.peak, program_pss_kb(self.ctx))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def note(text):
    """A line of progress on standard error: a run at 100,000 items takes a while."""
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def keep_failure(ctx, d, what):
    """Keeps a screenshot and the page's text of a screen that never painted its row, for a look afterwards."""
    name = f"failed-{ctx['size']}-{what}-{time.strftime('%H%M%S')}"
    try:
        (WORK / f"{name}.png").write_bytes(d.screenshot())
        errors = d.run("return window.__benchErrors || []")
        (WORK / f"{name}.txt").write_text((d.run("return document.body.innerText.slice(0, 4000)") or "")
                                          + "\n\nerrors the page reported:\n" + "\n".join(errors))
    except Exception as e:  # the page may be gone
        note(f"no screenshot of {what}: {e}")
    note(f"{what}: no row painted (kept {name})")


def program_first_paint(ctx, since):
    """The program's own first paint after `since` (seconds since the epoch) in milliseconds from then, as it
    reports it in the driver's log (ZELK_REPORT_FIRST_PAINT), or NaN."""
    log = pathlib.Path(ctx["env"]["HOME"]) / "driver.log"
    stamps = [int(n) / 1e6 for n in re.findall(r"first-paint-realtime-ns (\d+)", log.read_text(errors="replace"))]
    after = [t for t in stamps if t >= since * 1000]
    return after[0] - since * 1000 if after else float("nan")


def timed_start(ctx, row):
    """Starts the program and answers the milliseconds from the start to the frame after its first `row` painted
    (NaN when it never did), with the driver in a state for more: every script may take long."""
    t0 = time.time()
    ctx["started_at"] = t0
    run = pb.run(ctx)
    d = run.__enter__()
    try:
        d.request("POST", d.s("/timeouts"), {"script": LONG_MS + 60000})
        d.run(ERRORS_HOOK)
        r = d.run_async(PAINTED_AT, row, LONG_MS, timeout=LONG_MS / 1000 + 60)
    except BaseException:
        run.__exit__(None, None, None)
        raise
    if r["at"] < 0:
        keep_failure(ctx, d, f"start-{row}")
        return run, d, float("nan")
    if r["already"]:
        note(f"{row} was painted before the driver could look: the start is a late bound")
    return run, d, r["at"] - t0 * 1000


def open_screen(ctx, d, name, route, row):
    """The milliseconds from asking for a screen to its first painted row, or NaN (kept as a failure). After a
    failure the page is loaded again, as a user would, so that the screens after it are still measured."""
    ms = d.run_async(OPEN_SCREEN, route, row, timeout=LONG_MS / 1000)
    if ms >= 0:
        return ms
    keep_failure(ctx, d, name)
    d.run("location.hash = '#/today'; location.reload()")
    h.wait_for(lambda: d.run("return document.readyState === 'complete' && !!document.querySelector(arguments[0])",
                             TODAY_ROW), "the Today page after a reload", timeout=LONG_MS / 1000)
    d.run(ERRORS_HOOK)
    return float("nan")


def set_start_page(d, page):
    """The start page a returning user chose, kept where the settings are read at the next start."""
    d.run("const s = JSON.parse(localStorage.getItem('zelk:app-settings') || '{}'); s.startPage = arguments[0];"
          "localStorage.setItem('zelk:app-settings', JSON.stringify(s));", page)


def measure(ctx):
    out = {}
    note(f"{ctx['size']}: start to the Today page")
    run, d, out["start"] = timed_start(ctx, TODAY_ROW)
    # The same road's first paint: the driver's share of the start shows beside the bare window's.
    out["first_paint"] = program_first_paint(ctx, ctx["started_at"])
    try:
        # The Today page's first visit is the start itself.
        out["today_first"] = out["start"]
        # Idle: what the program holds once its start has settled.
        time.sleep(5)
        out["pss_idle"] = program_pss_kb(ctx) / 1024
        with PeakPss(ctx) as peak:
            def search(query):
                d.run(ESCAPE)
                h.wait_for(lambda: not d.run("return !!document.querySelector('.gs__input')"), "the search closed")
                found = d.run_async(SEARCH, query, timeout=600)
                if found["rows"] == 0 or found["all"] < 0:
                    # A search that found nothing (or never settled) is counted as failed, not timed.
                    note(f"search for {query!r} failed: {found}")
                    return {"first": float("nan"), "all": float("nan")}
                return found

            if ctx["search"]:
                note(f"{ctx['size']}: the global search")
                s = search("kế hoạch")
                out["search_first"], out["search_first_all"] = s["first"], s["all"]
                wrote = d.run_async(CALL, "db_execute", {
                    "pluginId": "com.zelk.notes",
                    "sql": "UPDATE notes SET title = 'Ghi chú vừa sửa' WHERE id = (SELECT id FROM notes LIMIT 1)",
                    "params": []}, timeout=600)
                assert "ok" in wrote, wrote
                out["search_after_write"] = search("họp nhóm")["all"]
                out["search_second"] = search("báo cáo")["all"]
                d.run(ESCAPE)
            for name, route, row in SCREENS:
                if name not in ctx["screens"]:
                    continue
                note(f"{ctx['size']}: {name}")
                out[f"{name}_first"] = open_screen(ctx, d, name, route, row)
                back = open_screen(ctx, d, "today", "#/today", TODAY_ROW)
                out.setdefault("today_second", back)
                out[f"{name}_second"] = open_screen(ctx, d, name, route, row)
                if name in ("notes", "files"):
                    scroller = ".nl__scroller" if name == "notes" else ".fv__scroll"
                    # The machine's load beside the frames: on a shared machine it decides the floor.
                    out[f"{name}_scroll_load"] = os.getloadavg()[0]
                    scroll = d.run_async(SCROLL, scroller, row, 90, timeout=600)
                    out[f"{name}_scroll_p95"] = p95(scroll["frames"]) if scroll else float("nan")
                    # The floor beside it: a plain list of static rows scrolled in the same place.
                    floor = d.run_async(FLOOR_SCROLL, scroller, 90, timeout=600)
                    out[f"{name}_scroll_floor_p95"] = p95(floor["frames"]) if floor else float("nan")
                    out[f"{name}_scroll_to_floor"] = out[f"{name}_scroll_p95"] / out[f"{name}_scroll_floor_p95"]
                d.run("location.hash = '#/today'")
            out["pss_walk"] = program_pss_kb(ctx) / 1024
        out["pss_peak"] = max(peak.peak / 1024, out["pss_walk"])
        set_start_page(d, "notes")
        quit_as_a_user(ctx)
    finally:
        run.__exit__(None, None, None)
    # A returning user whose start page is the notes list.
    note(f"{ctx['size']}: start to the notes list")
    run, d, out["start_notes"] = timed_start(ctx, ".note-row")
    try:
        set_start_page(d, "today")
        quit_as_a_user(ctx)
    finally:
        run.__exit__(None, None, None)
    out["bare"] = bare_first_paint(ctx)
    for key in ("start", "start_notes"):
        out[f"{key}_to_bare"] = out[key] / out["bare"] if out["bare"] > 0 else float("nan")
        # The driver's share of the road taken off: what the start takes after the program's first paint, added
        # to the bare window's (started directly, the program paints first as soon as it: bench/shell_startup.sh).
        out[f"{key}_own_to_bare"] = (out[key] - out["first_paint"] + out["bare"]) / out["bare"]
    return out


def bare_first_paint(ctx):
    """Milliseconds from the exec of the bare WebKitGTK window to its first paint, on the program's display."""
    t0 = time.time()
    proc = subprocess.Popen([str(ctx["bare"])], env=ctx["env"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        line = proc.stdout.readline()
    finally:
        proc.terminate()
        proc.wait(10)
    m = re.match(r"first-paint-realtime-ns (\d+)", line)
    return int(m.group(1)) / 1e6 - t0 * 1000 if m else float("nan")


def build_bare(work):
    """The bare window of the start-up benchmark, built into the benchmark's folder."""
    out = work / "bare_webkit"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(out), str(ROOT / "bench/bare_webkit.c"), *flags], check=True)
    return out


def quit_as_a_user(ctx):
    """Quits the program as a user does, so that the next start follows a clean close (the end of the driver's
    session would kill it, and every start would follow a crash)."""
    h.quit_program(ctx["env"], ctx["binary"])


FIGURES = [
    ("start", "start to the Today page (ms)", 1.5),
    ("start_notes", "start to the notes list (ms)", 1.5),
    ("first_paint", "program's first paint, same road (ms)", None),
    ("bare", "bare window's first paint (ms)", None),
    ("start_to_bare", "start to Today / bare window (×)", None),
    ("start_notes_to_bare", "start to notes / bare window (×)", None),
    ("start_own_to_bare", "  Today, the driver's share off (×)", None),
    ("start_notes_own_to_bare", "  notes, the driver's share off (×)", None),
    ("search_first", "search, first query, first row (ms)", 1.5),
    ("search_first_all", "search, first query, all (ms)", 1.5),
    ("search_after_write", "search after a write (ms)", 1.5),
    ("search_second", "search, second query (ms)", 1.5),
    ("today_first", "open today, first visit (the start) (ms)", 1.5),
    ("today_second", "open today, second visit (ms)", 1.5),
] + [(f"{n}_{k}", f"open {n}, {k} visit (ms)", 1.5) for n, _, _ in SCREENS for k in ("first", "second")] + [
    ("notes_scroll_p95", "scroll frame p95, notes (ms)", 1.5),
    ("notes_scroll_floor_p95", "  floor: a plain list (ms)", None),
    ("notes_scroll_to_floor", "  notes / floor (×)", None),
    ("notes_scroll_load", "  load average then (1 min)", None),
    ("files_scroll_p95", "scroll frame p95, files (ms)", 1.5),
    ("files_scroll_floor_p95", "  floor: a plain list (ms)", None),
    ("files_scroll_to_floor", "  files / floor (×)", None),
    ("files_scroll_load", "  load average then (1 min)", None),
    ("pss_idle", "PSS idle (MB)", 2.0),
    ("pss_walk", "PSS after the walk (MB)", 2.0),
    ("pss_peak", "PSS peak (MB)", 2.0),
]


def first_start(ctx):
    """Makes every feature's tables: a start that visits each screen once."""
    with pb.run(ctx) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "localStorage.setItem('zelk:app-settings', JSON.stringify({startPage: 'today'}));")
        tables = lambda: {r[0] for r in sqlite3.connect(data_db(ctx)).execute(  # noqa: E731
            "SELECT name FROM sqlite_master WHERE type='table'")}
        # Each screen once (a feature's store may start with its screen); then every table is there.
        for _, route, _ in SCREENS:
            d.run(f"location.hash = '{route}'")
            h.wait_for(lambda: d.run("return location.hash") == route and not d.run(
                "return !!document.querySelector('.ui-spinner')"), f"the screen {route}", timeout=120)
        h.wait_for(lambda: set(TABLES.values()) <= tables(), "the features' tables", timeout=300)
        # One global search, as any use of the program before its data grew:
        # each feature's first search makes its full-text index, which every
        # write through the program keeps in step from then on. The seed then
        # refills those indexes, so the runs search indexes in step instead
        # of timing six first-ever index builds.
        d.run("location.hash = '#/today'")
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=120)
        d.request("POST", d.s("/timeouts"), {"script": LONG_MS})
        d.run_async(SEARCH, "kế hoạch", timeout=LONG_MS / 1000)
        d.run(ESCAPE)
        indexes = lambda: {t for t in tables() if "__fts_" in t}  # noqa: E731
        h.wait_for(lambda: {TABLES[k].replace("__", "__fts_", 1) for k in ("notes", "tasks", "files")} <= indexes(),
                   "the features' full-text indexes", timeout=300)
        quit_as_a_user(ctx)


# Rows the seed wrote without the keys the program keeps beside them: the
# start after the seed fills them, in batches, as it would after another
# tool wrote the rows.
UNKEYED = {
    "contacts": "(first_key = '' AND first_name != '') OR (last_key = '' AND last_name != '') "
                "OR (company_key = '' AND company != '')",
    "files": "name_key = '' AND name != ''",
}


def warm_up(ctx):
    """One start after the seed, not measured: the program fills the keys the seed left out, as a user's data grown
    through the program has them, so that the runs time the screens, not a one-time fill."""
    t0 = time.monotonic()
    with pb.run(ctx) as d:
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=LONG_MS / 1000)

        def unkeyed():
            with sqlite3.connect(data_db(ctx), timeout=30) as db:
                return sum(db.execute(f"SELECT COUNT(*) FROM {TABLES[t]} WHERE {cond}").fetchone()[0]
                           for t, cond in UNKEYED.items())
        h.wait_for(lambda: unkeyed() == 0, "the sort keys filled", timeout=1800)
        quit_as_a_user(ctx)
    note(f"warm-up start, keys filled: {time.monotonic() - t0:.0f} s")


# The seeded folders are large: they live in the build folder, not in /tmp.
WORK = ROOT / "build" / "bench-scale"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--screens", default=",".join(n for n, _, _ in SCREENS),
                    help="the screens to open (the others are left out of the walk)")
    ap.add_argument("--no-search", action="store_true", help="leave out the global search")
    opts = ap.parse_args()
    # Ended from outside, the benchmark still ends the program and the X server it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sizes = [int(s) for s in opts.sizes.split(",")]
    WORK.mkdir(parents=True, exist_ok=True)
    tempfile.tempdir = str(WORK)
    bare = build_bare(WORK)
    binary = pb.private_copy(opts.binary, WORK / "bin")
    results = {}
    for size in sizes:
        tmp, xvfb, ctx = h.new_context(binary, opts.manifest)
        ctx.update(screens=set(opts.screens.split(",")), search=not opts.no_search, size=size, bare=bare)
        ctx["env"]["ZELK_REPORT_FIRST_PAINT"] = "1"
        try:
            note(f"{size}: first start")
            first_start(ctx)
            note(f"{size}: seeding")
            seed(ctx, size)
            warm_up(ctx)
            runs = [measure(ctx) for _ in range(opts.runs)]
            results[size] = {k: [r[k] for r in runs] for k in runs[0]}
            note(f"measured {size} items per feature: {len(runs)} runs")
        finally:
            xvfb.terminate()
            xvfb.wait(10)
            shutil.rmtree(tmp, ignore_errors=True)
    low, high = sizes[0], sizes[-1]
    print(f"every screen, real program under Xvfb: median of {opts.runs} runs (min–max), "
          f"growth = {high} / {low} items per feature")
    head = f"{'figure':<42}" + "".join(f"{s:>22}" for s in sizes) + f"{'growth':>9}{'target':>8}"
    print(head)
    for key, label, target in FIGURES:
        if key not in results[low]:
            continue
        cells, medians = [], {}
        for s in sizes:
            # Failed measurements (NaN) are left out and counted.
            v = [x for x in results[s][key] if x == x]
            failed = len(results[s][key]) - len(v)
            medians[s] = statistics.median(v) if v else float("nan")
            digits = 2 if key.endswith(("_to_bare", "_to_floor")) else 1 if key.endswith("_load") else 0
            cell = f"{medians[s]:.{digits}f} ({min(v):.{digits}f}–{max(v):.{digits}f})" if v else "failed"
            cells.append(cell + (f" {failed}×failed" if failed and v else ""))
        lo, hi = medians[low], medians[high]
        growth = hi / lo if lo > 0 and hi >= 0 else float("nan")
        # Scroll frames have a target of their own at the largest size: under 50 ms.
        over = (target is not None and not growth <= target) or (key.endswith("scroll_p95") and not hi < 50)
        goal = "<50ms" if key.endswith("scroll_p95") else (f"{target:.1f}" if target else "")
        print(f"{label:<42}" + "".join(f"{c:>22}" for c in cells) + f"{growth:>8.2f}×{goal:>8}"
              + (" over" if over else ""))


if __name__ == "__main__":
    main()
