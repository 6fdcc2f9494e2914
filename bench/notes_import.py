#!/usr/bin/env python3
"""The notes' Markdown folder import in the real program, beside a plain read and convert of the same files.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do. A folder of N Markdown files in sub-folders (front
matter with tags on every third, tables, code blocks, links, Vietnamese text,
a relative picture on every twentieth) is imported through Settings → Import &
export → "Whole folder…", timed from the click to the card's outcome line;
then the same folder again (every file a duplicate). The floor, measured in
the same run, reads every file and converts it in Python (front matter split,
paragraphs, headings, lists and code fences to HTML, escaped). It prints files
per second for each road and its ratio to the floor, the load average, and
where each road's time went in the page (the profile the import card puts on
the page's performance timeline as "zelk:notes-import").

It is a benchmark, not a test: the ratios matter, not the absolute times.

Run after a build: dbus-run-session -- python3 bench/notes_import.py [--files 2000]
"""
import html
import os
import pathlib
import re
import shutil
import sqlite3
import sys
import time

from program_bench import ROOT, h
import program_bench as bench


def _case_module(name):
    """One module of e2e/cases by its path (that folder is not put on the path: its names would hide the library's)."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(f"e2e_cases_{name}", ROOT / "e2e" / "cases" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


import_folder = _case_module("notes_io").import_folder

PICTURE = (ROOT / "web/tests/notes/fixtures/markdown-folder/img/shot.png").read_bytes()


def note_text(i):
    lines = []
    if i % 3 == 0:
        lines += ["---", f'title: "Ghi chú số {i}"', f'tags: [bench, "nhóm {i % 7}"]', "created: 2025-03-04T05:06:07Z", "---"]
    else:
        lines += [f"# Note {i}: kế hoạch tuần", ""]
    lines += [f"Đoạn văn **{i}** với một [liên kết](https://example.org/{i}) và `mã`.", "",
              "* mục một", "* mục hai", "  * mục lồng", "",
              "| Cột A | Cột B |", "|---|---:|", f"| {i} | {i * 2} |", "",
              "```python", f"print({i})", "```", ""]
    if i % 20 == 0:
        lines += ["![ảnh](../img/shot.png)", ""]
    lines += ["Tiếng Việt có dấu: ắ ặ ẵ ỡ ự — “ngoặc kép”."]
    return "\n".join(lines) + "\n"


def write_folder(root, count):
    shutil.rmtree(root, ignore_errors=True)
    (root / "img").mkdir(parents=True)
    (root / "img" / "shot.png").write_bytes(PICTURE)
    for i in range(count):
        sub = root / f"part-{i // 250:02d}"
        sub.mkdir(exist_ok=True)
        (sub / f"note-{i:05d}.md").write_text(note_text(i), encoding="utf-8")


def convert(text):
    """The floor's conversion: front matter off, then blocks to escaped HTML."""
    if text.startswith("---\n"):
        end = text.find("\n---\n", 4)
        text = text[end + 5:] if end >= 0 else text
    out, code = [], None
    for line in text.split("\n"):
        if line.startswith("```"):
            if code is None:
                code = []
            else:
                out.append(f"<pre><code>{html.escape(chr(10).join(code))}</code></pre>")
                code = None
        elif code is not None:
            code.append(line)
        elif m := re.match(r"(#{1,6})\s+(.*)", line):
            out.append(f"<h{len(m[1])}>{html.escape(m[2])}</h{len(m[1])}>")
        elif m := re.match(r"\s*[-*+]\s+(.*)", line):
            out.append(f"<li>{html.escape(m[1])}</li>")
        elif line.strip():
            out.append(f"<p>{html.escape(line)}</p>")
    return "".join(out)


def floor_seconds(root):
    files = sorted(root.rglob("*.md"))

    def convert_all():
        for f in files:
            convert(f.read_text(encoding="utf-8"))

    return bench.best_seconds(convert_all)


