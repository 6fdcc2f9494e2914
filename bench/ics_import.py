#!/usr/bin/env python3
"""The calendar's .ics import in the real program, beside a plain parse of the same file.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do. A file of N events (every 20th a weekly series with a
removed date and a changed occurrence, every 7th all-day, the timed ones in
three zones) is imported twice through Settings → Import & export, each time
with new UIDs: once while the user stays on the import card (timed to the
card's outcome line), once after the user went to the Today page at once
(timed to the outcome's in-app notice). The floor, measured in the same run,
is a plain parse of the same file in Python (unfold, split the content lines,
collect the properties of each event). It prints events per second for each
road and its ratio to the floor.

It is a benchmark, not a test: the ratios matter, not the absolute times.

Run after a build: dbus-run-session -- python3 bench/ics_import.py [--events 5000]
"""
import argparse
import datetime
import pathlib
import shutil
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "e2e"))
import shell_e2e as h  # noqa: E402

ZONES = ["Asia/Ho_Chi_Minh", "Europe/Berlin", "America/New_York"]
CARD = 'section[data-import="calendar"]'


def ics_text(count, tag):
    """An iCalendar file of `count` events whose UIDs carry `tag`."""
    base = datetime.datetime(2026, 1, 5, 8, 0)
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//ics import//EN"]
    stamp = lambda t: t.strftime("%Y%m%dT%H%M%S")  # noqa: E731
    for i in range(count):
        start = base + datetime.timedelta(hours=(i * 37) % (24 * 300))
        uid = f"{tag}-{i}@bench.example"
        lines += ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20260101T000000Z", f"SUMMARY:Sự kiện {i} ({tag})\\, họp nhóm"]
        if i % 7 == 0:
            day = start.strftime("%Y%m%d")
            end = (start + datetime.timedelta(days=1 + i % 3)).strftime("%Y%m%d")
            lines += [f"DTSTART;VALUE=DATE:{day}", f"DTEND;VALUE=DATE:{end}"]
        else:
            zone = ZONES[i % 3]
            lines += [f"DTSTART;TZID={zone}:{stamp(start)}", f"DTEND;TZID={zone}:{stamp(start + datetime.timedelta(minutes=90))}"]
            if i % 20 == 1:
                lines += ["RRULE:FREQ=WEEKLY;COUNT=10", f"EXDATE;TZID={zone}:{stamp(start + datetime.timedelta(days=7))}"]
        lines += [f"DESCRIPTION:Ghi chú của sự kiện {i}\\nDòng hai", "LOCATION:Hà Nội", "END:VEVENT"]
        if i % 20 == 1:
            moved = start + datetime.timedelta(days=14)
            zone = ZONES[i % 3]
            lines += ["BEGIN:VEVENT", f"UID:{uid}", f"RECURRENCE-ID;TZID={zone}:{stamp(moved)}",
                      f"DTSTART;TZID={zone}:{stamp(moved + datetime.timedelta(hours=2))}",
                      f"DTEND;TZID={zone}:{stamp(moved + datetime.timedelta(hours=3))}", f"SUMMARY:Đổi giờ {i} ({tag})", "END:VEVENT"]
    lines.append("END:VCALENDAR")
    return "\r\n".join(lines) + "\r\n"


def plain_parse(text):
    """The floor: the file unfolded and each event's properties collected."""
    unfolded = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line[:1] in (" ", "\t") and unfolded:
            unfolded[-1] += line[1:]
        elif line:
            unfolded.append(line)
    events, cur = [], None
    for line in unfolded:
        name, _, value = line.partition(":")
        key, *params = name.split(";")
        if key == "BEGIN" and value == "VEVENT":
            cur = {}
        elif key == "END" and value == "VEVENT" and cur is not None:
            events.append(cur)
            cur = None
        elif cur is not None:
            cur.setdefault(key.upper(), (dict(p.partition("=")[::2] for p in params), value))
    return events


def floor_seconds(text, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        plain_parse(text)
        best = min(best, time.perf_counter() - t0)
    return best


def event_rows(d):
    rows = h.calendar_query(d, "SELECT COUNT(*) AS n FROM calendar_events WHERE is_deleted = 0") or [{"n": 0}]
    return rows[0]["n"]


def import_on_card(d, dialogs, path, stay):
    # A fresh card: from the Today page to the tab.
    d.run("location.hash = '#/today'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
    d.run("location.hash = '#/settings?tab=export'")
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{CARD} button[name="chooseFiles"]'),
               "the calendar import card", timeout=60)
    dialogs.answer(path)
    print(f"importing {path.name}", file=sys.stderr, flush=True)
    t0 = time.monotonic()
    h.click(d, f'{CARD} button[name="chooseFiles"]')
    if stay:
        h.wait_for(lambda: d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''",
                                 f'{CARD} [data-testid="import-status"]'), "the import's outcome", timeout=3600)
    else:
        # Away as soon as the import is under way (its button busy).
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{CARD} button[name="chooseFiles"][disabled]'),
                   "the import under way", timeout=60)
        d.run("location.hash = '#/today'")
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
        # The outcome comes as a notice of the application, shown as a toast.
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('.toast__title')].some(e => e.textContent.startsWith('Import finished'))"),
                   "the import's outcome notice", timeout=3600)
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument("--events", type=int, default=5000)
    opts = ap.parse_args()
    tmp, xvfb, ctx = h.new_context(opts.binary, opts.manifest)
    try:
        home = pathlib.Path(ctx["env"]["HOME"])
        files = {}
        for tag in ("card", "away"):
            files[tag] = home / f"bench-{tag}.ics"
            files[tag].write_text(ics_text(opts.events, tag), encoding="utf-8")
        text = files["card"].read_text(encoding="utf-8")
        vevents = text.count("BEGIN:VEVENT")
        floor = floor_seconds(text)
        dialogs = h.FileDialogQueue(ctx["env"])
        with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
            h.reload_page(d)
            h.wait_for(lambda: d.run("return !!(window.__zelk_plugin_services && window.__zelk_plugin_services.get('calendar'))"),
                       "the calendar service", timeout=60)
            d.request("POST", d.s("/timeouts"), {"script": 3600000})
            results = {}
            for tag, stay in (("card", True), ("away", False)):
                before = event_rows(d)
                secs = import_on_card(d, dialogs, files[tag], stay)
                added = event_rows(d) - before
                assert added == vevents, (tag, added, vevents)
                results[tag] = secs
                print(f"{tag}: {secs:.2f} s", file=sys.stderr, flush=True)
            h.quit_program(ctx["env"], ctx["binary"])
        print(f"calendar .ics import, real program under Xvfb: {vevents} events ({opts.events} in the file's list, "
              f"series with a changed occurrence among them)")
        print(f"{'road':<42}{'seconds':>10}{'events/s':>12}{'× floor':>10}")
        print(f"{'floor: plain parse of the file (Python)':<42}{floor:>10.3f}{vevents / floor:>12.0f}{1:>10.1f}")
        for tag, label in (("card", "import, staying on the import card"), ("away", "import, user gone to the Today page")):
            s = results[tag]
            print(f"{label:<42}{s:>10.2f}{vevents / s:>12.0f}{s / floor:>10.0f}")
        print(f"card / away: {results['card'] / results['away']:.2f} (target ≤ 1.1); target ≥ 500 events/s")
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
