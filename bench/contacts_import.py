#!/usr/bin/env python3
"""The contacts' vCard import in the real program, beside a plain parse of the same file.

The desktop program runs under Xvfb and is driven through WebKitWebDriver, as
the end-to-end cases do. A file of N cards (names in Vietnamese order, one to
three phones with labels, e-mails, every 5th an address, every 3rd a
birthday, every 4th in one or two of six groups, a note) is imported twice
through Settings → Import & export, each time with new people: once while
the user stays on the import card (timed to the card's outcome line), once
after the user went to the Today page at once (timed to the rows stored,
then the outcome's in-app notice is looked for). The floor, measured in the
same run, is a plain parse of the same file in Python (unfold, split the
content lines, collect each card's properties). It prints cards per second
for each road and its ratio to the floor.

It is a benchmark, not a test: the ratios matter, not the absolute times.

Run after a build: dbus-run-session -- python3 bench/contacts_import.py [--cards 5000]
"""
import argparse
import pathlib
import shutil
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "e2e"))
import shell_e2e as h  # noqa: E402

CARD = 'section[data-import="contacts"]'
FAMILY = ["Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Vũ", "Đặng", "Bùi"]
MIDDLE = ["Văn", "Thị", "Minh", "Thu", "Đức", "Ngọc"]
GIVEN = ["An", "Bình", "Chi", "Dũng", "Hà", "Hùng", "Lan", "Mai", "Nam", "Phương", "Quân", "Trang"]
GROUPS = ["Gia đình", "Bạn bè", "Đồng nghiệp", "Khách hàng", "Hàng xóm", "Câu lạc bộ"]


def vcf_text(count, tag):
    """A vCard file of `count` cards of new people (their numbers carry `tag`)."""
    lines = []
    for i in range(count):
        last = f"{FAMILY[i % len(FAMILY)]} {MIDDLE[i % len(MIDDLE)]}"
        first = f"{GIVEN[i % len(GIVEN)]} {tag}{i}"
        lines += ["BEGIN:VCARD", "VERSION:3.0", f"N:{last};{first};;;", f"FN:{last} {first}",
                  f"TEL;TYPE=CELL:09{tag}{i:07d}"]
        if i % 2 == 0:
            lines.append(f"TEL;TYPE=WORK:028{tag}{i:07d}")
        if i % 3 == 0:
            lines += [f"item1.TEL:024{tag}{i:07d}", "item1.X-ABLabel:Nhà bà", f"BDAY:19{60 + i % 40}-{1 + i % 12:02d}-{1 + i % 28:02d}"]
        lines.append(f"EMAIL;TYPE=INTERNET:nguoi.{tag}.{i}@example.vn")
        if i % 5 == 0:
            lines.append(f"ADR;TYPE=HOME:;;{i} Lý Thường Kiệt;Hà Nội;;;Việt Nam")
        if i % 4 == 0:
            lines.append("CATEGORIES:" + ",".join(GROUPS[(i + k) % len(GROUPS)] for k in range(1 + i % 2)))
        lines += [f"ORG:Công ty {i % 50}", f"NOTE:Gặp ở hội thảo {i}\\, nhớ gọi lại", "END:VCARD"]
    return "\r\n".join(lines) + "\r\n"


def plain_parse(text):
    """The floor: the file unfolded and each card's properties collected."""
    unfolded = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line[:1] in (" ", "\t") and unfolded:
            unfolded[-1] += line[1:]
        elif line:
            unfolded.append(line)
    cards, cur = [], None
    for line in unfolded:
        name, _, value = line.partition(":")
        key, *params = name.split(";")
        key = key.rsplit(".", 1)[-1].upper()
        if key == "BEGIN" and value.upper() == "VCARD":
            cur = {}
        elif key == "END" and value.upper() == "VCARD" and cur is not None:
            cards.append(cur)
            cur = None
        elif cur is not None:
            cur.setdefault(key, []).append((dict(p.partition("=")[::2] for p in params), value))
    return cards


