"""The kanban board in the real program, in each language: a row's fold
button names the row and its card count in the interface language alone
(with the count's plural in English), and the Today page's row of a due card
opens that card on its board."""
import datetime

import shell_e2e as h


def set_select(d, css, value):
    d.run("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
          "e.dispatchEvent(new Event('change', {bubbles: true}))", css, value)


def toggle_label(d, lane):
    return d.run("return document.querySelector(`.kb-lanehead__toggle[data-lane=\"${arguments[0]}\"]`)?.getAttribute('aria-label') ?? null",
                 lane)


def case_kanban_rows_and_today_card_in_both_languages(d, ctx):
    h.prepare_page(d, "vi")
    h.go_to(d, "#/kanban", '[data-testid="kb-add-board"]', "the board list")
    h.click(d, '[data-testid="kb-add-board"]')
    h.send_keys(d, '[data-testid="kb-new-board"]', "Texts" + h.KEYS["Enter"])
    h.wait_for(lambda: d.run("return document.querySelectorAll('.kb-colhead').length") == 3, "the new board's columns")
    h.click(d, '[data-testid="kb-add-card"]')
    h.send_keys(d, '[data-testid="kb-new-card"]', "Poster" + h.KEYS["Enter"] + h.KEYS["Escape"])
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.kb-card')].some(c => c.textContent.includes('Poster'))"), "the card")
    # The card goes to the high-priority row and is due today.
    d.run("[...document.querySelectorAll('.kb-card')].find(c => c.textContent.includes('Poster')).click()")
    h.wait_for(lambda: d.run("return !!document.querySelector('.kb-dlg')"), "the card dialog")
    set_select(d, ".kb-dlg__field select", "high")
    set_select(d, '.kb-dlg input[type="date"]', datetime.date.today().isoformat())
    h.send_keys(d, '[data-testid="kb-card-title"]', h.KEYS["Escape"])
    h.wait_for(lambda: not d.run("return !!document.querySelector('.kb-dlg')"), "the card dialog closed")
    set_select(d, '[data-testid="kb-swimlane"]', "priority")
    for locale, lane, label in [("vi", "p:high", "Thu gọn Cao (1 thẻ)"), ("vi", "p:low", "Thu gọn Thấp (0 thẻ)"),
                                ("en", "p:high", "Collapse High (1 card)"), ("en", "p:low", "Collapse Low (0 cards)")]:
        h.prepare_page(d, locale)
        h.go_to(d, "#/kanban", f'.kb-lanehead__toggle[data-lane="{lane}"]', "the board's rows")
        h.wait_for(lambda: toggle_label(d, lane) == label, f"the row toggle reading {label!r}")

    h.go_to(d, "#/today", ".today", "the Today page")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.today__row')].some(r => r.textContent.includes('Poster'))"),
               "the due card on the Today page", timeout=30)
    d.run("[...document.querySelectorAll('.today__row')].find(r => r.textContent.includes('Poster')).click()")
    h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"kb-card-title\"]')?.value ?? null") == "Poster",
               "the card open on its board", timeout=30)
    h.send_keys(d, '[data-testid="kb-card-title"]', h.KEYS["Escape"])


def case_kanban_texts_in_a_home_of_their_own(ctx):
    # The board and card made here are rows the restart cases would find in the shared home.
    c = h.own_home(ctx, "kanban-texts")
    with h.Run(c["env"], c["port"], c["binary"]) as d:
        case_kanban_rows_and_today_card_in_both_languages(d, c)


RUN_CASES = [case_kanban_texts_in_a_home_of_their_own]
