"""The files library in the real program, kept in step with the disk.

A folder is dragged in from another program (a small GTK drag source of our
own, moved with xdotool): the library links it. Renaming a sub-folder and
moving a file on disk are picked up by the watch with the same ids and tags;
deleting 25 of 30 files on disk trashes nothing; a word inside a Markdown file
finds it in the files view's search.

Two files imported through the file dialog (answered by the test), one
tagged and kept as a copy, are there after a restart with the tag and the
copy's badge; the global search finds the tagged one by its tag; the files
settings count the one copy and a clean-up keeps it, and removes it once no
item uses it.

In Vietnamese, a two-page PDF made by the test shows both pages (turned by a
button and by the arrow key), with its words in the text layer; a broken PDF
shows a clear error; a zip with Vietnamese names lists its members; the
header names the kinds briefly; the trash offers no import or new folder.

A WebM, an H.264 MP4 and a WAV play in the preview."""
import pathlib
import queue
import subprocess
import sys
import threading
import time
import zipfile

import shell_e2e as h

DRAG_SOURCE = h.ROOT / "e2e" / "drag_source.c"


def xdo(env, *args):
    return subprocess.run(["xdotool", *map(str, args)], env=env, check=True, capture_output=True, text=True,
                          timeout=20).stdout


def window_center(env, name):
    wins = xdo(env, "search", "--onlyvisible", "--name", name).split()
    assert wins, f"no window named {name}"
    geo = dict(line.strip().split(": ", 1) for line in xdo(env, "getwindowgeometry", wins[0]).splitlines()[1:])
    x, y = (int(v) for v in geo["Position"].split()[0].split(","))
    w, hgt = (int(v) for v in geo["Geometry"].split("x"))
    return x + w // 2, y + hgt // 2


def drag_source_binary(env):
    """The drag source (a small GTK 3 program of ours, e2e/drag_source.c), built once per home."""
    out = pathlib.Path(env["HOME"]) / ".e2e-drag-source"
    if not out.exists():
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0"], check=True, capture_output=True,
                               text=True).stdout.split()
        subprocess.run(["cc", "-O1", "-o", str(out), str(DRAG_SOURCE), *flags], check=True, capture_output=True,
                       text=True, timeout=180)
    return out


class OutsideDrag:
    """A file drag (text/uri-list) from a window of another program, as a file manager starts one: the
    pointer is pressed on that window and moved by xdotool, so the program gets a real XDND drag. The
    case moves it where it likes, then drops it or lets it go elsewhere."""

    def __init__(self, env, paths, at=(1400, 40)):
        self.env, self.paths, self.at = env, [str(p) for p in paths], at
        self.lines = queue.Queue()
        self.pos = None
        self.pressed = False

    def _expect(self, line, timeout=20):
        try:
            got = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the drag source never said {line!r}") from None
        assert got == line, (line, got)

    def __enter__(self):
        self.src = subprocess.Popen([str(drag_source_binary(self.env)), str(self.at[0]), str(self.at[1]), *self.paths],
                                    env=self.env, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: [self.lines.put(ln.strip()) for ln in self.src.stdout], daemon=True).start()
        try:
            self._expect("ready")
            sx, sy = window_center(self.env, "zelk-e2e-drag-source")
            xdo(self.env, "mousemove", sx, sy)
            xdo(self.env, "mousedown", 1)
            self.pressed = True
            self.pos = (sx, sy)
            # Small steps first, past the drag threshold.
            for i in range(1, 6):
                self._step((sx - 4 * i, sy + 4 * i))
            self._expect("drag-begin")
        except BaseException:
            self.__exit__()
            raise
        return self

    def _step(self, to):
        xdo(self.env, "mousemove", *to)
        self.pos = to
        time.sleep(0.05)

    def move_to(self, to, steps=12):
        fx, fy = self.pos
        for i in range(1, steps + 1):
            self._step((fx + (to[0] - fx) * i // steps, fy + (to[1] - fy) * i // steps))
        time.sleep(0.3)

    def drop(self):
        xdo(self.env, "mouseup", 1)
        self.pressed = False
        self._expect("drag-end")

    def cancel(self):
        """Escape, as the user ends a drag without dropping it."""
        xdo(self.env, "key", "Escape")
        self._expect("drag-end")
        # The button goes up away from the window, so the page sees no release of its own.
        xdo(self.env, "mousemove", *self.at)
        xdo(self.env, "mouseup", 1)
        self.pressed = False

    def __exit__(self, *exc):
        if self.pressed:
            xdo(self.env, "mouseup", 1)
            self.pressed = False
        self.src.terminate()
        self.src.wait(10)


def drag_in(env, paths, to):
    """Drags the paths from a window of another program onto the point `to` of the screen."""
    with OutsideDrag(env, paths) as drag:
        drag.move_to(to)
        drag.drop()


def files_query(d, sql, params=None):
    return h.plugin_query(d, "com.zelk.files", sql, params)


def items_by_path(d):
    rows = files_query(d, "SELECT id, parent_id, name, fs_path, deleted_at FROM file_items") or []
    return {r["fs_path"]: r for r in rows if r["fs_path"]}


def set_input(d, css, value):
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), css)
    d.run("const e = document.querySelector(arguments[0]); e.focus(); e.value = arguments[1];"
          "e.dispatchEvent(new Event('input', {bubbles: true}))", css, value)


