"""The keyboard and the menus in the real program, with real key presses and
mouse clicks (WebDriver actions) reaching the desktop window:

- every application shortcut, pressed with the focus in the note editor, the
  journal's text and an input, does what it names and leaves the focused
  text as it was (in the editor Ctrl+K is its link dialog and Ctrl+B its
  bold); Ctrl+N leaves the keys in the new note's title;
- the app lock across a change of language: the switch does not ask for the
  PIN, and the lock screen after it, and after a restart, is in the new
  language;
- every context menu (a kanban card's, a note's, a notebook's) chosen by the
  pointer and by Shift+F10 with the arrow keys does what its item says."""
import shell_e2e as h
from shell_e2e import press, pointer_click, right_click

PIN = "2580"


def prepare(d, locale="en"):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', arguments[0])", locale)
    h.reload_page(d)


def go(d, route, css, what):
    d.run("location.hash = arguments[0]", route)
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), what, timeout=60)


def mark(d, script, name="target"):
    """Marks the element a script returns (data-e2e=name) and answers its selector."""
    found = d.run(f"document.querySelectorAll('[data-e2e=\"{name}\"]').forEach(e => e.removeAttribute('data-e2e'));"
                  f"const e = ({script}); if (e) e.setAttribute('data-e2e', arguments[0]); return !!e", name)
    assert found, script
    return f'[data-e2e="{name}"]'


def fill_and_enter(d, css, text):
    """Puts a text in a field as an input method does (the keyboard of the test display has no Vietnamese
    letters), then presses Enter there."""
    d.run("const e = document.querySelector(arguments[0]); e.value = arguments[1];"
          "e.dispatchEvent(new Event('input', {bubbles: true}))", css, text)
    h.send_keys(d, css, h.KEYS["Enter"])


def focused(d):
    return d.run("const e = document.activeElement; return e?.dataset?.testid ?? e?.getAttribute('name') ?? e?.className ?? ''")


def shown(d, css):
    return d.run("return !!document.querySelector(arguments[0])", css)


def gone(d, css, what):
    h.wait_for(lambda: not shown(d, css), what)


# ---- application shortcuts ----

NOTE = "Phím tắt"
NOTE_ROW = f"[...document.querySelectorAll('.note-row')].find(r => r.querySelector('.note-row__title')?.textContent === {NOTE!r})"


def open_shortcut_note(d):
    go(d, "#/notes", ".nl", "the notes list")
    h.wait_for(lambda: d.run(f"return !!{NOTE_ROW}"), "the shortcut note's row")
    d.run(f"{NOTE_ROW}.click()")
    h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"note-title\"]')?.value") == NOTE, "the note open")
    h.wait_for(lambda: shown(d, ".tiptap-editor-body"), "the note's editor")


def focus_editor(d):
    open_shortcut_note(d)
    pointer_click(d, ".tiptap-editor-body")
    h.wait_for(lambda: d.run("return document.activeElement?.classList.contains('tiptap-editor-body') ?? false"), "the editor focused")


def focus_journal(d):
    go(d, "#/journal", 'textarea[name="journalText"]', "the journal")
    h.wait_for(lambda: d.run("return !document.querySelector('textarea[name=\"journalText\"]').readOnly"), "today's page")
    pointer_click(d, 'textarea[name="journalText"]')


def focus_title(d):
    open_shortcut_note(d)
    pointer_click(d, '[data-testid="note-title"]')


PLACES = [
    ("the note editor", True, focus_editor, "return document.querySelector('.tiptap-editor-body').innerHTML"),
    ("the journal's text", False, focus_journal, "return document.querySelector('textarea[name=\"journalText\"]').value"),
    ("an input", False, focus_title, "return document.querySelector('[data-testid=\"note-title\"]').value"),
]


def closes_with_escape(css):
    def check(d, in_editor):
        h.wait_for(lambda: shown(d, css), css)
        press(d, "Escape")
        gone(d, css, f"{css} closed")
    return check


