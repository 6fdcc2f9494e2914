"""The journal in the real program: today's page typed, the program closed
once the page says it is saved, and the text is there after the restart."""
import shell_e2e as h

TEXT = "Hôm nay trời đẹp — viết nhật ký"


def open_journal(d):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
    h.reload_page(d)
    d.run("location.hash = '#/journal'")
    h.wait_for(lambda: d.run("const t = document.querySelector('textarea[name=\"journalText\"]');"
                             " return !!t && !t.readOnly"), "today's journal page", timeout=60)


def case_journal_page_survives_restart(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        d.run("""
          const t = document.querySelector('textarea[name="journalText"]');
          t.focus();
          t.value = arguments[0];
          t.dispatchEvent(new Event('input', { bubbles: true }));
        """, TEXT)
        # "Saved" shows only once the page has been written (it has an id) and no save runs.
        try:
            h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"journal-saved\"]')"), "the saved state", timeout=40)
        except AssertionError as e:
            foot = d.run("const f = document.querySelector('.jv-foot'); const t = document.querySelector('textarea[name=\"journalText\"]');"
                         " return [f ? f.textContent : null, t ? t.value : null]")
            raise AssertionError(f"{e}; the footer says {foot[0]!r}, the editor holds {foot[1]!r}") from None
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        h.wait_for(lambda: d.run("return document.querySelector('textarea[name=\"journalText\"]').value") == TEXT,
                   "today's text after the restart", timeout=30)




def png_bytes(width, height, pixel):
    """A PNG of RGBA pixels, pixel(x) giving the 4 bytes of column x (every row the same)."""
    import struct
    import zlib
    row = b"\0" + b"".join(pixel(x) for x in range(width))
    body = zlib.compress(row * height, 6)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", body) + chunk(b"IEND", b""))


HAND_FILE = """
  const [b64, name, type] = arguments;
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const dt = new DataTransfer();
  dt.items.add(new File([bytes], name, { type }));
  const input = document.querySelector('input[name="journalImages"]');
  input.files = dt.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
"""


def page_text_has(d, text):
    return d.run("return document.body.innerText.includes(arguments[0])", text)


def case_journal_images_keep_transparency_and_refuse_what_does_not_decode(ctx):
    import base64
    import datetime
    import json
    import sqlite3
    import pathlib
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        # What this engine gives a worker: the intake decodes there when it has a canvas.
        probe = d.run_async("""
          const done = arguments[arguments.length - 1];
          const src = "postMessage([typeof OffscreenCanvas, typeof createImageBitmap,"
            + " typeof OffscreenCanvas === 'function' && !!new OffscreenCanvas(1, 1).getContext('2d')])";
          try {
            const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
            w.onmessage = (e) => done(e.data);
            w.onerror = (e) => done(['error', String(e.message)]);
          } catch (e) { done(['throws', String(e)]); }
        """)
        print(f"     worker facilities (OffscreenCanvas, createImageBitmap, 2d context): {probe}")

        # The workers the page starts, and the kind of each answer they send, are written down.
        d.run("""
          const Base = window.Worker;
          window.__e2eWorkerAnswers = [];
          window.Worker = class extends Base {
            constructor(url, opts) {
              super(url, opts);
              this.addEventListener('message', (e) => window.__e2eWorkerAnswers.push([String(url), e.data && e.data.kind]));
            }
          };
        """)
        # Left half transparent, right half opaque blue; wider than 1920 px, so it is scaled and re-encoded.
        png = png_bytes(2400, 1200, lambda x: b"\0\0\0\0" if x < 1200 else b"\0\0\xff\xff")
        d.run(HAND_FILE, base64.b64encode(png).decode(), "half.png", "image/png")
        db_path = pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
        today = d.run("const n = new Date(); return `${n.getFullYear()}-${String(n.getMonth() + 1).padStart(2, '0')}-${String(n.getDate()).padStart(2, '0')}`")

        def stored():
            with sqlite3.connect(db_path) as con:
                row = con.execute("SELECT images FROM p_com_zelk_journal__journal_entries WHERE date = ?", (today,)).fetchone()
            return json.loads(row[0]) if row else []
        h.wait_for(lambda: len(stored()) == 1, "the picture stored with today's page", timeout=60)
        # It was decoded and scaled in the intake's worker (which answered with the encoded picture), not on the page.
        answers = d.run("return window.__e2eWorkerAnswers")
        assert answers and answers[0][0].find("imageWorker") >= 0 and answers[0][1] == "blob", answers
        src = stored()[0]["src"]
        assert src.startswith("data:image/png;base64,") or src.startswith("data:image/webp;base64,"), src[:40]
        pixels = d.run_async("""
          const done = arguments[arguments.length - 1];
          const img = new Image();
          img.onload = () => {
            const c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            const g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            done([img.naturalWidth, img.naturalHeight, [...g.getImageData(10, 10, 1, 1).data], [...g.getImageData(c.width - 10, 10, 1, 1).data]]);
          };
          img.onerror = () => done(null);
          img.src = arguments[0];
        """, src)
        assert pixels is not None, "the stored picture does not load"
        w, hgt, left, right = pixels
        assert (w, hgt) == (1920, 960), pixels
        assert left[3] == 0, f"the transparent half came back as {left}"
        assert right[3] == 255 and right[2] > 200, f"the opaque half came back as {right}"

        # A text file named like a picture is refused with a reason, and so is one too large to decode, from its header.
        d.run(HAND_FILE, base64.b64encode(b"just some notes, not a picture\n").decode(), "notes.png", "image/png")
        h.wait_for(lambda: page_text_has(d, "is not a picture that can be read"), "the refusal of a file that does not decode", timeout=30)
        huge = png_bytes(1, 1, lambda x: b"\0\0\0\0")
        huge = huge[:16] + (20000).to_bytes(4, "big") + (20000).to_bytes(4, "big") + huge[24:]
        d.run(HAND_FILE, base64.b64encode(huge).decode(), "huge.png", "image/png")
        h.wait_for(lambda: page_text_has(d, "20000 × 20000 pixels"), "the refusal of 20,000 × 20,000 pixels", timeout=30)
        assert len(stored()) == 1, stored()



