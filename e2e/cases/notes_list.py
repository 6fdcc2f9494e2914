"""The notes list over many notes in the real program.

The list holds a window of the view and reads the pages after and before it
as it scrolls. Scrolled to the end and back to the top in steps shorter than
the view, every note passes through the view in its order: no row is
skipped where the window read a page or dropped one. The notes are older than any
other case's, so they come last in the list."""
import re

import shell_e2e as h

COUNT = 650
PREFIX = "Dòng cuộn"

# The titles of the rows in the notes list's view, top to bottom, after the scroller moved by `by` pixels.
VIEW = """
const [by, done] = arguments;
const el = document.querySelector('.nl__scroller');
el.scrollTop += by;
const settle = (left) => requestAnimationFrame(() => {
  const box = el.getBoundingClientRect();
  const rows = [...el.querySelectorAll('.note-row')]
    .map((r) => ({ r, b: r.getBoundingClientRect() }))
    .filter(({ b }) => b.bottom > box.top + 1 && b.top < box.bottom - 1)
    .sort((a, b) => a.b.top - b.b.top)
    .map(({ r }) => r.querySelector('.note-row__title').textContent);
  if (left > 0) settle(left - 1); else done({ rows, top: el.scrollTop, height: el.scrollHeight, view: el.clientHeight });
});
settle(6);
"""


def seed(d):
    """COUNT notes, the newest with the highest number, each a minute newer than the one before."""
    for start in range(0, COUNT, 50):
        rows = range(start, min(COUNT, start + 50))
        values = ", ".join("(?, ?, '<p>x</p>', 0, 0, ?, ?, 'x')" for _ in rows)
        params = []
        for i in rows:
            at = f"2020-01-{1 + i // 1440:02d}T{(i // 60) % 24:02d}:{i % 60:02d}:00.000Z"
            params += [f"scroll-{i:04d}", f"{PREFIX} {i:04d}", at, at]
        h.call(d, "db_execute", {"pluginId": "com.zelk.notes", "params": params, "sql":
               "INSERT INTO notes (id, title, content, is_pinned, is_deleted, created_at, updated_at, excerpt) "
               f"VALUES {values}"})


def numbers(rows):
    return [int(m.group(1)) for r in rows if (m := re.fullmatch(PREFIX + r" (\d{4})", r))]


def check_order(way, seen, want):
    """Every note was seen, each within a row or two of its place: a frame
    that caught the list redrawing may show a row a moment late, but a row
    skipped where the window read or dropped a page shows up pages late."""
    assert sorted(seen) == sorted(want), (way, len(seen), sorted(set(want) - set(seen))[:10])
    late = [(i, n) for i, n in enumerate(seen) if abs(want.index(n) - i) > 2]
    assert not late, (way, late[:10])


def walk(d, step):
    """Scrolls by `step` until the scroller stops moving; answers the seeded numbers in the order first seen."""
    seen, known, last_top = [], set(), None
    for i in range(2000):
        view = d.run_async(VIEW, step if i else 0, timeout=60)
        # Read in the direction of travel: bottom to top when scrolling up.
        for n in numbers(view["rows"] if step > 0 else view["rows"][::-1]):
            if n not in known:
                known.add(n)
                seen.append(n)
        if view["top"] == last_top:
            # At an end: wait for a page that may still come, then look again.
            more = d.run_async(VIEW, step, timeout=60)
            if more["top"] == last_top:
                return seen
        last_top = view["top"]
    raise AssertionError("the list did not reach its end")


KEPT = ["zelk:onboarding-done", "zelk:locale"]


def case_notes_list_scrolls_through_every_note_both_ways(d, ctx):
    # The session is shared with the cases that follow (one expects a first
    # start with onboarding): its storage is put back afterwards.
    kept = d.run("return arguments[0].map((k) => localStorage.getItem(k))", KEPT)
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
    h.reload_page(d)
    d.run("location.hash = '#/notes'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"note-new\"]')"), "the notes screen", timeout=60)
    before = h.notes_query(d, "SELECT count(*) AS n FROM notes WHERE is_deleted = 0")[0]["n"]
    seed(d)
    try:
        h.reload_page(d)
        d.run("location.hash = '#/notes'")
        h.wait_for(lambda: d.run("return document.querySelectorAll('.note-row').length > 3"), "the notes list", timeout=60)
        h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"notes-count\"]').textContent") == str(before + COUNT),
                   "the count of every note")
        step = int(d.run("return document.querySelector('.nl__scroller').clientHeight") * 0.8)
        down = walk(d, step)
        check_order("down", down, list(range(COUNT - 1, -1, -1)))
        up = walk(d, -step)
        check_order("up", up, list(range(COUNT)))
        # The list is virtual: a few rows in the page, whatever the count.
        assert d.run("return document.querySelectorAll('.note-row').length") < 60
    finally:
        h.call(d, "db_execute", {"pluginId": "com.zelk.notes", "params": [], "sql": "DELETE FROM notes WHERE id LIKE 'scroll-%'"})
        d.run("arguments[0].forEach((k, i) => arguments[1][i] === null ? localStorage.removeItem(k)"
              " : localStorage.setItem(k, arguments[1][i]))", KEPT, kept)
        h.reload_page(d)


SESSION_CASES = [case_notes_list_scrolls_through_every_note_both_ways]