def palette_or_link(d, in_editor):
    # In the editor Ctrl+K is its link dialog (the editor claims the key first); elsewhere the palette.
    if in_editor:
        assert not shown(d, ".cp__input"), "the palette opened from the editor"
        closes_with_escape('[data-testid="link-url"]')(d, in_editor)
        return
    closes_with_escape(".cp__input")(d, in_editor)


def sidebar_or_bold(d, in_editor):
    # In the editor Ctrl+B stays bold; elsewhere it folds the sidebar, and again unfolds it.
    if in_editor:
        assert not shown(d, ".shell__reveal"), "the sidebar folded from the editor"
        return
    h.wait_for(lambda: shown(d, ".shell__reveal"), "the sidebar folded")
    press(d, "Control+b")
    gone(d, ".shell__reveal", "the sidebar back")


def lock_without_pin(d, in_editor):
    h.wait_for(lambda: d.run("return location.hash") == "#/settings?tab=security", "the security settings")


def new_note(d, in_editor):
    h.wait_for(lambda: focused(d) == "note-title", "the new note's title focused")
    assert d.run("return document.querySelector('[data-testid=\"note-title\"]').value") == "Untitled"
    # The new note goes again, so each round starts from the same list.
    h.click(d, '[data-testid="note-delete"]')
    h.click(d, ".ui-dialog .confirm-ok")
    h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"note-title\"]')?.value") != "Untitled",
               "the new note gone")


def focus_lands(route, testid):
    def check(d, in_editor):
        h.wait_for(lambda: d.run("return location.hash").startswith(route), route)
        h.wait_for(lambda: focused(d) == testid, f"{testid} focused")
    return check


SHORTCUTS = [
    ("Control+k", palette_or_link),
    ("Control+p", closes_with_escape(".gs__input")),
    ("Control+/", closes_with_escape(".ui-dialog")),
    ("Control+b", sidebar_or_bold),
    ("Control+Shift+l", lock_without_pin),
    ("Control+n", new_note),
    ("Control+t", focus_lands("#/tasks", "tk-quick-add")),
    ("Control+Shift+f", focus_lands("#/notes", "notes-search")),
]


