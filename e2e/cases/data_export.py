"""Data export in the real program: a task typed in the tasks view is
exported as CSV from Settings → Import & export to the path the test answers
the save dialog with, and the file read back with Python's csv holds the
tasks table's rows (byte-order mark, CRLF between lines, no final break,
formula-looking cells kept as text)."""
import csv
import datetime
import io
import re
import sqlite3

import shell_e2e as h

TITLE = '=1+1, gửi "quý"'
COLUMNS = ["id", "title", "notes", "status", "priority", "due_date", "project", "completed_at", "created_at", "updated_at"]
ORACLE_SQL = ("SELECT t.id, t.title, t.notes, t.status, t.priority, t.due_date, p.name, t.completed_at, t.created_at, "
              "t.updated_at FROM p_com_zelk_tasks__tasks t LEFT JOIN p_com_zelk_tasks__projects p ON p.id = t.project_id "
              "WHERE t.deleted_at IS NULL ORDER BY t.created_at")


def spreadsheet_text(value):
    """A cell as a spreadsheet must see it: empty for null, an apostrophe before what it would run as a formula."""
    if value is None:
        return ""
    s = str(value)
    return "'" + s if re.match(r"[=+\-@\t\r]|0\d", s) else s


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", css)


def case_tasks_exported_as_csv_to_the_picked_path(ctx):
    dialogs = h.FileDialogQueue(ctx["env"])
    target = h.home_file(ctx, "e2e-export", "my tasks.csv")
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d)
        h.go_to(d, "#/tasks", '[data-testid="tk-quick-add"]', "the tasks view", timeout=20)
        d.run(h.TYPE_QUICK_ADD, TITLE)
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('.tk-row__title')].some(e => e.textContent === arguments[0])",
                                 TITLE), "the new task in the list")
        ids = [r["id"] for r in h.plugin_query(d, "com.zelk.tasks", "SELECT id FROM tasks WHERE title = ?", [TITLE])]
        assert len(ids) == 1, ids

        d.run("location.hash = '#/settings?tab=export'")
        card = 'section[data-export="tasks"]'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{card} button[name="export"]'),
                   "the tasks export card")
        dialogs.answer(target)
        h.click(d, f'{card} button[name="export"]')
        h.wait_for(lambda: text_of(d, f'{card} [data-testid="export-status"]') == "Saved: my tasks.csv",
                   "the export's saved status")
        today = datetime.date.today().isoformat()
        asked = dialogs.asked()
        assert [(a["kind"], a["defaultPath"]) for a in asked] == [("save", f"zelk_tasks_{today}.csv")], asked

        # A cancelled save dialog writes nothing and says so.
        target.unlink()
        dialogs.cancel()
        h.click(d, f'{card} button[name="export"]')
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])",
                                 f'{card} .dx-card__status--error'), "the cancelled export's status")
        assert not target.exists()
        dialogs.answer(target)
        h.click(d, f'{card} button[name="export"]')
        h.wait_for(lambda: target.exists() and text_of(d, f'{card} [data-testid="export-status"]') == "Saved: my tasks.csv",
                   "the second export")
        raw = target.read_bytes()
        # Leave the shared data folder's tasks as they were.
        h.call(d, "db_execute", {"pluginId": "com.zelk.tasks", "sql": "DELETE FROM tasks WHERE id = ?", "params": ids})

    # The export writes the CSV alone: no copy of the database beside it, and
    # the program's own database stays where it is (other cases keep data
    # folders of their own under the home folder).
    assert not list(target.parent.rglob("zelk.db*")), list(target.parent.iterdir())
    db_path = h.pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
    assert db_path.is_file(), db_path
    assert raw.startswith("\ufeff".encode()), raw[:8]
    assert not raw.endswith(b"\n"), raw[-8:]
    assert raw.count(b"\n") == raw.count(b"\r\n") and raw.count(b"\r\n") >= 1, raw
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8-sig"), newline="")))
    assert rows[0] == COLUMNS, rows[0]
    # An id that begins with "0" and a digit is written with an apostrophe like any such text.
    mine = spreadsheet_text(ids[0])
    by_id = {r[0]: r for r in rows[1:]}
    assert by_id[mine][1] == "'" + TITLE, by_id[mine]
    # Every other row is the table's as it stands (the task made here is gone from it now).
    con = sqlite3.connect(db_path)
    try:
        table = con.execute(ORACLE_SQL).fetchall()
    finally:
        con.close()
    expected = [[spreadsheet_text(v) for v in row] for row in table]
    assert [r for r in rows[1:] if r[0] != mine] == expected, (rows, expected)


RUN_CASES = [case_tasks_exported_as_csv_to_the_picked_path]