def press(d, css, key):
    d.run("document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', {key: arguments[1], bubbles: true}))",
          css, key)


def item_css(name):
    return f'[role="option"][data-item-name="{name}"]'


def tag_item(d, name, tag):
    """Tags the item through the tags dialog (the "t" key on the item)."""
    h.click(d, item_css(name))
    d.run("document.querySelector(arguments[0]).focus()", item_css(name))
    press(d, item_css(name), "t")
    dialog = '[role="dialog"]'
    h.click(d, f'{dialog} button[name="manageTags"]')
    set_input(d, f'{dialog} input[name="newTag"]', tag)
    h.click(d, f'{dialog} button[name="addTag"]:not([disabled])')
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{dialog} [data-tag="{tag}"][aria-pressed="true"]'),
               "the tag on the item")
    h.click(d, f'{dialog} button[name="tagsClose"]')


def case_linked_folder_follows_the_disk(ctx):
    env = ctx["env"]
    root = pathlib.Path(env["HOME"]) / "Projects"
    (root / "sub").mkdir(parents=True)
    (root / "sub" / "plan.md").write_text("# Plan\nThe zephyrine launch is on Friday.\n")
    (root / "budget.txt").write_text("numbers\n")
    (root / "bulk").mkdir()
    for i in range(30):
        (root / "bulk" / f"f{i:02}.txt").write_text(f"file {i}\n")

    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "location.hash = '#/files'")
        h.reload_page(d)
        h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"importFiles\"]')"), "the files view", timeout=40)
        time.sleep(1)
        rect = d.rect()
        drag_in(env, [root], (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2))

        paths = {}

        def linked():
            paths.clear()
            paths.update(items_by_path(d))
            return len(paths) == 35  # the folder, two sub-folders, 32 files
        h.wait_for(linked, "the dropped folder in the library", timeout=60)
        plan, budget, sub = paths[str(root / "sub/plan.md")], paths[str(root / "budget.txt")], paths[str(root / "sub")]
        assert budget["parent_id"] == paths[str(root)]["id"], budget

        h.click(d, item_css("Projects"))
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css("budget.txt")), "the folder opened")
        tag_item(d, "budget.txt", "Money")

        # On disk: the sub-folder renamed, a file moved into it.
        (root / "sub").rename(root / "notes")
        (root / "budget.txt").rename(root / "notes" / "budget.txt")

        def followed():
            now = items_by_path(d)
            b, p, s = now.get(str(root / "notes/budget.txt")), now.get(str(root / "notes/plan.md")), now.get(str(root / "notes"))
            return b and p and s and b["id"] == budget["id"] and p["id"] == plan["id"] and s["id"] == sub["id"]
        h.wait_for(followed, "the rename and the move picked up", timeout=60)
        now = items_by_path(d)
        assert now[str(root / "notes")]["name"] == "notes"
        assert now[str(root / "notes/budget.txt")]["parent_id"] == sub["id"], now[str(root / "notes/budget.txt")]
        tags = files_query(d, "SELECT t.name FROM file_item_tags it JOIN file_tags t ON t.id = it.tag_id WHERE it.item_id = ?",
                           [budget["id"]])
        assert tags == [{"name": "Money"}], tags

        # 25 of the 30 gone at once, and one new file: the sync imports the new
        # one and, past the guard, trashes none of the missing.
        for i in range(25):
            (root / "bulk" / f"f{i:02}.txt").unlink()
        (root / "bulk" / "late.txt").write_text("late\n")
        h.wait_for(lambda: str(root / "bulk/late.txt") in items_by_path(d), "the new file imported", timeout=60)
        trashed = files_query(d, "SELECT name FROM file_items WHERE deleted_at IS NOT NULL")
        assert trashed == [], trashed

        # The index has read the Markdown file...
        hits = []
        h.wait_for(lambda: hits.append(h.call(d, "files_content_search", {"query": "zephyrine", "limit": 10})) or hits[-1],
                   "the word in the content index", timeout=60)
        assert [x["itemId"] for x in hits[-1]] == [plan["id"]], hits[-1]
        # ...and a word inside it finds it in the view's search of its folder.
        d.run("document.querySelector('button[name=\"listView\"]').click()")
        h.click(d, item_css("notes"))
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css("plan.md")), "the renamed folder opened")

        def found():
            set_input(d, 'input[name="fileSearch"]', "")
            set_input(d, 'input[name="fileSearch"]', "zephyrine")
            time.sleep(0.8)
            return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                         item_css("plan.md") + ' [data-testid="contentSnippet"]')
        snippet = []
        h.wait_for(lambda: snippet.append(found()) or snippet[-1], "the word found inside the file", timeout=60)
        assert "zephyrine launch" in snippet[-1], snippet[-1]

        # At "My files" the search looks through every folder below, by name and by
        # the words inside, and each result says where it lies.
        set_input(d, 'input[name="fileSearch"]', "")
        h.click(d, '.ftb__crumb[data-drop-folder="__root__"]')
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css("Projects")), "the top of the library")
        for query, name in [("zephyrine", "plan.md"), ("f27", "f27.txt")]:
            set_input(d, 'input[name="fileSearch"]', query)
            h.wait_for(lambda: text_of(d, item_css(name) + ' [data-testid="resultFolder"]') != "", f"{name} found from the top",
                       timeout=30)
        assert text_of(d, item_css("f27.txt") + ' [data-testid="resultFolder"]') == "My files / Projects / bulk"


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''", css)