def case_every_shortcut_from_the_editor_the_journal_and_an_input(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        prepare(d)
        go(d, "#/notes", ".nl", "the notes list")
        # Ctrl+N from the page: the keys go on in the new note's title, Enter moves to the body.
        d.run("document.activeElement?.blur()")
        press(d, "Control+n")
        h.wait_for(lambda: focused(d) == "note-title", "the new note's title focused")
        press(d, "Control+a")
        d.request("POST", d.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": [
            a for ch in NOTE for a in ({"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]}]})
        d.request("DELETE", d.s("/actions"))
        h.wait_for(lambda: d.run("return document.querySelector('[data-testid=\"note-title\"]').value") == NOTE, "the typed title")
        h.wait_for(lambda: shown(d, ".tiptap-editor-body"), "the note's editor")
        press(d, "Enter")
        h.wait_for(lambda: d.run("return document.activeElement?.classList.contains('tiptap-editor-body') ?? false"),
                   "the body focused after Enter")
        d.run(h.TYPE_IN_EDITOR, "Dòng đầu")
        h.wait_for(lambda: any(r["title"] == NOTE for r in h.notes_query(d, "SELECT title FROM notes WHERE is_deleted = 0") or []),
                   "the note stored")
        focus_journal(d)
        d.run("const t = document.querySelector('textarea[name=\"journalText\"]'); t.value = 'Nhật ký phím tắt';"
              "t.dispatchEvent(new Event('input', {bubbles: true}))")
        for name, in_editor, place, content in PLACES:
            for keys, check in SHORTCUTS:
                place(d)
                before = d.run(content)
                press(d, keys)
                try:
                    check(d, in_editor)
                except AssertionError as e:
                    raise AssertionError(f"{keys} from {name} (now {d.run('return location.hash')}, focus {focused(d)!r}): {e}") from None
                place(d)
                assert d.run(content) == before, f"{keys} changed {name}: {before!r} → {d.run(content)!r}"


# ---- the app lock across a change of language ----

def lock_screen_title(d):
    return d.run("return document.querySelector('[data-testid=\"app-lock\"] .lock__title')?.textContent ?? null")


def unlock(d):
    h.wait_for(lambda: shown(d, '[data-testid="app-lock"] input[name="pin"]'), "the PIN field", timeout=30)
    h.send_keys(d, '[data-testid="app-lock"] input[name="pin"]', PIN + h.KEYS["Enter"])
    gone(d, '[data-testid="app-lock"]', "the lock screen gone")


def case_language_switch_keeps_the_app_unlocked_and_the_lock_screen_follows_it(ctx):
    try:
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            prepare(d, "en")
            h.call(d, "applock_enable", {"pin": PIN, "idleMinutes": 0, "lockOnStart": True, "lockOnHide": False})
            h.reload_page(d)
            h.wait_for(lambda: lock_screen_title(d) == "Zelk is locked", "the lock screen at start, in English", timeout=30)
            unlock(d)
            go(d, "#/settings?tab=general", 'select[name="language"]', "the general settings")
            d.run("window.__beforeSwitch = true; const s = document.querySelector('select[name=\"language\"]');"
                  "s.value = 'vi'; s.dispatchEvent(new Event('change', {bubbles: true}))")
            h.wait_for(lambda: d.run("return window.__beforeSwitch !== true && document.documentElement.lang === 'vi'"
                                     " && !!document.querySelector('select[name=\"language\"]')"), "the page in Vietnamese", timeout=30)
            h.wait_for(lambda: d.run("return document.querySelector('.app-content')?.hasAttribute('inert') === false"),
                       "the content usable after the switch")
            assert not shown(d, '[data-testid="app-lock"]'), "the switch asked for the PIN"
            press(d, "Control+Shift+l")
            h.wait_for(lambda: lock_screen_title(d) == "Zelk đang bị khoá", "the lock screen in Vietnamese")
            unlock(d)
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            h.wait_for(lambda: lock_screen_title(d) == "Zelk đang bị khoá", "the lock screen after a restart, in Vietnamese", timeout=30)
            unlock(d)
    finally:
        with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
            h.call(d, "applock_disable", {"pin": PIN})
            d.run("localStorage.setItem('zelk:locale', 'en')")


# ---- context menus ----

SEED_CARDS = """
const [name, titles, done] = arguments;
(async () => {
  const kb = window.__zelk_plugin_services.get('kanban');
  const board = await kb.createBoard(name);
  const [todo] = await kb.getColumns(board.id);
  for (const title of titles) await kb.createCard(todo.id, title);
  return board.id;
})().then(done, (e) => done('error: ' + e));
"""

BOARD = "Bảng thực đơn"
CARD_TITLES = "return [...document.querySelectorAll('.kb-card .kb-card__title')].map(e => e.textContent.trim())"


def by_pointer(d, target, item):
    """Opens the target's menu with a right click and clicks the item named so."""
    right_click(d, target)
    h.wait_for(lambda: shown(d, '[role="menu"]'), "the menu")
    pointer_click(d, mark(d, f"[...document.querySelectorAll('[role=\"menuitem\"]')].find(e => e.textContent.trim() === {item!r})", "item"))
    gone(d, '[role="menu"]', "the menu closed")


def by_keyboard(d, target, keys):
    """Focuses the target, opens its menu with Shift+F10, presses these keys and Enter."""
    d.run("document.querySelector(arguments[0]).focus()", target)
    press(d, "Shift+F10")
    h.wait_for(lambda: d.run("return document.activeElement?.getAttribute('role')") == "menuitem", "the menu's first item focused")
    for k in keys:
        press(d, k)
    press(d, "Enter")
    gone(d, '[role="menu"]', "the menu closed")


def confirm(d):
    h.wait_for(lambda: shown(d, ".ui-dialog .confirm-ok"), "the confirmation")
    pointer_click(d, ".ui-dialog .confirm-ok")


def card(d, title):
    return mark(d, f"[...document.querySelectorAll('.kb-card')].find(c => c.querySelector('.kb-card__title')?.textContent.trim() === {title!r})")


def note_row(d, title):
    return mark(d, f"[...document.querySelectorAll('.note-row')].find(r => r.querySelector('.note-row__title')?.textContent === {title!r})")


def notebook(d, name):
    return mark(d, f"[...document.querySelectorAll('.nb-row')].find(r => r.textContent.includes({name!r}))?.querySelector('.nb-row__main')")


def card_menus(d):
    go(d, "#/kanban", ".kb-view", "the kanban view")
    h.wait_for(lambda: d.run("return !!window.__zelk_plugin_services?.get('kanban')"), "the kanban service", timeout=60)
    board = d.run_async(SEED_CARDS, BOARD, ["Phở", "Bún chả", "Bánh mì", "Cơm tấm"])
    assert not str(board).startswith("error"), board
    h.reload_page(d)
    go(d, "#/kanban", f'.kb-boards__row[data-board="{BOARD}"] .kb-boards__item', "the seeded board")
    pointer_click(d, f'.kb-boards__row[data-board="{BOARD}"] .kb-boards__item')
    h.wait_for(lambda: d.run(CARD_TITLES) == ["Phở", "Bún chả", "Bánh mì", "Cơm tấm"], "the seeded cards", timeout=30)
    title = '[data-testid="kb-card-title"]'
    for open_it in (lambda: by_pointer(d, card(d, "Phở"), "Open card"), lambda: by_keyboard(d, card(d, "Phở"), [])):
        open_it()
        h.wait_for(lambda: d.run("return document.querySelector(arguments[0])?.value", title) == "Phở", "the card open")
        press(d, "Escape")
        gone(d, title, "the card closed")
    by_pointer(d, card(d, "Bún chả"), "Archive card")
    by_keyboard(d, card(d, "Bánh mì"), ["ArrowDown"])
    h.wait_for(lambda: d.run(CARD_TITLES) == ["Phở", "Cơm tấm"], "two cards archived")
    by_pointer(d, card(d, "Cơm tấm"), "Delete card")
    confirm(d)
    h.wait_for(lambda: d.run(CARD_TITLES) == ["Phở"], "a card deleted by the pointer")
    by_keyboard(d, card(d, "Phở"), ["End"])
    confirm(d)
    h.wait_for(lambda: d.run(CARD_TITLES) == [], "a card deleted by the keyboard")
    stored = h.plugin_query(d, "com.zelk.kanban", "SELECT c.title, c.archived_at IS NOT NULL AS archived, c.deleted_at IS NOT NULL AS deleted "
                            "FROM kanban_cards c JOIN kanban_columns k ON k.id = c.column_id JOIN kanban_boards b ON b.id = k.board_id "
                            "WHERE b.name = ? ORDER BY c.title", [BOARD])
    assert {r["title"]: (bool(r["archived"]), bool(r["deleted"])) for r in stored or []} == {
        "Bánh mì": (True, False), "Bún chả": (True, False), "Cơm tấm": (False, True), "Phở": (False, True)}, stored


def note_menus(d):
    listed = lambda: d.run("return [...document.querySelectorAll('.note-row__title')].map(e => e.textContent)")
    go(d, "#/notes", ".nl", "the notes list")
    for title in ("Ghi chú thực đơn A", "Ghi chú thực đơn B"):
        d.run("document.activeElement?.blur()")
        h.click(d, '[data-testid="note-new"]')
        h.wait_for(lambda: focused(d) == "note-title" and d.run(
            "return document.querySelector('[data-testid=\"note-title\"]').value") == "Untitled", "the new note's title")
        d.run("const t = document.querySelector('[data-testid=\"note-title\"]'); t.value = arguments[0];"
              "t.dispatchEvent(new Event('input', {bubbles: true}))", title)
        h.wait_for(lambda: title in listed(), f"{title} in the list")
    pinned = lambda title: d.run("return !!document.querySelector(arguments[0] + ' .note-row__pin')", note_row(d, title))
    by_pointer(d, note_row(d, "Ghi chú thực đơn A"), "Pin to top")
    h.wait_for(lambda: pinned("Ghi chú thực đơn A"), "the note pinned")
    by_keyboard(d, note_row(d, "Ghi chú thực đơn A"), [])
    h.wait_for(lambda: not pinned("Ghi chú thực đơn A"), "the note unpinned")
    by_keyboard(d, note_row(d, "Ghi chú thực đơn B"), ["ArrowDown"])
    pointer_click(d, ".ncp .ncp__swatch")
    h.wait_for(lambda: d.run("return document.querySelector(arguments[0]).style.borderLeftColor", note_row(d, "Ghi chú thực đơn B"))
               not in ("", "transparent"), "the note coloured")
    # The list keeps rows it no longer shows for reuse: its count says what it lists.
    count = lambda: int(d.run("return document.querySelector('[data-testid=\"notes-count\"]').textContent"))
    before = count()
    by_keyboard(d, note_row(d, "Ghi chú thực đơn B"), ["End"])
    confirm(d)
    h.wait_for(lambda: count() == before - 1, "a note put in the trash by the keyboard")
    by_pointer(d, note_row(d, "Ghi chú thực đơn A"), "Delete note")
    confirm(d)
    h.wait_for(lambda: count() == before - 2, "a note put in the trash by the pointer")
    rows = h.notes_query(d, "SELECT title, is_deleted, color FROM notes WHERE title LIKE 'Ghi chú thực đơn%' ORDER BY title")
    assert [(r["title"], r["is_deleted"], r["color"] is not None) for r in rows] == [
        ("Ghi chú thực đơn A", 1, False), ("Ghi chú thực đơn B", 1, True)], rows


def notebook_menus(d):
    h.click(d, '[data-testid="nb-new"]')
    h.wait_for(lambda: shown(d, ".nb-field"), "the new notebook's field")
    fill_and_enter(d, ".nb-field", "Sổ thực đơn")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.nb-row')].some(r => r.textContent.includes('Sổ thực đơn'))"), "the notebook")
    by_pointer(d, notebook(d, "Sổ thực đơn"), "New note")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.nb-row')].some(r => r.textContent.includes('Sổ thực đơn')"
                             " && r.querySelector('.nb-count')?.textContent === '1')"), "a note in the notebook")
    by_keyboard(d, notebook(d, "Sổ thực đơn"), ["ArrowDown", "ArrowDown"])
    h.wait_for(lambda: shown(d, ".nb-field--row"), "the rename field")
    fill_and_enter(d, ".nb-field--row", "Sổ đã đổi tên")
    h.wait_for(lambda: d.run("return [...document.querySelectorAll('.nb-row')].some(r => r.textContent.includes('Sổ đã đổi tên'))"), "the renamed notebook")
    by_keyboard(d, notebook(d, "Sổ đã đổi tên"), ["End"])
    confirm(d)
    h.wait_for(lambda: not d.run("return [...document.querySelectorAll('.nb-row')].some(r => r.textContent.includes('Sổ đã đổi tên'))"),
               "the notebook deleted")


def case_every_context_menu_by_the_pointer_and_by_shift_f10(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        prepare(d)
        card_menus(d)
        note_menus(d)
        notebook_menus(d)


RUN_CASES = [case_every_shortcut_from_the_editor_the_journal_and_an_input,
             case_language_switch_keeps_the_app_unlocked_and_the_lock_screen_follows_it,
             case_every_context_menu_by_the_pointer_and_by_shift_f10]