# The profile's parts as the bench prints them: (key, label), times in ms unless the key says otherwise.
PROFILE_ROWS = [
    ("listMs", "listing the folder"),
    ("setupMs", "set-up (notebooks, stored notes, tags, sanitiser)"),
    ("readMs", "text reads, call to answer (overlapped)"),
    ("readWaitMs", "  stood waiting for a file's text"),
    ("convertMs", "front matter + Markdown to HTML"),
    ("sanitizeMs", "sanitising"),
    ("dedupeMs", "duplicate test"),
    ("rowsMs", "row statements (HTML text, words, excerpt)"),
    ("writeMs", "writes, call to answer (overlapped)"),
    ("writeWaitMs", "  stood waiting for the writer"),
    ("progressMs", "progress reports"),
    ("reloadMs", "notes views read again"),
    ("importMs", "import, first file to last write"),
]
PROFILE_COUNTS = [("readCalls", "text calls"), ("readFiles", "files read"), ("sanitized", "sanitised"), ("storedRead", "stored notes read"), ("storedCalls", "their queries"),
                  ("notebooksMade", "notebooks made"), ("pictures", "pictures taken in"), ("writeCalls", "write calls (one transaction each)"),
                  ("statements", "statements"), ("progressUpdates", "progress updates")]


# Before each import: every frame the page draws notes the progress line it shows (requestAnimationFrame runs
# where a frame is drawn), so the bench can tell the progress was on screen while the import ran, not only set.
WATCH_PROGRESS = """
const seen = window.__importProgressSeen = [];
const frame = () => {
  const e = document.querySelector('[data-testid="notes-import-progress"] span');
  const text = e ? e.textContent.trim() : '';
  if (text && seen[seen.length - 1] !== text) seen.push(text);
  if (!document.querySelector('[data-testid="notes-import-result"]') || seen.length === 0) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def page_profile(d):
    """The profile of the import that ended last, as the page marked it (None when none was marked)."""
    return d.run("const m = performance.getEntriesByName('zelk:notes-import'); return m.length ? m[m.length - 1].detail : null")


def print_profiles(profiles):
    roads = list(profiles)
    print(f"{'where the page time went (ms)':<52}" + "".join(f"{r:>10}" for r in roads))
    for key, label in PROFILE_ROWS:
        print(f"{label:<52}" + "".join(f"{(profiles[r] or {}).get(key, 0):>10.0f}" for r in roads))
    print(", ".join(f"{label}: " + "/".join(str(round((profiles[r] or {}).get(key, 0))) for r in roads) for key, label in PROFILE_COUNTS))


def main():
    opts = bench.options("files", 2000)
    with bench.program_context(opts) as ctx:
        folder = pathlib.Path(ctx["env"]["HOME"]) / "Documents" / "bench-notes"
        write_folder(folder, opts.files)
        floor = floor_seconds(folder)
        dialogs = h.FileDialogQueue(ctx["env"])
        times = {}
        profiles = {}
        shown = {}
        with bench.started(ctx, dialogs.env) as d:
            for road in ("first", "again"):
                d.run(WATCH_PROGRESS)
                t0 = time.monotonic()
                line = import_folder(d, dialogs, folder)
                times[road] = time.monotonic() - t0
                profiles[road] = page_profile(d)
                shown[road] = d.run("return window.__importProgressSeen || []")
                print(f"{road}: {times[road]:.2f} s — {line}", file=sys.stderr, flush=True)
        db = pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
        with sqlite3.connect(db) as con:
            (stored,) = con.execute("SELECT COUNT(*) FROM p_com_zelk_notes__notes WHERE is_deleted = 0").fetchone()
        assert stored == opts.files, (stored, opts.files)
        n = opts.files
        print(f"notes Markdown folder import, real program under Xvfb: {n} files ({n // 20} with a relative picture)")
        bench.print_rates(46, "files", n, "floor: read + convert each file (Python)", floor,
                          [("import into an empty store", times["first"]),
                           ("the same folder again (all duplicates)", times["again"])])
        print("target ≥ 500 files/s; load average %.2f %.2f %.2f" % os.getloadavg())
        print_profiles(profiles)
        for road, seen in shown.items():
            print(f"progress drawn on the {road} road: {len(seen)} different counts ({', '.join(seen[:3])}{' … ' + seen[-1] if len(seen) > 3 else ''})")


if __name__ == "__main__":
    main()