def open_files_settings(d):
    d.run("location.hash = '#/settings'")
    h.click(d, '.settings__tab[data-tab-id$="files"]')
    h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"vaultGc\"]')"), "the files settings")


def case_imported_files_keep_tag_and_copy_across_a_restart(ctx):
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "e2e-library"
    folder.mkdir(exist_ok=True)
    report, notes = folder / "quarter-report.txt", folder / "loose-notes.txt"
    report.write_text("figures\n")
    notes.write_text("scribbles\n")
    dialogs = h.FileDialogQueue(env)
    badge = ' .fv-item__badge'
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "location.hash = '#/files'")
        h.reload_page(d)
        h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"importFiles\"]')"), "the files view", timeout=40)
        dialogs.answer(report, notes)
        h.click(d, 'button[name="importFiles"]')
        for f in (report, notes):
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)), f"{f.name} imported")
        assert [(a["kind"], a["multiple"]) for a in dialogs.asked()] == [("open", True)], dialogs.asked()
        tag_item(d, report.name, "Quarterly")
        d.run("document.querySelector(arguments[0]).click()", item_css(report.name) + ' button[name="copy"]')
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(report.name) + badge),
                   "the kept copy's badge")
        ids = {r["name"]: r["id"] for r in files_query(d, "SELECT id, name FROM file_items WHERE fs_path IN (?, ?)",
                                                         [str(report), str(notes)])}
        assert set(ids) == {report.name, notes.name}, ids

    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        d.run("location.hash = '#/files'")
        for f in (report, notes):
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)),
                       f"{f.name} after the restart", timeout=40)
        assert d.run("return !!document.querySelector(arguments[0])", item_css(report.name) + badge)
        assert not d.run("return !!document.querySelector(arguments[0])", item_css(notes.name) + badge)
        tags = files_query(d, "SELECT i.name, t.name AS tag FROM file_item_tags it JOIN file_tags t ON t.id = it.tag_id "
                              "JOIN file_items i ON i.id = it.item_id WHERE t.name = 'Quarterly'")
        assert tags == [{"name": report.name, "tag": "Quarterly"}], tags

        # The global search finds the tagged file by its tag.
        d.run("document.querySelector('.sb-btn[aria-label=\"Search\"]').click()")
        set_input(d, ".gs__input", "Quarterly")

        def hits():
            return d.run("return [...document.querySelectorAll('.gs__row')].map(r => [r.querySelector('.gs__title')?.textContent,"
                         " r.querySelector('.gs__sub')?.textContent])")
        h.wait_for(lambda: any(t == report.name and "Tag: Quarterly" in (s or "") for t, s in hits()),
                   "the tagged file in the global search", timeout=30)
        assert all(t != notes.name for t, _ in hits()), hits()
        press(d, ".gs__input", "Escape")

        # One copy; the clean-up keeps the copy an item uses...
        open_files_settings(d)
        h.wait_for(lambda: text_of(d, '[data-testid="vaultUsage"]').endswith("· 1 copy"), "the copies' count")
        h.click(d, 'button[name="vaultGc"]')
        h.wait_for(lambda: text_of(d, ".fsp__hint[role=status]").startswith("Removed 0 copies"), "the clean-up")
        # ...and removes it once no item does (which also leaves the shared library as it was).
        for table, column in [("file_item_tags", "item_id"), ("file_items", "id")]:
            h.call(d, "db_execute", {"pluginId": "com.zelk.files", "params": list(ids.values()),
                                     "sql": f"DELETE FROM {table} WHERE {column} IN (?, ?)"})
        h.call(d, "db_execute", {"pluginId": "com.zelk.files", "params": ["Quarterly"],
                                 "sql": "DELETE FROM file_tags WHERE name = ?"})
        h.click(d, 'button[name="vaultGc"]')
        h.wait_for(lambda: text_of(d, ".fsp__hint[role=status]").startswith("Removed 1 copy,"), "the second clean-up")


