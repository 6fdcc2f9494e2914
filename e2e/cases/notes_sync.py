"""Notes between the real program and a second device written in Python.

A note written in the notes screen goes up as one record of the note's own
fields and its tag names: no word count or excerpt leaves the device, and
the record's times are the note's. The second device (the Python peer of the
sync case, with its own crypto) opens it, then sends a notebook and a note
filed in it with two tags: the program lists the note under that notebook
with its tags and an excerpt it worked out itself, and a purge of a note
that is live here leaves it alone. The peer's deletion of the notebook makes
the note unfiled, and its deletion of a note this device never had makes
none. All of it is there after a restart, in Vietnamese."""
import datetime
import json
import pathlib
import sys
import time
import uuid

import shell_e2e as h

sys.path.insert(0, str(pathlib.Path(__file__).parent))
sys.path.insert(0, str(h.ROOT / "e2e" / "cloud"))
import fake_cloud as fc  # noqa: E402
from sync import peer  # noqa: E402

EMAIL = "lan.notes@example.com"
PASSWORD = "Mat-khau-ghi-chu-9"
TITLE = "Lịch họp quý"
BODY = "Họp tổ vào thứ Hai"
PEER_TITLE = "Danh sách mua sắm"
NOTEBOOK = "Gia đình"
NOTE_FIELDS = {"id", "notebook_id", "title", "content", "is_pinned", "is_deleted", "deleted_at", "created_at",
               "updated_at", "color", "tags"}


def iso_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def ms(iso):
    return int(datetime.datetime.fromisoformat(iso.replace("Z", "+00:00")).timestamp() * 1000)


def note_rows(d):
    return d.run("""return [...document.querySelectorAll('.note-row')].map(r => ({
        title: r.querySelector('.note-row__title')?.textContent,
        notebook: r.querySelector('.note-row__nb')?.textContent ?? null,
        tags: [...r.querySelectorAll('.note-row__tag')].map(t => t.textContent.trim().replace(/^#/, '')),
        excerpt: r.querySelector('.note-row__excerpt')?.textContent}))""")


def row_of(d, title):
    return next((r for r in note_rows(d) if r["title"] == title), None)


def case_notes_travel_to_a_python_peer_and_back(ctx):
    fc.with_cloud(h.own_home(ctx, "notes-sync"), run_case)