def floor_seconds(text, rounds=5):
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        plain_parse(text)
        best = min(best, time.perf_counter() - t0)
    return best


def contact_rows(d):
    rows = h.plugin_query(d, "com.zelk.contacts", "SELECT COUNT(*) AS n FROM contacts WHERE deleted_at IS NULL") or [{"n": 0}]
    return rows[0]["n"]


def import_on_card(d, dialogs, path, stay, want):
    d.run("location.hash = '#/today'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
    d.run("location.hash = '#/settings?tab=export'")
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{CARD} button[name="chooseFiles"]'),
               "the contacts import card", timeout=60)
    dialogs.answer(path)
    print(f"importing {path.name}", file=sys.stderr, flush=True)
    t0 = time.monotonic()
    h.click(d, f'{CARD} button[name="chooseFiles"]')
    if stay:
        h.wait_for(lambda: d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''",
                                 f'{CARD} [data-testid="import-status"]'), "the import's outcome", timeout=3600)
        return time.monotonic() - t0, None
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{CARD} button[name="chooseFiles"][disabled]'),
               "the import under way", timeout=60)
    d.run("location.hash = '#/today'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
    h.wait_for(lambda: contact_rows(d) >= want, "every contact stored", timeout=3600)
    secs = time.monotonic() - t0
    # The outcome of the import the user left waits as an in-app notice.
    h.click(d, ".sb-bell")
    found = []

    def notice():
        text = d.run("const e = [...document.querySelectorAll('.np *')].find((x) => /Import finished/.test(x.textContent)); return e ? e.textContent.trim() : ''")
        found.append(text)
        return text

    h.wait_for(notice, "the import's notice", timeout=120)
    return secs, found[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/bin/zelk"))
    ap.add_argument("--manifest", default=str(ROOT / "build/generated/assets/manifest.json"))
    ap.add_argument("--cards", type=int, default=5000)
    opts = ap.parse_args()
    tmp, xvfb, ctx = h.new_context(opts.binary, opts.manifest)
    try:
        home = pathlib.Path(ctx["env"]["HOME"])
        files = {}
        for tag in ("1", "2"):
            files[tag] = home / f"bench-{tag}.vcf"
            files[tag].write_text(vcf_text(opts.cards, tag), encoding="utf-8")
        floor = floor_seconds(files["1"].read_text(encoding="utf-8"))
        dialogs = h.FileDialogQueue(ctx["env"])
        with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
            d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
            h.reload_page(d)
            h.wait_for(lambda: contact_rows(d) == 0, "the contacts' tables", timeout=60)
            d.request("POST", d.s("/timeouts"), {"script": 3600000})
            results = {}
            for tag, stay in (("1", True), ("2", False)):
                before = contact_rows(d)
                secs, notice = import_on_card(d, dialogs, files[tag], stay, before + opts.cards)
                added = contact_rows(d) - before
                assert added == opts.cards, (tag, added, opts.cards)
                results[tag] = secs
                print(f"{'card' if stay else 'away'}: {secs:.2f} s{' — ' + notice if notice else ''}", file=sys.stderr, flush=True)
            h.quit_program(ctx["env"], ctx["binary"])
        n = opts.cards
        print(f"contacts vCard import, real program under Xvfb: {n} cards")
        print(f"{'road':<44}{'seconds':>10}{'cards/s':>12}{'× floor':>10}")
        print(f"{'floor: plain parse of the file (Python)':<44}{floor:>10.3f}{n / floor:>12.0f}{1:>10.1f}")
        for tag, label in (("1", "import, staying on the import card"), ("2", "import, user gone to the Today page")):
            s = results[tag]
            print(f"{label:<44}{s:>10.2f}{n / s:>12.0f}{s / floor:>10.0f}")
        print("target ≥ 500 cards/s on both roads")
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