def two_page_pdf(texts):
    """A PDF of one page per text (Helvetica, US Letter), its cross references counted here."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(f"{3 + 2 * i} 0 R" for i in range(len(texts))), len(texts))]
    font = 3 + 2 * len(texts)
    for i, text in enumerate(texts):
        stream = f"BT /F1 36 Tf 72 700 Td ({text}) Tj ET"
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 {font} 0 R >> >> "
                       f"/Contents {4 + 2 * i} 0 R >>")
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    out, offsets = "%PDF-1.4\n", []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode("latin-1")


ARROW_RIGHT, HOME = "\ue014", "\ue011"


def case_pdf_pages_archive_members_and_the_trash(ctx):
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "Tài liệu"
    folder.mkdir(exist_ok=True)
    pdf, broken, archive = folder / "hai trang.pdf", folder / "hỏng.pdf", folder / "lưu trữ.zip"
    pdf.write_bytes(two_page_pdf(["First page words", "Second page words"]))
    broken.write_bytes(b"%PDF-1.4\nthis file was cut off before its objects")
    with zipfile.ZipFile(archive, "w") as z:  # names not ASCII: stored with the UTF-8 mark
        z.writestr("tài liệu.txt", "nội dung")
        z.writestr("thư mục/ghi chú.md", "# ghi chú")
    # A tar made of "." (tar -C folder .): every name under "./", and "./" itself.
    tarred = folder / "gói.tar"
    import tarfile
    src = folder / "nguồn"
    (src / "thư mục").mkdir(parents=True)
    (src / "tài liệu.txt").write_text("nội dung")
    (src / "thư mục" / "ghi chú.md").write_text("# ghi chú")
    with tarfile.open(tarred, "w") as t:
        t.add(src, arcname=".")
    dialogs = h.FileDialogQueue(env)
    preview, body = '[data-testid="filesPreview"]', '[data-testid="previewBody"]'
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'vi');"
              "location.hash = '#/files'")
        h.reload_page(d)
        h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"importFiles\"]')"), "the files view", timeout=40)
        dialogs.answer(pdf, broken, archive, tarred)
        h.click(d, 'button[name="importFiles"]')
        for f in (pdf, broken, archive, tarred):
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)), f"{f.name} imported")

        # The PDF: page 1 of 2 drawn, its words in the text layer.
        h.click(d, item_css(pdf.name))
        viewer = '[data-testid="pdfPreview"]'
        h.wait_for(lambda: d.run("const v = document.querySelector(arguments[0]); return v && v.dataset.pages === '2'", viewer),
                   "the PDF's pages counted", timeout=40)

        def shown():
            return d.run("const i = document.querySelector('[data-testid=\"pdfPageImage\"]');"
                         "const t = document.querySelector('[data-testid=\"pdfText\"]');"
                         "return [document.querySelector(arguments[0]).dataset.page, !!(i && i.complete && i.naturalWidth > 0),"
                         " t ? t.textContent : '', document.querySelector('[data-testid=\"pdfPageLabel\"]')?.textContent]", viewer)
        h.wait_for(lambda: shown()[:2] == ["1", True] and "First page words" in shown()[2], "page 1 drawn with its words", timeout=30)
        assert shown()[3] == "Trang 1 / 2", shown()
        assert text_of(d, preview + ' [data-testid="previewKind"]') == "PDF"
        # The next page by the arrow key, back by Home, and again by the button.
        h.send_keys(d, '.fpdf__sheet', ARROW_RIGHT)
        h.wait_for(lambda: shown()[:2] == ["2", True] and "Second page words" in shown()[2], "page 2 by the arrow key", timeout=30)
        assert shown()[3] == "Trang 2 / 2", shown()
        assert d.run("return document.querySelector('button[name=\"pdfNext\"]').disabled")
        h.send_keys(d, '.fpdf__sheet', HOME)
        h.wait_for(lambda: shown()[0] == "1" and "First page words" in shown()[2], "page 1 by Home", timeout=30)
        h.click(d, 'button[name="pdfNext"]')
        h.wait_for(lambda: shown()[0] == "2" and "Second page words" in shown()[2], "page 2 by the button", timeout=30)

        # A broken PDF says so.
        h.click(d, item_css(broken.name))
        h.wait_for(lambda: text_of(d, '[data-testid="pdfError"]') ==
                   "Không đọc được tệp PDF này: tệp bị hỏng hoặc không phải PDF.", "the broken PDF's error", timeout=30)

        # The zip's members, read only, with their Vietnamese names.
        h.click(d, item_css(archive.name))
        members = '[data-testid="archiveMembers"] [data-member]'
        h.wait_for(lambda: d.run("return document.querySelectorAll(arguments[0]).length", members) == 2, "the zip's members", timeout=30)
        names = d.run("return [...document.querySelectorAll(arguments[0])].map(e => e.dataset.member)", members)
        assert sorted(names) == ["thư mục/ghi chú.md", "tài liệu.txt"], names
        assert text_of(d, preview + ' [data-testid="previewKind"]') == "ZIP"
        assert "2 mục trong tệp nén" in text_of(d, body)

        # The tar's members without the "./" of its maker.
        h.click(d, item_css(tarred.name))
        h.wait_for(lambda: d.run("return document.querySelectorAll(arguments[0]).length", members) == 2, "the tar's members", timeout=30)
        names = d.run("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())", members + " .fam__name")
        assert sorted(names) == ["thư mục/ghi chú.md", "tài liệu.txt"], names

        # The trash lists what was trashed; nothing is imported or created there.
        h.click(d, '[data-filter="trash"]')
        h.wait_for(lambda: d.run("return !document.querySelector('button[name=\"importFiles\"]')"
                                 " && !document.querySelector('button[name=\"newFolder\"]')"), "the trash without import", timeout=20)


def open_files_view(d, locale="en"):
    d.run(f"localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', '{locale}');"
          "location.hash = '#/files'")
    h.reload_page(d)
    h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"importFiles\"]')"), "the files view", timeout=40)
    time.sleep(1)


def link_folder(d, env, root, count, timeout=60):
    """Drags the folder onto the window and waits for its `count` items (the folder itself included)."""
    rect = d.rect()
    drag_in(env, [root], (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2))
    h.wait_for(lambda: len(items_by_path(d)) >= count, f"the linked folder {root.name}", timeout=timeout)
    return items_by_path(d)


def case_trashed_file_of_a_linked_folder_stays_trashed(ctx):
    """A file of a linked folder trashed in the library stays in the trash when
    the folder changes on disk, as long as the file is unchanged; restored, it
    is one item again; a trashed sub-folder is not brought back either."""
    env = ctx["env"]
    root = pathlib.Path(env["HOME"]) / "Công việc"
    (root / "cũ").mkdir(parents=True)
    (root / "việc 1.txt").write_text("một\n")
    (root / "việc 2.txt").write_text("hai\n")
    (root / "cũ" / "lưu.txt").write_text("ba\n")
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d)
        link_folder(d, env, root, 5)
        h.click(d, item_css(root.name))
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css("việc 1.txt")), "the folder opened")
        for name in ("việc 1.txt", "cũ"):
            d.run("document.querySelector(arguments[0]).focus()", item_css(name))
            press(d, item_css(name), "Delete")
            h.click(d, 'button[name="deleteConfirm"]')
            h.wait_for(lambda: not d.run("return !!document.querySelector(arguments[0])", item_css(name)), f"{name} trashed")

        def rows(path):
            return files_query(d, "SELECT id, deleted_at FROM file_items WHERE fs_path = ?", [str(path)]) or []
        (root / "việc 3.txt").write_text("bốn\n")
        (root / "cũ" / "mới.txt").write_text("năm\n")
        h.wait_for(lambda: rows(root / "việc 3.txt"), "the new file imported", timeout=60)
        time.sleep(3)  # a second sync round would bring them back too
        (root / "việc 4.txt").write_text("sáu\n")
        h.wait_for(lambda: rows(root / "việc 4.txt"), "the second new file imported", timeout=60)
        one = rows(root / "việc 1.txt")
        assert len(one) == 1 and one[0]["deleted_at"], one
        assert [r["deleted_at"] is not None for r in rows(root / "cũ")] == [True], rows(root / "cũ")
        assert rows(root / "cũ" / "mới.txt") == [], rows(root / "cũ" / "mới.txt")

        # Restored from the trash: one live item for the file.
        h.click(d, '[data-filter="trash"]')
        restore = f'li[data-item-name="việc 1.txt"] button[name="restore"]'
        h.click(d, restore)
        h.wait_for(lambda: [r["deleted_at"] for r in rows(root / "việc 1.txt")] == [None], "the file restored")
        # Edited on disk, the file is still one item.
        (root / "việc 1.txt").write_text("một, sửa lại\n")
        time.sleep(4)
        (root / "việc 5.txt").write_text("bảy\n")
        h.wait_for(lambda: rows(root / "việc 5.txt"), "the third new file imported", timeout=60)
        assert [r["deleted_at"] for r in rows(root / "việc 1.txt")] == [None], rows(root / "việc 1.txt")


def case_text_in_other_encodings_previews_as_the_search_reads_it(ctx):
    """UTF-16 (both byte orders, with their marks) and Windows-1258 text files
    preview as the content index read them, not as UTF-8 garbage."""
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "Mã hoá"
    folder.mkdir(exist_ok=True)
    text = "Ghi chú cuộc họp\nViệt Nam"
    files = {folder / "utf16le.txt": b"\xff\xfe" + text.encode("utf-16-le"),
             folder / "utf16be.txt": b"\xfe\xff" + text.encode("utf-16-be"),
             # "Ghi chú cuộc họp\nViệt Nam" in Windows-1258: the tone marks are combining bytes.
             folder / "cp1258.txt": "Ghi chú cu\u00f4\u0323c ho\u0323p\nVi\u00ea\u0323t Nam".encode("cp1258")}
    for f, data in files.items():
        f.write_bytes(data)
    import unicodedata
    dialogs = h.FileDialogQueue(env)
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d)
        dialogs.answer(*files)
        h.click(d, 'button[name="importFiles"]')
        for f in files:
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)), f"{f.name} imported")
        for f in files:
            h.click(d, item_css(f.name))
            shown = []
            h.wait_for(lambda: shown.append(d.run(
                "const p = document.querySelector('[data-testid=\"filesPreview\"] strong');"
                "const l = document.querySelector('[data-testid=\"previewLines\"]');"
                "return p && l && p.textContent === arguments[0] ? l.innerText : null", f.name)) or shown[-1],
                f"the text of {f.name}", timeout=30)
            got = unicodedata.normalize("NFC", shown[-1])
            assert "Ghi chú cuộc họp" in got and "Việt Nam" in got and "\ufffd" not in got, (f.name, shown[-1])


def case_a_linked_folder_of_5000_files_comes_in_whole(ctx):
    """A linked folder of 5,000 files (past what one drop lists) comes into
    the library whole, and a file added later appears too."""
    # A library of its own: the count is of every item, and earlier cases leave theirs in the shared home.
    ctx = h.own_home(ctx, "linked-5000")
    env = ctx["env"]
    root = pathlib.Path(env["HOME"]) / "Kho ảnh"
    for part in ("2023", "2024"):
        (root / part).mkdir(parents=True)
    for i in range(5000):
        (root / ("2023" if i < 2500 else "2024") / f"ảnh {i:04}.txt").write_text(f"{i}\n")

    def count():
        return files_query(d, "SELECT COUNT(*) AS n FROM file_items WHERE deleted_at IS NULL")[0]["n"]
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d)
        rect = d.rect()
        drag_in(env, [root], (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2))
        h.wait_for(lambda: count() == 5003, "the whole folder in the library", timeout=240)
        (root / "2024" / "ảnh muộn.txt").write_text("later\n")
        h.wait_for(lambda: str(root / "2024" / "ảnh muộn.txt") in items_by_path(d), "the later file", timeout=120)
        paths = items_by_path(d)
        assert len(paths) == 5004, len(paths)
        assert str(root / "2024" / "ảnh 4999.txt") in paths


def case_a_file_changed_on_disk_is_refreshed_when_previewed(ctx):
    """A picked file edited by another program: previewing it brings its
    record (size) and its index entry (the new words) up to date at once."""
    # A library of its own: the content index is not still busy with earlier cases' files.
    ctx = h.own_home(ctx, "changed-file")
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "Sổ tay"
    folder.mkdir(exist_ok=True)
    note, other = folder / "ghi chép.txt", folder / "khác.txt"
    note.write_text("first draft\n")
    other.write_text("another file\n")
    dialogs = h.FileDialogQueue(env)
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d)
        dialogs.answer(note, other)
        h.click(d, 'button[name="importFiles"]')
        for f in (note, other):
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)), f"{f.name} imported")

        def row():
            return files_query(d, "SELECT id, size FROM file_items WHERE fs_path = ?", [str(note)])[0]
        item = row()
        assert item["size"] == len("first draft\n".encode()), item
        h.wait_for(lambda: h.call(d, "files_content_search", {"query": "draft", "limit": 10}), "the first words indexed", timeout=60)
        text = "the quarterly zanzibarite figures, line after line\n" * 50
        note.write_text(text)
        h.click(d, item_css(other.name))
        h.click(d, item_css(note.name))
        h.wait_for(lambda: row()["size"] == len(text.encode()), "the new size recorded", timeout=30)
        hits = []
        h.wait_for(lambda: hits.append(h.call(d, "files_content_search", {"query": "zanzibarite", "limit": 10})) or hits[-1],
                   "the new words in the index", timeout=60)
        assert [x["itemId"] for x in hits[-1]] == [item["id"]], hits[-1]


MEDIA = pathlib.Path(__file__).parent / "media"


def tone_wav(path, seconds=2, rate=8000):
    """A mono 16-bit WAV of a 440 Hz tone."""
    import math
    import struct
    import wave
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(seconds * rate)))


def case_video_and_audio_play_in_the_preview(ctx):
    """A WebM (VP8 and Opus), an H.264 MP4 and a WAV each play in the preview:
    the player reads the duration from the file and its time moves on."""
    # A library of its own: the shared one holds earlier cases' files, whose previews and content
    # index work can keep the first player from loading in time.
    ctx = h.own_home(ctx, "media")
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "Phim"
    folder.mkdir(exist_ok=True)
    webm, mp4, wav = folder / "đoạn phim.webm", folder / "clip.mp4", folder / "tiếng.wav"
    webm.write_bytes((MEDIA / "clip.webm").read_bytes())
    mp4.write_bytes((MEDIA / "clip.mp4").read_bytes())
    tone_wav(wav)
    dialogs = h.FileDialogQueue(env)
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en');"
              "location.hash = '#/files'")
        h.reload_page(d)
        h.wait_for(lambda: d.run("return !!document.querySelector('button[name=\"importFiles\"]')"), "the files view", timeout=40)
        dialogs.answer(webm, mp4, wav)
        h.click(d, 'button[name="importFiles"]')
        for f in (webm, mp4, wav):
            h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(f.name)), f"{f.name} imported")
        for f, css in [(webm, '[data-testid="previewVideo"]'), (mp4, '[data-testid="previewVideo"]'),
                       (wav, '[data-testid="previewAudio"]')]:
            h.click(d, item_css(f.name))
            try:
                h.wait_for(lambda: d.run("const m = document.querySelector(arguments[0]);"
                                         "return !!m && m.src.startsWith('blob:') && m.dataset.name === arguments[1]", css, f.name),
                           f"the player of {f.name}", timeout=30)
            except AssertionError as e:
                shown = d.run("const p = document.querySelector('[data-testid=filesPreview]');"
                              "return p ? p.innerHTML.slice(0, 1500) : document.body.innerText.slice(0, 800)")
                raise AssertionError(f"{e}; the preview shows: {shown}") from None
            state = []

            def played():
                state.append(d.run_async("""
                  const [css, done] = arguments;
                  const m = document.querySelector(css);
                  if (!m) return done(null);  // the preview is reading the file again
                  m.muted = true;
                  const answer = () => done({duration: m.duration, time: m.currentTime,
                                             error: m.error ? m.error.code : null,
                                             fallback: !!document.querySelector('[data-testid="cannotPreview"]')});
                  m.play().then(() => setTimeout(answer, 700), () => setTimeout(answer, 200));
                """, css))
                s = state[-1]
                if s is None:
                    return False
                assert s["error"] is None and not s["fallback"], (f.name, s)
                return 1.5 < s["duration"] < 2.5 and s["time"] > 0
            h.wait_for(played, f"{f.name} playing", timeout=30)


def save_shot(d, name):
    art = h.ROOT / "e2e" / "artifacts"
    art.mkdir(parents=True, exist_ok=True)
    (art / name).write_bytes(d.screenshot())


def drop_overlay(d):
    """The text of the files view's drop overlay, or None while it is not shown."""
    return d.run("const e = document.querySelector('.fv__drop[role=status]'); return e ? e.textContent.trim() : null")


