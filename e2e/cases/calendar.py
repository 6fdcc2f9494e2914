"""Calendar, contacts and kanban in the real program: what the user made is
there, as it was, after a restart."""
import shell_e2e as h

PNG = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
       "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def open_route(d, route, css, what):
    d.run("localStorage.setItem('zelk:onboarding-done', '1'); location.hash = arguments[0]", route)
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), what, timeout=60)


def service_ready(d, name):
    return d.run("return !!(window.__zelk_plugin_services && window.__zelk_plugin_services.get(arguments[0]))", name)


# Sets a text field as typing does, then leaves it (the editor saves on blur).
TYPE_AND_LEAVE = """
const el = document.querySelector(arguments[0]);
el.focus();
el.value = arguments[1];
el.dispatchEvent(new Event('input', {bubbles: true}));
el.blur();
return true;
"""


def case_calendar_event_and_last_view_survive_restart(ctx):
    """Double-click today, name the event, switch to the week view; after a
    restart the week view opens and shows the event, which is in the table."""
    title = "Họp nhóm e2e"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal__cell--today", "the month view")
        d.run("document.querySelector('.cal__cell--today').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
        h.wait_for(lambda: d.run("return !!document.querySelector('.cal-editor__title')"), "the event editor")
        d.run(TYPE_AND_LEAVE, ".cal-editor__title", title)
        h.wait_for(lambda: h.calendar_query(d, "SELECT id FROM calendar_events WHERE title = ? AND is_deleted = 0", [title]),
                   "the named event in the table")
        d.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'w', bubbles: true}))")
        h.wait_for(lambda: d.run("return !!document.querySelector('.tg--week')"), "the week view")
        h.wait_for(lambda: d.run("return localStorage.getItem('plugin.com.zelk.calendar.lastView')") == '"week"',
                   "the stored last view")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".tg--week", "the week view after a restart")
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('.tg__block')].some(b => b.textContent.includes(arguments[0]))", title),
                   "the event in the week view after a restart", timeout=40)


CREATE_CONTACT = """
const done = arguments[arguments.length - 1];
window.__zelk_plugin_services.get('contacts')
  .createContact({firstName: 'Lan', lastName: 'Phạm', birthday: '--03-15', avatar: arguments[0]})
  .then((c) => done(c.id), (e) => done('error: ' + e));
"""


def case_contact_with_birthday_and_avatar_survives_restart(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/contacts", ".ctv", "the contacts view")
        h.wait_for(lambda: service_ready(d, "contacts"), "the contacts service", timeout=60)
        cid = d.run_async(CREATE_CONTACT, PNG)
        assert not str(cid).startswith("error"), cid
        rows = h.plugin_query(d, "com.zelk.contacts", "SELECT birthday, avatar FROM contacts WHERE id = ?", [cid])
        assert rows == [{"birthday": "--03-15", "avatar": PNG}], rows
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/contacts", ".ctv", "the contacts view after a restart")
        h.wait_for(lambda: service_ready(d, "contacts"), "the contacts service", timeout=60)
        rows = h.plugin_query(d, "com.zelk.contacts", "SELECT first_name, last_name, birthday, avatar FROM contacts WHERE id = ?", [cid])
        assert rows == [{"first_name": "Lan", "last_name": "Phạm", "birthday": "--03-15", "avatar": PNG}], rows
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('img')].some(i => i.src === arguments[0])", PNG),
                   "the avatar in the list after a restart", timeout=40)


SEED_BOARD = """
const done = arguments[arguments.length - 1];
(async () => {
  const kb = window.__zelk_plugin_services.get('kanban');
  const board = await kb.createBoard('E2E board');
  const [todo] = await kb.getColumns(board.id);
  for (const title of ['one', 'two', 'three']) await kb.createCard(todo.id, title);
  return board.id;
})().then(done, (e) => done('error: ' + e));
"""

def open_board(d):
    css = '.kb-boards__row[data-board="E2E board"] .kb-boards__item'
    h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", css), "the seeded board", timeout=60)
    d.run("document.querySelector(arguments[0]).click()", css)


CARD_TITLES = "return [...document.querySelectorAll('.kb-card .kb-card__title')].map(e => e.textContent.trim())"


def case_kanban_keyboard_move_survives_restart(ctx):
    """Cards of a new board, one moved up with Alt+↑: the order is the same after a restart."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/kanban", ".kb-view", "the kanban view")
        h.wait_for(lambda: service_ready(d, "kanban"), "the kanban service", timeout=60)
        board = d.run_async(SEED_BOARD)
        assert not str(board).startswith("error"), board
        d.run("location.reload()")
        open_board(d)
        h.wait_for(lambda: d.run(CARD_TITLES) == ["one", "two", "three"], "the seeded cards", timeout=60)
        d.run("const c = [...document.querySelectorAll('.kb-card')].find(e => e.textContent.includes('three'));"
              "c.focus(); c.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', altKey: true, bubbles: true}))")
        h.wait_for(lambda: d.run(CARD_TITLES) == ["one", "three", "two"], "the card moved up")
        order = lambda: [r["title"] for r in h.plugin_query(
            d, "com.zelk.kanban", "SELECT title FROM kanban_cards WHERE deleted_at IS NULL ORDER BY sort_order") or []]
        h.wait_for(lambda: order() == ["one", "three", "two"], "the new order stored")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/kanban", ".kb-view", "the kanban view after a restart")
        open_board(d)
        h.wait_for(lambda: d.run(CARD_TITLES) == ["one", "three", "two"], "the order after a restart", timeout=40)


RUN_CASES = [
    case_calendar_event_and_last_view_survive_restart,
    case_contact_with_birthday_and_avatar_survives_restart,
    case_kanban_keyboard_move_survives_restart,
]
