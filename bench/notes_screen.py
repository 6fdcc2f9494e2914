#!/usr/bin/env python3
"""The notes screen with many notes, measured in the real program.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do. Its database is seeded with a baseline of 100 notes
(`--baseline`), then with 10,000 (`--notes`); for each it prints the time from
asking for the notes screen to the first painted row (the first visit, which
also starts the notes store, and a second one), and the frame times while the
list is scrolled (to its end at most: a short list stops early, and one that
fits the window is not scrolled at all), with the ratios of the large set to
the baseline. Each start ends as a user ends the program, so the next one
follows a clean close.

Run after a build: dbus-run-session -- python3 bench/notes_screen.py [--notes 10000] [--baseline 100]
"""
import argparse
import datetime
import pathlib
import shutil
import sqlite3
import statistics
import sys
import uuid

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "e2e"))
import shell_e2e as h  # noqa: E402
import program_bench as pb  # noqa: E402
from page_scripts import OPEN_SCREEN, SCROLL, p95  # noqa: E402


def notes_db(ctx):
    dbs = list(pathlib.Path(ctx["env"]["XDG_DATA_HOME"]).glob("*/zelk.db"))
    assert len(dbs) == 1, dbs
    return dbs[0]


def seed(ctx, count):
    """Replaces the notes with `count` notes of a few paragraphs each, newest first."""
    with sqlite3.connect(notes_db(ctx)) as db:
        table = "p_com_zelk_notes__notes"
        cols = db.execute(f"PRAGMA table_info({table})").fetchall()
        given = {"id", "title", "content", "created_at", "updated_at"}
        # Columns a later schema version added without a default get an empty value of their type.
        extra = [(c[1], 0 if "INT" in (c[2] or "").upper() else "") for c in cols
                 if c[1] not in given and c[3] and c[4] is None and not c[5]]
        names = ["id", "title", "content", "created_at", "updated_at"] + [n for n, _ in extra]
        marks = ", ".join("?" for _ in names)
        start = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
        rows = []
        for i in range(count):
            at = (start + datetime.timedelta(minutes=i)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            body = "".join(f"<p>Đoạn {k} của ghi chú {i}: kế hoạch, việc cần làm và ý tưởng.</p>" for k in range(4))
            rows.append([str(uuid.uuid4()), f"Ghi chú số {i}", body, at, at] + [v for _, v in extra])
        db.execute(f"DELETE FROM {table}")
        db.executemany(f"INSERT INTO {table} ({', '.join(names)}) VALUES ({marks})", rows)


def measure(ctx):
    with pb.run(ctx) as d:
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=300)
        d.request("POST", d.s("/timeouts"), {"script": 180000})
        first = d.run_async(OPEN_SCREEN, "#/notes", ".note-row", timeout=120)
        d.run("location.hash = '#/today'")
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=120)
        again = d.run_async(OPEN_SCREEN, "#/notes", ".note-row", timeout=120)
        scroll = d.run_async(SCROLL, ".nl__scroller", ".note-row", 150, timeout=120)
        h.quit_program(ctx["env"], ctx["binary"])
    if first < 0 or again < 0 or scroll is None:
        raise AssertionError(f"the notes list did not show its rows (first visit {first}, second {again})")
    # A list that fits the window does not scroll: it has no frames to time.
    frames = sorted(scroll["frames"]) or [float("nan")]
    return {"first": first, "again": again, "median": statistics.median(frames),
            "p95": p95(frames), "max": frames[-1],
            "slow": sum(1 for f in frames if f > 50), "frames": len(scroll["frames"]), "rows": scroll["rows"]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument("--notes", type=int, default=10000)
    ap.add_argument("--baseline", type=int, default=100)
    opts = ap.parse_args()
    if opts.baseline < 1 or opts.notes < 1:
        ap.error("both sizes need at least one note (the screen's first row is what is timed)")
    work = ROOT / "build" / "bench-notes"
    tmp, xvfb, ctx = h.new_context(pb.private_copy(opts.binary, work / "bin"), opts.manifest)
    try:
        # A first start makes the notes tables; the start page is Today so each visit to Notes is measured.
        with pb.run(ctx) as d:
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
                  "localStorage.setItem('zelk:app-settings', JSON.stringify({startPage: 'today'}));"
                  "location.hash = '#/notes'")
            h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"note-new\"]')"), "the notes screen",
                       timeout=300)
            h.quit_program(ctx["env"], ctx["binary"])
        # Two sizes, the baseline first; the same size twice is measured once.
        sizes = list(dict.fromkeys((opts.baseline, opts.notes)))
        results = {}
        for count in sizes:
            seed(ctx, count)
            results[count] = measure(ctx)
        base, big = results[sizes[0]], results[sizes[-1]]
        print(f"notes screen, real program under Xvfb ({opts.notes} notes against a baseline of {opts.baseline})")
        print(f"{'figure':<34}{str(opts.baseline) + ' notes':>12}{str(opts.notes) + ' notes':>14}{'ratio':>8}")
        for key, label in [("first", "first visit to first row (ms)"), ("again", "second visit to first row (ms)"),
                           ("median", "scroll frame, median (ms)"), ("p95", "scroll frame, 95th pct (ms)"),
                           ("max", "scroll frame, longest (ms)"), ("slow", "scroll frames over 50 ms"),
                           ("frames", "frames scrolled")]:
            # No ratio to a baseline of nothing (no slow frame, or a list that did not scroll).
            ratio = f"{big[key] / base[key]:.2f}" if base[key] and base[key] == base[key] else "–"
            print(f"{label:<34}{base[key]:>12.1f}{big[key]:>14.1f}{ratio:>8}")
        print(f"rows in the DOM while scrolling: {base['rows']} and {big['rows']} (the list is virtual)")
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