def case_a_file_dragged_from_the_desktop_shows_the_drop_overlay_and_is_imported(ctx):
    """A real drag from another program: while it is over the window the files view shows where the
    files would go, the overlay goes when the drag leaves, and the file dropped on a second pass is in
    the library, after a restart too; in English, then in Vietnamese."""
    ctx = h.own_home(ctx, "drop-overlay")
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "Desktop"
    folder.mkdir(exist_ok=True)
    dropped = folder / "biên bản họp.txt"
    dropped.write_text("Biên bản cuộc họp tổ\n")
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d, "en")
        rect = d.rect()
        centre = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        outside = (rect["x"] + rect["width"] + 150, rect["y"] + rect["height"] - 40)
        assert drop_overlay(d) is None, "the overlay before any drag"
        with OutsideDrag(env, [dropped]) as drag:
            drag.move_to(centre)
            h.wait_for(lambda: drop_overlay(d) == "Drop to add to My files", "the drop overlay while over the window")
            assert d.run("return document.querySelector('.fv__drop').getAttribute('aria-label')") == "Drop files to add them"
            save_shot(d, "files-drop-overlay.png")
            drag.move_to(outside)
            h.wait_for(lambda: drop_overlay(d) is None, "the overlay gone once the drag left the window")
            assert items_by_path(d).get(str(dropped)) is None, "a drag that left imported the file"
            drag.move_to(centre)
            h.wait_for(lambda: drop_overlay(d) is not None, "the overlay on the drag's way back")
            drag.drop()
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(dropped.name)),
                   "the dropped file in the list", timeout=30)
        assert drop_overlay(d) is None, "the overlay after the drop"
        item = items_by_path(d)[str(dropped)]
        assert item["name"] == dropped.name and item["deleted_at"] is None, item
        # The drop's notice counts the one file, and the new item is the selected, focused one.
        toasts = "return [...document.querySelectorAll('.toast')].map(e => e.textContent.trim())"
        h.wait_for(lambda: any(t.startswith("Imported 1 file") for t in d.run(toasts)), "the import notice")
        assert any(t.startswith("Imported 1 file") and not t.startswith("Imported 1 files") for t in d.run(toasts)), d.run(toasts)
        focused = d.run("return document.activeElement?.closest('[role=option]')?.dataset.itemName ?? null")
        assert focused == dropped.name, focused
        assert d.run("return document.querySelector(arguments[0]).getAttribute('aria-selected')", item_css(dropped.name)) == "true"

    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d, "vi")
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", item_css(dropped.name)),
                   "the dropped file after a restart", timeout=40)
        assert [p for p in items_by_path(d)] == [str(dropped)], items_by_path(d)
        rect = d.rect()
        with OutsideDrag(env, [dropped]) as drag:
            drag.move_to((rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2))
            h.wait_for(lambda: drop_overlay(d) == "Thả để thêm vào Tệp của tôi", "the drop overlay in Vietnamese")
            assert d.run("return document.querySelector('.fv__drop').getAttribute('aria-label')") == "Thả tệp để thêm"
            d.run("document.documentElement.classList.add('dark')")
            save_shot(d, "files-drop-overlay-vi-dark.png")
            drag.move_to((rect["x"] + rect["width"] + 150, rect["y"] + rect["height"] - 40))
            h.wait_for(lambda: drop_overlay(d) is None, "the overlay gone once the drag left the window")
        # A drag given up with Escape over the window takes the overlay away and adds nothing.
        with OutsideDrag(env, [dropped]) as drag:
            drag.move_to((rect["x"] + rect["width"] // 3, rect["y"] + rect["height"] // 2))
            h.wait_for(lambda: drop_overlay(d) is not None, "the overlay of a drag over the window")
            drag.cancel()
            h.wait_for(lambda: drop_overlay(d) is None, "the overlay gone once the drag was given up")
        assert len(items_by_path(d)) == 1, items_by_path(d)


def case_a_drop_past_its_limit_says_so_and_a_protected_file_is_not_added(ctx):
    """A drop of files from a protected folder adds nothing and says why; a drop of more files than one
    drop takes adds the first 2,000 and says that only those were added."""
    ctx = h.own_home(ctx, "drop-limit")
    env = ctx["env"]
    home = pathlib.Path(env["HOME"])
    secret = home / ".ssh" / "id_e2e"
    secret.parent.mkdir(mode=0o700, exist_ok=True)
    secret.write_text("not for the library\n")
    many = home / "Scans"
    many.mkdir(exist_ok=True)
    files = [many / f"scan-{i:04}.txt" for i in range(2010)]
    for f in files:
        f.write_text(f"{f.name}\n")
    toasts = "return [...document.querySelectorAll('.toast')].map(e => e.textContent.trim())"
    with h.Run(env, ctx["port"], ctx["binary"]) as d:
        open_files_view(d, "en")
        rect = d.rect()
        centre = (rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2)
        drag_in(env, [secret], centre)
        h.wait_for(lambda: any(t.startswith("Nothing could be added") for t in d.run(toasts)), "the notice of nothing added")
        assert items_by_path(d) == {}, items_by_path(d)
        drag_in(env, files, centre)
        h.wait_for(lambda: any(t.startswith("Imported 2000 files") for t in d.run(toasts)), "the import notice", timeout=180)
        notice = next(t for t in d.run(toasts) if t.startswith("Imported 2000 files"))
        assert "only the first 2000 items were added" in notice, notice
        added = items_by_path(d)
        assert len(added) == 2000 and str(files[0]) in added and str(files[-1]) not in added, len(added)


RUN_CASES = [case_linked_folder_follows_the_disk, case_imported_files_keep_tag_and_copy_across_a_restart,
             case_pdf_pages_archive_members_and_the_trash, case_video_and_audio_play_in_the_preview,
             case_trashed_file_of_a_linked_folder_stays_trashed, case_text_in_other_encodings_previews_as_the_search_reads_it,
             case_a_linked_folder_of_5000_files_comes_in_whole, case_a_file_changed_on_disk_is_refreshed_when_previewed,
             case_a_file_dragged_from_the_desktop_shows_the_drop_overlay_and_is_imported,
             case_a_drop_past_its_limit_says_so_and_a_protected_file_is_not_added]
