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
import pathlib
import sys

from program_bench import h
import program_bench as bench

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
    cards, cur = [], None
    for line in bench.unfold(text):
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


def contact_rows(d):
    rows = h.plugin_query(d, "com.zelk.contacts", "SELECT COUNT(*) AS n FROM contacts WHERE deleted_at IS NULL") or [{"n": 0}]
    return rows[0]["n"]


def import_on_card(d, dialogs, path, stay, want):
    def stored():
        h.wait_for(lambda: contact_rows(d) >= want, "every contact stored", timeout=3600)

    secs = bench.timed_import(d, dialogs, CARD, "the contacts import card", path, stay, stored)
    if stay:
        return secs, None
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
    opts = bench.options("cards", 5000)
    with bench.program_context(opts) as ctx:
        home = pathlib.Path(ctx["env"]["HOME"])
        files = {}
        for tag in ("1", "2"):
            files[tag] = home / f"bench-{tag}.vcf"
            files[tag].write_text(vcf_text(opts.cards, tag), encoding="utf-8")
        text = files["1"].read_text(encoding="utf-8")
        floor = bench.best_seconds(lambda: plain_parse(text))
        dialogs = h.FileDialogQueue(ctx["env"])
        with bench.started(ctx, dialogs.env) as d:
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
        n = opts.cards
        print(f"contacts vCard import, real program under Xvfb: {n} cards")
        bench.print_rates(44, "cards", n, "floor: plain parse of the file (Python)", floor,
                          [("import, staying on the import card", results["1"]),
                           ("import, user gone to the Today page", results["2"])])
        print("target ≥ 500 cards/s on both roads")


if __name__ == "__main__":
    main()