def run_case(ctx, env, cloud):
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        fc.register(h, d, "Lan", EMAIL, PASSWORD)
        d.run("location.hash = '#/notes'")
        h.click(d, '[data-testid="note-new"]')
        h.wait_for(lambda: d.run("return document.activeElement?.dataset?.testid") == "note-title", "the new note's title")
        d.run("const t = document.querySelector('[data-testid=\"note-title\"]'); t.value = arguments[0];"
              "t.dispatchEvent(new Event('input', {bubbles: true}))", TITLE)
        h.wait_for(lambda: d.run("return !!document.querySelector('.tiptap-editor-body')"), "the note editor")
        d.run(h.TYPE_IN_EDITOR, BODY)

        status, answer = cloud.api("POST", "/auth/login", {"email": EMAIL, "password": PASSWORD, "device_name": "peer"})
        assert status == 200, answer
        user, token = answer["user"], answer["token"]

        def notes_at_cloud():
            return [r for rs in cloud.state()["records"].values() for r in rs if r["entity_type"] == "notes"]

        found = {}

        def pushed_with_text():
            for rec in notes_at_cloud():
                opened = peer(user=user, password=PASSWORD, open=rec["payload"])["opened"]
                if opened["title"] == TITLE and BODY in opened["content"]:
                    found.update(record=rec, row=opened)
                    return True
            return False
        h.wait_for(pushed_with_text, "the note with its text at the server", 90)
        rec, row = found["record"], found["row"]
        assert TITLE not in json.dumps(cloud.state()["records"], ensure_ascii=False), "plaintext at the server"
        assert set(row) == NOTE_FIELDS, sorted(row)
        assert row["tags"] == [] and row["is_pinned"] == 0 and row["is_deleted"] == 0 and row["deleted_at"] is None, row
        assert rec["entity_id"] == row["id"] and rec["deleted_at"] is None, rec
        # The server numbers revisions its own way; the record's change time is the note's.
        assert rec["updated_at"] == ms(row["updated_at"]), (rec, row)
        local = h.notes_query(d, "SELECT updated_at FROM notes WHERE id = ?", [row["id"]])
        assert local and local[0]["updated_at"] >= row["updated_at"], (local, row)

        # The program's poll has taken its first generation answer, so what the peer sends next counts as new.
        h.wait_for(lambda: any(r["path"] == "/sync/gen" for r in cloud.state()["log"]), "the program's first generation poll", 60)
        now = iso_now()
        book_id, note_id = str(uuid.uuid4()), str(uuid.uuid4())
        book = {"id": book_id, "name": NOTEBOOK, "parent_id": None, "sort_order": 3, "created_at": now, "updated_at": now,
                "deleted_at": None}
        note = {"id": note_id, "notebook_id": book_id, "title": PEER_TITLE,
                "content": "<p>Gạo, nước mắm và rau thơm</p><script>alert(1)</script>", "is_pinned": 1, "is_deleted": 0,
                "deleted_at": None, "created_at": now, "updated_at": now, "color": None, "tags": ["Chợ", "#Tuần  này"]}

        def record(entity_type, entity_id, payload, deleted_at=None, ver=1):
            return {"id": str(uuid.uuid4()), "entity_type": entity_type, "entity_id": entity_id,
                    "payload": peer(user=user, password=PASSWORD, seal=payload)["sealed"] if payload else "",
                    "revision": ms(now), "deleted_at": deleted_at, "updated_at": ms(now), "ver": ver,
                    "ver_device": "python-peer"}
        # A purge of the note that is live on the program's device travels beside them.
        records = [record("notebooks", book_id, book), record("notes", note_id, note),
                   record("notes_purged", row["id"], None, deleted_at=ms(now))]
        status, answer = cloud.api("POST", "/sync/push", {"records": records}, token=token)
        assert status == 200 and all(r["status"] == "ok" for r in answer["results"]), answer

        h.wait_for(lambda: row_of(d, PEER_TITLE) is not None, "the peer's note in the program's list", 90)
        h.wait_for(lambda: row_of(d, PEER_TITLE)["notebook"] == NOTEBOOK, "the peer's note under its notebook")
        shown = row_of(d, PEER_TITLE)
        # Tag names arrive in the normal form the notes keep them in (lower case, one space, no "#").
        assert sorted(shown["tags"]) == ["chợ", "tuần này"], shown
        assert shown["excerpt"].startswith("Gạo, nước mắm"), shown
        stored = h.notes_query(d, "SELECT content, word_count, is_pinned FROM notes WHERE id = ?", [note_id])
        assert stored == [{"content": "<p>Gạo, nước mắm và rau thơm</p>", "word_count": 6, "is_pinned": 1}], stored
        time.sleep(2)
        assert row_of(d, TITLE) is not None, "a purge from elsewhere removed a note live on this device"
        # Applying the peer's records queued nothing of its own.
        queued = h.notes_query(d, "SELECT entity_id FROM sync_queue WHERE entity_id IN (?, ?)", [note_id, book_id])
        assert queued == [], queued

        # The peer deletes the notebook (no other of its name here: the note becomes unfiled), and sends the
        # deletion of a note this device never had, which is not made for it.
        ghost = str(uuid.uuid4())
        later = iso_now()
        records = [record("notebooks", book_id, dict(book, deleted_at=later, updated_at=later), deleted_at=ms(later), ver=2),
                   record("notes", ghost, None, deleted_at=ms(later))]
        status, answer = cloud.api("POST", "/sync/push", {"records": records}, token=token)
        assert status == 200 and all(r["status"] == "ok" for r in answer["results"]), answer
        h.wait_for(lambda: (row_of(d, PEER_TITLE) or {}).get("notebook", "") is None, "the peer's note unfiled", 90)
        assert h.notes_query(d, "SELECT id FROM notebooks WHERE id = ?", [book_id]) == []
        assert h.notes_query(d, "SELECT id FROM notes WHERE id = ?", [ghost]) == []

    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        d.run("location.hash = '#/notes'")
        h.wait_for(lambda: row_of(d, PEER_TITLE) is not None and row_of(d, TITLE) is not None, "both notes after a restart", 60)
        shown = row_of(d, PEER_TITLE)
        assert shown["notebook"] is None and sorted(shown["tags"]) == ["chợ", "tuần này"], shown
        assert d.run("return document.documentElement.lang") == "vi", "the interface in Vietnamese"
        names = d.run("return [...document.querySelectorAll('.nb-row__name')].map(e => e.textContent)")
        assert NOTEBOOK not in names, names
        # The unfiled count of the sidebar ("Chưa phân loại") holds both notes.
        unfiled = d.run("const b = [...document.querySelectorAll('.nb-fixed')].find(e => e.querySelector('.nb-fixed__name')"
                        "?.textContent === 'Chưa phân loại'); return b ? b.querySelector('.nb-count').textContent : null")
        assert unfiled == "2", unfiled


RUN_CASES = [case_notes_travel_to_a_python_peer_and_back]
