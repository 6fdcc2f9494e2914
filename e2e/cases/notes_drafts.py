"""A note's edit that could not be saved, in the real program (Vietnamese
interface): the editor says it is not saved, the edit is kept in the
database as a draft, a reload and a restart offer it back, and restoring it
saves it and drops the draft.

The save is made to fail by a trigger put in the database between two runs,
as a full disk or a damaged table would refuse the write."""
import pathlib
import sqlite3

import shell_e2e as h

TITLE = "Bản nháp chưa lưu"
SAVED = "Dòng đã lưu"
UNSAVED = " và dòng chưa lưu"
TRIGGER = ("CREATE TRIGGER e2e_refuse_note_update BEFORE UPDATE OF content ON p_com_zelk_notes__notes "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")

EDITOR_TEXT = "return document.querySelector('.tiptap-editor-body')?.textContent ?? null"
ROW = f"[...document.querySelectorAll('.note-row__title')].find(e => e.textContent === {TITLE!r})"


def database(ctx):
    """The program's database (other cases keep more data folders under the same home)."""
    path = pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
    assert path.is_file(), path
    return sqlite3.connect(path)


def open_note(d):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
    h.reload_page(d)
    d.run("location.hash = '#/notes'")
    h.wait_for(lambda: d.run(f"return !!{ROW}"), "the note in the list", timeout=60)
    d.run(f"{ROW}.closest('.note-row').click()")
    h.wait_for(lambda: d.run(EDITOR_TEXT) is not None, "the note's editor", timeout=30)


def draft_offer(d):
    return d.run("const e = document.querySelector('[data-testid=\"note-draft\"]'); return e ? e.textContent : null")


def drafts(d):
    return h.notes_query(d, "SELECT title, content FROM note_drafts") or []


def case_unsaved_note_edit_offered_back_after_reload_and_restart(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        d.run("location.hash = '#/notes'")
        h.click(d, '[data-testid="note-new"]')
        h.wait_for(lambda: d.run("return document.activeElement?.dataset?.testid") == "note-title", "the new note's title")
        d.run("const t = document.querySelector('[data-testid=\"note-title\"]'); t.value = arguments[0];"
              "t.dispatchEvent(new Event('input', {bubbles: true}))", TITLE)
        h.wait_for(lambda: d.run("return !!document.querySelector('.tiptap-editor-body')"), "the note editor")
        d.run(h.TYPE_IN_EDITOR, SAVED)
        h.wait_for(lambda: any(SAVED in r["content"] for r in h.notes_query(
            d, "SELECT content FROM notes WHERE title = ?", [TITLE]) or []), "the note saved", timeout=30)
    con = database(ctx)
    try:
        con.execute(TRIGGER)
        con.commit()
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            open_note(d)
            h.wait_for(lambda: d.run(EDITOR_TEXT) == SAVED, "the stored text")
            d.run(h.TYPE_IN_EDITOR, UNSAVED)
            h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"save-retry\"]')"),
                       "the editor saying the edit is not saved", timeout=30)
            status = d.run("return document.querySelector('[data-testid=\"save-status\"]').textContent")
            assert status.startswith("Chưa lưu"), status
            h.wait_for(lambda: any(UNSAVED.strip() in r["content"] for r in drafts(d)), "the draft kept", timeout=30)
            # A reload: the stored text shows, and the edit is offered back.
            open_note(d)
            h.wait_for(lambda: draft_offer(d) is not None, "the draft offered after a reload", timeout=30)
            assert d.run(EDITOR_TEXT) == SAVED, d.run(EDITOR_TEXT)
            assert "chưa được lưu" in draft_offer(d), draft_offer(d)
        con.execute("DROP TRIGGER e2e_refuse_note_update")
        con.commit()
    finally:
        con.execute("DROP TRIGGER IF EXISTS e2e_refuse_note_update")
        con.commit()
        con.close()
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_note(d)
        h.wait_for(lambda: draft_offer(d) is not None, "the draft offered after a restart", timeout=30)
        h.click(d, '[data-testid="note-draft-restore"]')
        h.wait_for(lambda: d.run(EDITOR_TEXT) == SAVED + UNSAVED, "the draft back in the editor")
        h.wait_for(lambda: any(UNSAVED.strip() in r["content"] for r in h.notes_query(
            d, "SELECT content FROM notes WHERE title = ?", [TITLE]) or []), "the restored edit saved", timeout=30)
        h.wait_for(lambda: drafts(d) == [], "the draft dropped once saved")
        assert draft_offer(d) is None
        d.run("localStorage.setItem('zelk:locale', 'en')")


RUN_CASES = [case_unsaved_note_edit_offered_back_after_reload_and_restart]