# The rows of the day list that are drawn inside the list's box (the scroller parks spare rows out of view).
SHOWN_ROWS = """
  const list = document.querySelector('.jv-list');
  if (!list) return [];
  const box = list.getBoundingClientRect();
  return [...list.querySelectorAll('.jv-row')].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.height > 0 && b.top >= box.top - 1 && b.bottom <= box.bottom + 1;
  }).sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((r) => r.dataset.date);
"""


def case_journal_list_shows_todays_page_and_earlier_ones(ctx):
    import pathlib
    import sqlite3
    import datetime
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        d.run("""
          const t = document.querySelector('textarea[name="journalText"]');
          t.value = 'six words written on this day';
          t.dispatchEvent(new Event('input', { bubbles: true }));
        """)
        h.wait_for(lambda: d.run("return !!document.querySelector('[data-testid=\"journal-saved\"]')"), "the saved state", timeout=40)
        today = d.run("const n = new Date(); return `${n.getFullYear()}-${String(n.getMonth() + 1).padStart(2, '0')}-${String(n.getDate()).padStart(2, '0')}`")
        # The List tab, chosen by its label.
        d.run("[...document.querySelectorAll('[role=\"tab\"]')].find((b) => b.textContent.trim() === 'List').click()")
        h.wait_for(lambda: d.run(SHOWN_ROWS) == [today], "today's page in the day list", timeout=20)
    # Earlier pages written straight into the table: after a restart the list shows them below today's, newest first.
    db = pathlib.Path(ctx["env"]["XDG_DATA_HOME"]) / "app.zelk.desktop" / "zelk.db"
    first = datetime.date.fromisoformat(today)
    days = [(first - datetime.timedelta(days=i)).isoformat() for i in range(1, 251)]
    with sqlite3.connect(db) as con:
        con.executemany("INSERT INTO p_com_zelk_journal__journal_entries (id, date, content, word_count, created_at, updated_at)"
                        " VALUES (?, ?, ?, 2, ?, ?)", [(f"e2e-{day}", day, f"page {day}", "2026-01-01T00:00:00.000Z",
                                                         "2026-01-01T00:00:00.000Z") for day in days])
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_journal(d)
        h.wait_for(lambda: (d.run(SHOWN_ROWS) or [None])[0] == today, "the day list after the restart", timeout=30)
        shown = d.run(SHOWN_ROWS)
        assert shown == [today] + days[:len(shown) - 1], shown
        # The last of the 251 days is reached by scrolling the list to its end, as often as it reads more.
        def scrolled_to_earliest():
            d.run("const l = document.querySelector('.jv-list'); l.scrollTop = l.scrollHeight")
            return days[-1] in d.run(SHOWN_ROWS)
        h.wait_for(scrolled_to_earliest, "the earliest page at the end of the list", timeout=20)


RUN_CASES = [case_journal_page_survives_restart, case_journal_list_shows_todays_page_and_earlier_ones, case_journal_images_keep_transparency_and_refuse_what_does_not_decode]
