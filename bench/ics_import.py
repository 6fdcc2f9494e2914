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
import datetime
import pathlib
import sys

from program_bench import h
import program_bench as bench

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
    events, cur = [], None
    for line in bench.unfold(text):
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


def event_rows(d):
    rows = h.calendar_query(d, "SELECT COUNT(*) AS n FROM calendar_events WHERE is_deleted = 0") or [{"n": 0}]
    return rows[0]["n"]


def import_on_card(d, dialogs, path, stay):
    def notice():
        # The outcome comes as a notice of the application, shown as a toast.
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('.toast__title')].some(e => e.textContent.startsWith('Import finished'))"),
                   "the import's outcome notice", timeout=3600)

    return bench.timed_import(d, dialogs, CARD, "the calendar import card", path, stay, notice)


def main():
    opts = bench.options("events", 5000)
    with bench.program_context(opts) as ctx:
        home = pathlib.Path(ctx["env"]["HOME"])
        files = {}
        for tag in ("card", "away"):
            files[tag] = home / f"bench-{tag}.ics"
            files[tag].write_text(ics_text(opts.events, tag), encoding="utf-8")
        text = files["card"].read_text(encoding="utf-8")
        vevents = text.count("BEGIN:VEVENT")
        floor = bench.best_seconds(lambda: plain_parse(text))
        dialogs = h.FileDialogQueue(ctx["env"])
        with bench.started(ctx, dialogs.env) as d:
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
        print(f"calendar .ics import, real program under Xvfb: {vevents} events ({opts.events} in the file's list, "
              f"series with a changed occurrence among them)")
        bench.print_rates(42, "events", vevents, "floor: plain parse of the file (Python)", floor,
                          [("import, staying on the import card", results["card"]),
                           ("import, user gone to the Today page", results["away"])])
        print(f"card / away: {results['card'] / results['away']:.2f} (target ≤ 1.1); target ≥ 500 events/s")


if __name__ == "__main__":
    main()
