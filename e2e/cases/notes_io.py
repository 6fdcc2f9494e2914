"""Web clips in the real program.

A clip link given to a second start of the program reaches the running one:
its notes screen opens the clip dialog filled from the link, and Save files
the note in "Web Clipper"."""
import base64
import json
import subprocess

import shell_e2e as h


def clip_link(clip):
    data = base64.urlsafe_b64encode(json.dumps({"v": 1, **clip}).encode()).decode().rstrip("=")
    return "zelk://clip?d=" + data


def value_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.value : null", css)


KEPT = ["zelk:onboarding-done", "zelk:locale"]


def case_clip_link_handed_to_the_running_program(d, ctx):
    # The session's data folder is shared with the cases that follow (one of them
    # expects a first start with onboarding): its storage is put back afterwards.
    before = d.run("return arguments[0].map((k) => localStorage.getItem(k))", KEPT)
    try:
        run_clip_case(d, ctx)
    finally:
        d.run("arguments[0].forEach((k, i) => arguments[1][i] === null ? localStorage.removeItem(k)"
              " : localStorage.setItem(k, arguments[1][i]))", KEPT, before)


def run_clip_case(d, ctx):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/notes'")
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"note-new\"]')"), "the notes screen", timeout=60)
    link = clip_link({"url": "https://news.example.org/a", "title": "Clipped in the desktop", "md": "Body *of* the page",
                      "tags": ["web"]})
    second = subprocess.run([str(ctx["binary"]), link], env=ctx["env"], timeout=30, capture_output=True)
    assert second.returncode == 0, second
    h.wait_for(lambda: value_of(d, 'input[name="clipTitle"]') == "Clipped in the desktop", "the clip dialog", timeout=30)
    assert value_of(d, 'input[name="clipTags"]') == "web"
    d.run("document.querySelector('button[name=\"clipSave\"]').click()")
    h.wait_for(lambda: d.run("return !document.querySelector('[data-testid=\"clip-dialog\"]')"), "the dialog to close")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.note-row__title')]"
                             ".some((el) => el.textContent === 'Clipped in the desktop')"), "the clipped note", timeout=30)
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('*')].some((el) => el.children.length === 0"
                             " && el.textContent.trim() === 'Web Clipper')"), "the Web Clipper notebook")


SESSION_CASES = [case_clip_link_handed_to_the_running_program]


# ---- the Markdown folder import ----------------------------------------------------------

IMPORT_CARD = '[data-testid="notes-import-card"]'
FIXTURE = h.ROOT / "web/tests/notes/fixtures/markdown-folder"


def import_folder(d, dialogs, path):
    """Settings → Import & export, the notes card's "Whole folder…", the folder dialog answered with `path`; answers the outcome line."""
    d.run("location.hash = '#/today'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
    d.run("location.hash = '#/settings?tab=export'")
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{IMPORT_CARD} button[name="notesImportFolder"]'),
               "the notes import card", timeout=60)
    dialogs.answer(path)
    h.click(d, f'{IMPORT_CARD} button[name="notesImportFolder"]')
    line = lambda: d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''",  # noqa: E731
                         f'{IMPORT_CARD} [data-testid="notes-import-result"]')
    h.wait_for(line, "the import's outcome", timeout=300)
    return line()


def case_markdown_folder_imported_twice_with_its_pictures(ctx):
    import shutil
    import sqlite3
    folder = __import__("pathlib").Path(ctx["env"]["HOME"]) / "Documents" / "notes-folder"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(FIXTURE, folder)
    dialogs = h.FileDialogQueue(ctx["env"])
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        first = import_folder(d, dialogs, folder)
        assert first == "Imported 8 notes, 2 images not found.", first
        again = import_folder(d, dialogs, folder)
        assert again == "Imported 0 notes, skipped 8 duplicates.", again
        single = import_folder(d, dialogs, folder / "README.md")
        assert "That is a file, not a folder" in single, single
    db = __import__("pathlib").Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
    with sqlite3.connect(db) as con:
        (content,) = con.execute("SELECT content FROM p_com_zelk_notes__notes WHERE title = 'Đà Lạt' AND is_deleted = 0").fetchone()
        assert content.count('src="data:image/png;base64,') == 2, content[:400]
        assert "![mất](img/missing.png)" in content and "![](../../outside.png)" in content, content[-400:]
        titles = [t for (t,) in con.execute("SELECT title FROM p_com_zelk_notes__notes WHERE is_deleted = 0")]
        # Other cases of the run may have left notes of their own; the folder's come in once each.
        for title in ("README", "Release table", "Code snippets: Python & SQL", "links",
                      "Ghi chép ngày 1 tháng 5", "notes", "Meeting 2024-06-12", "Đà Lạt"):
            assert titles.count(title) == 1, (title, titles)


RUN_CASES = [case_markdown_folder_imported_twice_with_its_pictures]
