"""Calendar, contacts and kanban in the real program: what the user made is
there, as it was, after a restart."""
import re
import time

import shell_e2e as h
from shell_e2e import DOWN, UP, actions, centre, to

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
        # The key goes where a user's would: to the card that holds the focus
        # (a board still settling after the reload may draw its cards again).
        h.wait_for(lambda: d.run("const c = [...document.querySelectorAll('.kb-card')].find(e => e.textContent.includes('three'));"
                                 "c.focus(); return document.activeElement === c"), "the focused card")
        d.run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', altKey: true, bubbles: true}))")
        h.wait_for(lambda: d.run(CARD_TITLES) == ["one", "three", "two"], "the card moved up")
        order = lambda: [r["title"] for r in h.plugin_query(
            d, "com.zelk.kanban", "SELECT title FROM kanban_cards WHERE deleted_at IS NULL ORDER BY sort_order") or []]
        h.wait_for(lambda: order() == ["one", "three", "two"], "the new order stored")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/kanban", ".kb-view", "the kanban view after a restart")
        open_board(d)
        h.wait_for(lambda: d.run(CARD_TITLES) == ["one", "three", "two"], "the order after a restart", timeout=40)


# Seeds one event through the calendar service: start and end are local
# wall-clock [year, month, day, hour] of this month, or today with day 0.
SEED_EVENT = """
const [id, title, rrule, startHour, day, done] = arguments;
const now = new Date();
const at = (h) => new Date(now.getFullYear(), now.getMonth(), day || now.getDate(), h, 0).toISOString();
window.__zelk_plugin_services.get('calendar')
  .createEvent({id, title, startAt: at(startHour), endAt: at(startHour + 1), allDay: 0, rrule})
  .then((e) => done(e.id), (e) => done('error: ' + e));
"""

MONTH_DAY = """const n = new Date(); return `${n.getFullYear()}-${String(n.getMonth() + 1).padStart(2, '0')}-${String(arguments[0]).padStart(2, '0')}`"""


# The view's key, pressed again until the view shows (a key pressed while
# the page is still starting may come before the view listens).
PRESS_UNTIL = """
const [key, css] = arguments;
if (document.querySelector(css)) return true;
document.body.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true}));
return false;
"""


def calendar_in_view(d, key, css):
    open_route(d, "#/calendar", ".cal", "the calendar")
    h.wait_for(lambda: d.run(PRESS_UNTIL, key, css), f"the {key} view", timeout=40)


def seed_event(d, *args):
    h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service", timeout=60)
    made = d.run_async(SEED_EVENT, *args)
    assert not str(made).startswith("error"), made
    return made


def live_overrides(d, series):
    return h.calendar_query(d, "SELECT id, title, recurrence_id FROM calendar_events WHERE series_id = ? AND is_deleted = 0", [series]) or []


def case_dismissed_recurring_question_writes_one_override(ctx):
    """A later occurrence of a weekly event renamed by typing, the "this /
    following / all" question dismissed by a click beside it and the title
    left at once: one override row and one chip, also after a restart."""
    series, title = "e2e-weekly-dismissed", "Tuần họp đổi tên"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        seed_event(d, series, "Tuần họp", "FREQ=WEEKLY", 12, 1)
        d.run("location.reload()")
        calendar_in_view(d, "m", ".cal__cell")
        day = d.run(MONTH_DAY, 8)
        chip = f'.cal__cell[data-day="{day}"] .cal__chip'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", chip), "the later occurrence", timeout=40)
        actions(d, to(*centre(d, chip)), DOWN, UP)
        h.wait_for(lambda: d.run("return !!document.querySelector('.cal-editor__title')"), "the event editor")
        actions(d, to(*centre(d, ".cal-editor__title")), DOWN, UP)
        d.run("document.querySelector('.cal-editor__title').select()")
        h.send_keys(d, ".cal-editor__title", title)
        h.wait_for(lambda: d.run("return !!document.querySelector('.cal-scope')"), "the recurring-edit question")
        beside = d.run("const r = document.querySelector('.ui-dialog').getBoundingClientRect(); return [r.left - 40, r.bottom + 40]")
        other = f'.cal__cell[data-day="{d.run(MONTH_DAY, 20)}"]'
        # A click beside the dialog (on the month grid under it), then at once on another day.
        actions(d, to(*beside), DOWN, UP, to(*centre(d, other)), DOWN, UP)
        h.wait_for(lambda: [r["title"] for r in live_overrides(d, series)] == [title], "the renamed occurrence stored")
        time.sleep(2)
        assert [r["title"] for r in live_overrides(d, series)] == [title], live_overrides(d, series)
        chips = lambda: d.run("return [...document.querySelectorAll(arguments[0])].map(c => c.textContent.trim())", chip)
        h.wait_for(lambda: len(chips()) == 1 and title in chips()[0], f"one chip on the day {chips()}")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        calendar_in_view(d, "m", ".cal__cell")
        h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service", timeout=60)
        assert [r["title"] for r in live_overrides(d, series)] == [title], live_overrides(d, series)
        h.wait_for(lambda: d.run("return [...document.querySelectorAll(arguments[0])].length", chip) == 1,
                   "one chip on the day after a restart", timeout=40)


def case_following_scope_holds_for_the_next_change(ctx):
    """A later occurrence of a weekly event renamed with "this and following":
    the editor, now on the new series, changes its colour without asking
    again, and no override is written for it."""
    series, title = "e2e-weekly-following", "Tuần sau đổi"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        seed_event(d, series, "Tuần gốc", "FREQ=WEEKLY", 12, 1)
        d.run("location.reload()")
        calendar_in_view(d, "m", ".cal__cell")
        chip = f'.cal__cell[data-day="{d.run(MONTH_DAY, 15)}"] .cal__chip'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", chip), "the third occurrence", timeout=40)

        def editor_opened():
            # The month may still be drawn again as its loads settle, moving the chip under the pointer: click again until it opens.
            if not d.run("return !!document.querySelector('.cal-editor__title')"):
                actions(d, to(*centre(d, chip)), DOWN, UP)
                time.sleep(0.5)
            return d.run("return !!document.querySelector('.cal-editor__title')")
        h.wait_for(editor_opened, "the event editor")
        actions(d, to(*centre(d, ".cal-editor__title")), DOWN, UP)
        d.run("document.querySelector('.cal-editor__title').select()")
        h.send_keys(d, ".cal-editor__title", title)
        h.wait_for(lambda: d.run("return !!document.querySelector('.cal-scope [data-scope=\"following\"]')"), "the recurring-edit question")
        h.click(d, '.cal-scope [data-scope="following"]')
        split = lambda: h.calendar_query(  # noqa: E731
            d, "SELECT id, color FROM calendar_events WHERE title = ? AND rrule IS NOT NULL AND is_deleted = 0 AND id != ?",
            [title, series]) or []
        h.wait_for(lambda: len(split()) == 1, "the new series")
        new_id = split()[0]["id"]
        h.wait_for(lambda: not d.run("return !!document.querySelector('.cal-scope')"), "the question closed")
        h.wait_for(lambda: d.run("const t = document.querySelector('.cal-editor__title'); return !!t && t.value === arguments[0]", title),
                   "the editor on the new series")
        # The third colour of the palette.
        h.click(d, ".cal-editor__swatch:nth-child(3)")
        h.wait_for(lambda: split() == [{"id": new_id, "color": "#be185d"}], "the colour saved to the new series")
        time.sleep(1.5)
        assert not d.run("return !!document.querySelector('.cal-scope')"), "asked again"
        assert not live_overrides(d, new_id), live_overrides(d, new_id)
        assert not live_overrides(d, series), live_overrides(d, series)


# An event from 22:00 on the Tuesday before the month's first Wednesday
# after its 1st to 01:00 on that Wednesday (both days in one week, whichever
# day it starts on); answers the two date keys.
SEED_ACROSS_MIDNIGHT = """
const [id, done] = arguments;
const now = new Date();
let wed = new Date(now.getFullYear(), now.getMonth(), 2);
while (wed.getDay() !== 3) wed.setDate(wed.getDate() + 1);
const key = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const tue = new Date(wed.getFullYear(), wed.getMonth(), wed.getDate() - 1, 22, 0);
const end = new Date(wed.getFullYear(), wed.getMonth(), wed.getDate(), 1, 0);
window.__zelk_plugin_services.get('calendar')
  .createEvent({id, title: 'Qua nửa đêm', startAt: tue.toISOString(), endAt: end.toISOString(), allDay: 0})
  .then(() => done([key(tue), key(wed)]), (e) => done('error: ' + e));
"""

TIMES_OF = "return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())"
# The times (arguments[1]) inside the items (arguments[0]) of the event "Qua nửa đêm" only.
OWN_TIMES = """return [...document.querySelectorAll(arguments[0])]
  .filter(e => (e.title + e.textContent).includes('Qua nửa đêm'))
  .map(e => e.querySelector(arguments[1]).textContent.trim())"""


def case_event_across_midnight_in_month_week_and_day(ctx):
    """22:00 to 01:00: the first day shows it from 22:00 until midnight, the
    next from 00:00, marked as continuing, in the month, week and day views."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service", timeout=60)
        first, second = d.run_async(SEED_ACROSS_MIDNIGHT, "e2e-midnight")
        d.run("localStorage.setItem('zelk:locale', 'vi'); location.reload()")
        calendar_in_view(d, "m", ".cal__cell")
        # Only this event's chips, rows and blocks: the cases before may have left events on the same days.
        chip_time = lambda day: d.run(OWN_TIMES, f'.cal__cell[data-day="{day}"] .cal__chip', ".cal__chip-time")  # noqa: E731
        h.wait_for(lambda: chip_time(first) == ["22:00"] and chip_time(second) == ["…00:00"], "the chips of both days", timeout=40)
        hover = d.run("return [...document.querySelectorAll(arguments[0])].find(e => e.title.includes('Qua nửa đêm')).title",
                      f'.cal__cell[data-day="{second}"] .cal__chip')
        assert hover.startswith("…00:00 – 01:00 · Qua nửa đêm\nTiếp nối từ hôm trước"), hover
        h.click(d, f'.cal__cell[data-day="{second}"]')
        day_list = lambda: d.run(OWN_TIMES, ".cal__day-list .cal__day-item", ".cal__day-time")  # noqa: E731
        h.wait_for(lambda: day_list() == ["…00:00 – 01:00"], "the day list of the next day")
        d.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'w', bubbles: true}))")
        blocks = lambda: d.run(TIMES_OF, '.tg__block[data-key="e2e-midnight"] .tg__block-time')  # noqa: E731
        h.wait_for(lambda: sorted(blocks()) == sorted(["22:00 – 00:00…", "…00:00 – 01:00"]), "both days' blocks in the week view")
        d.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'd', bubbles: true}))")
        h.wait_for(lambda: d.run("return !!document.querySelector('.tg--day')") and blocks() == ["…00:00 – 01:00"],
                   "the next day's block in the day view")
        d.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'm', bubbles: true}))")
        h.call(d, "db_execute", {"pluginId": "com.zelk.calendar", "sql": "DELETE FROM calendar_events WHERE id = ?", "params": ["e2e-midnight"]})


SEED_MARKED = """
const done = arguments[arguments.length - 1];
const now = new Date();
const at = (d, h) => new Date(now.getFullYear(), now.getMonth(), d, h, 0).toISOString();
const svc = window.__zelk_plugin_services.get('calendar');
(async () => {
  await svc.createEvent({id: 'e2e-weekly', title: 'Họp tuần e2e', startAt: at(3, 9), endAt: at(3, 10), allDay: 0, rrule: 'FREQ=WEEKLY'});
  await svc.createEvent({id: 'e2e-zone', title: 'Gọi New York e2e', startAt: at(12, 21), endAt: at(12, 22), allDay: 0, tz: 'America/New_York'});
  return 'ok';
})().then(done, (e) => done('error: ' + e));
"""

# Whether the bar's title keeps clear of the view buttons and shows all of its text.
TITLE_FITS = """
const title = document.querySelector('.cal__title'), views = document.querySelector('.cal__views');
const a = title.getBoundingClientRect(), b = views.getBoundingClientRect();
const clear = a.right <= b.left || a.bottom <= b.top || a.top >= b.bottom;
const cut = title.scrollWidth > title.clientWidth + 1 || [...title.querySelectorAll('.cal__title-part')].some(p => p.scrollWidth > p.clientWidth + 1);
return {clear, cut, text: title.textContent};
"""


def case_month_chips_show_their_marks_and_the_title_fits(ctx):
    """A weekly event's chip is marked as repeating and one kept in another
    zone as such, both said in the hover with the zone's own times; the
    month's title with its lunar year stays whole and clear of the view
    buttons, on a wide bar and narrow ones."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service", timeout=60)
        made = d.run_async(SEED_MARKED)
        assert made == "ok", made
        d.run("localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        calendar_in_view(d, "m", ".cal__cell")
        day = d.run(MONTH_DAY, 12)
        chip = lambda css: f'.cal__cell[data-day="{css}"] .cal__chip'  # noqa: E731
        marks = lambda css: d.run("return [...document.querySelectorAll(arguments[0])].map(e => e.dataset.mark)", css + " [data-mark]")  # noqa: E731
        h.wait_for(lambda: marks(chip(d.run(MONTH_DAY, 3))) == ["repeats"] and marks(chip(day)) == ["zone"], "the marks of both chips", timeout=40)
        weekly = d.run("return document.querySelector(arguments[0]).title", chip(d.run(MONTH_DAY, 3)))
        assert weekly.endswith("\nSự kiện lặp lại"), weekly
        zoned = d.run("return document.querySelector(arguments[0]).title", chip(day))
        assert re.fullmatch(r"21:00 – 22:00 · Gọi New York e2e\n\d\d:00 – \d\d:00 giờ New York \(GMT−[45]\)", zoned), zoned
        fits = d.run(TITLE_FITS)
        assert fits["clear"] and not fits["cut"] and "Năm " in fits["text"], fits
        # A narrower bar (as in a narrow window): the title wraps between its pieces, none is cut.
        for width in (640, 480):
            d.run("document.querySelector('.cal__bar').style.width = arguments[0] + 'px'", width)
            time.sleep(0.5)
            fits = d.run(TITLE_FITS)
            assert fits["clear"] and not fits["cut"], (width, fits)
        h.call(d, "db_execute", {"pluginId": "com.zelk.calendar", "sql": "DELETE FROM calendar_events WHERE id IN ('e2e-weekly', 'e2e-zone')", "params": []})


def case_due_task_opens_itself_from_the_calendar(ctx):
    """A task due today, clicked in the month, opens in the tasks screen
    with that task selected (not just the tasks screen)."""
    # A home of its own: in the shared one, the tasks and events of earlier cases crowd today's cell.
    ctx = h.own_home(ctx, "due-task")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d, "vi")
        open_route(d, "#/tasks", '[data-testid="tk-quick-add"]', "the tasks view")
        today = d.run("const n = new Date(); return `${n.getFullYear()}-${String(n.getMonth() + 1).padStart(2, '0')}-${String(n.getDate()).padStart(2, '0')}`")
        h.call(d, "db_execute", {"pluginId": "com.zelk.tasks", "sql": "INSERT INTO tasks (id, title, due_date) VALUES ('e2e-due', 'Nộp báo cáo e2e', ?)", "params": [today]})
        d.run("localStorage.setItem('zelk:locale', 'vi')")
        h.reload_page(d)
        calendar_in_view(d, "m", ".cal__cell")
        due = f'.cal__cell[data-day="{today}"] .cal__chip--due'
        h.wait_for(lambda: "Nộp báo cáo e2e" in (d.run("const e = document.querySelector(arguments[0]); return e && e.textContent", due) or ""),
                   "the task's chip on today", timeout=40)
        h.click(d, due)
        h.wait_for(lambda: d.run("return location.hash.startsWith('#/tasks') && !!document.querySelector('.tk-row--active[data-task-id=\"e2e-due\"]')"),
                   "the task selected in the tasks screen", timeout=30)
        h.call(d, "db_execute", {"pluginId": "com.zelk.tasks", "sql": "DELETE FROM tasks WHERE id = 'e2e-due'", "params": []})


def ics_of(count, tag):
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//e2e//calendar//EN"]
    for i in range(count):
        day = f"2026{1 + i % 12:02d}{1 + i % 28:02d}"
        lines += ["BEGIN:VEVENT", f"UID:{tag}-{i}@e2e.example", f"DTSTART;TZID=Asia/Ho_Chi_Minh:{day}T{8 + i % 10:02d}0000",
                  f"DTEND;TZID=Asia/Ho_Chi_Minh:{day}T{9 + i % 10:02d}0000", f"SUMMARY:{tag} {i}", "END:VEVENT"]
    return "\r\n".join(lines + ["END:VCALENDAR"]) + "\r\n"


# Keeps, from now on, the largest value the card's bar showed and the texts of its button.
WATCH_PROGRESS = """
window.__e2eBar = {max: -1, texts: []};
new MutationObserver(() => {
  const bar = document.querySelector('section[data-import="calendar"] [data-testid="import-progress"]');
  if (bar) window.__e2eBar.max = Math.max(window.__e2eBar.max, Number(bar.value));
  const b = document.querySelector('section[data-import="calendar"] button[name="chooseFiles"]');
  if (b && !window.__e2eBar.texts.includes(b.textContent.trim())) window.__e2eBar.texts.push(b.textContent.trim());
}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
"""


def case_ics_import_shows_progress_and_keeps_its_outcome(ctx):
    """An .ics file of 3,000 events imported from the card shows the count
    written and a bar, then the outcome; a second file imported while the
    user goes to the Today page reports its outcome as an in-app notice."""
    dialogs = h.FileDialogQueue(ctx["env"])
    home = h.pathlib.Path(ctx["env"]["HOME"])
    files = {tag: home / f"e2e-{tag}.ics" for tag in ("stay", "leave")}
    for tag, path in files.items():
        path.write_text(ics_of(3000, tag), encoding="utf-8")
    card = 'section[data-import="calendar"]'
    count = lambda tag: h.calendar_query(d, "SELECT COUNT(*) AS n FROM calendar_events WHERE title LIKE ? AND is_deleted = 0", [f"{tag} %"])[0]["n"]  # noqa: E731
    with h.Run(dialogs.env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service", timeout=60)
        d.run("location.hash = '#/settings?tab=export'")
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{card} button[name="chooseFiles"]'), "the calendar import card")
        d.run(WATCH_PROGRESS)
        dialogs.answer(files["stay"])
        h.click(d, f'{card} button[name="chooseFiles"]')
        status = lambda: d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''",  # noqa: E731
                               f'{card} [data-testid="import-status"]')
        h.wait_for(status, "the outcome on the card", timeout=120)
        assert status() == "Imported 3000 events.", status()
        bar = d.run("return window.__e2eBar")
        assert bar["max"] > 0, bar
        assert any(t.startswith("Importing… ") and " of 3,000" in t for t in bar["texts"]), bar
        assert count("stay") == 3000

        dialogs.answer(files["leave"])
        h.click(d, f'{card} button[name="chooseFiles"]')
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'{card} button[name="chooseFiles"][disabled]'), "the import under way")
        d.run("location.hash = '#/today'")
        toast = "return [...document.querySelectorAll('.toast')].map(e => e.textContent.trim()).filter(x => x.startsWith('Import finished'))"
        h.wait_for(lambda: d.run(toast), "the outcome notice", timeout=120)
        assert d.run(toast)[0].endswith("Imported 3000 events."), d.run(toast)
        assert count("leave") == 3000
        h.call(d, "db_execute", {"pluginId": "com.zelk.calendar", "sql": "DELETE FROM calendar_events WHERE title LIKE 'stay %' OR title LIKE 'leave %'", "params": []})


def press_key(d, key):
    d.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], bubbles: true}))", key)


def leave_and_return(d):
    d.run("location.hash = '#/today'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
    d.run("location.hash = '#/calendar'")
    h.wait_for(lambda: d.run("return !!document.querySelector('.cal')"), "the calendar again")


# An event two months ahead, on the 10th, at 09:00 local time.
SEED_AHEAD = """
const [id, title, done] = arguments;
const n = new Date();
const s = new Date(n.getFullYear(), n.getMonth() + 2, 10, 9, 0);
window.__zelk_plugin_services.get('calendar')
  .createEvent({id, title, startAt: s.toISOString(), endAt: new Date(s.getTime() + 3600000).toISOString(), allDay: 0})
  .then(() => done(`${s.getFullYear()}-${String(s.getMonth() + 1).padStart(2, '0')}-10`), (e) => done('error: ' + e));
"""


def case_calendar_reopens_on_today_unless_something_was_opened(ctx):
    """Left on another month (month view) or another week (week view), the
    calendar opens again on today; the week view opens on the week of the
    selected day; an event opened from the global search shows its own month."""
    today = "const n = new Date(); return `${n.getFullYear()}-${String(n.getMonth() + 1).padStart(2, '0')}-${String(n.getDate()).padStart(2, '0')}`"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:locale', 'en'); localStorage.setItem('plugin.com.zelk.calendar.lastView', '\"month\"')")
        h.reload_page(d)
        calendar_in_view(d, "m", ".cal__cell")
        key = d.run(today)
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'.cal__cell--today[data-day="{key}"]'), "today's month")
        for _ in range(2):
            h.click(d, ".cal__bar button:nth-child(2)")
        h.wait_for(lambda: not d.run("return !!document.querySelector('.cal__cell--today')"), "two months ahead")
        leave_and_return(d)
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'.cal__cell--today[data-day="{key}"]'),
                   "today's month after coming back")

        # A selected day of the shown month: the week view opens on its week.
        picked = d.run("const c = [...document.querySelectorAll('.cal__cell:not(.cal__cell--out)')]; return c[c.length - 1].dataset.day")
        h.click(d, f'.cal__cell[data-day="{picked}"]')
        press_key(d, "w")
        h.wait_for(lambda: d.run("return [...document.querySelectorAll('.tg--week .tg__dayhead')].some(e => (e.getAttribute('aria-label') || '').includes(arguments[0]))",
                                 picked), "the week view on the week of the selected day")
        for _ in range(3):
            h.click(d, ".cal__bar button:nth-child(2)")
        leave_and_return(d)
        h.wait_for(lambda: d.run("return !!document.querySelector('.tg__col--today')"), "today's week after coming back")

        # Opened from the global search: the event's own month, not today's.
        press_key(d, "m")
        h.wait_for(lambda: service_ready(d, "calendar"), "the calendar service")
        day = d.run_async(SEED_AHEAD, "e2e-ahead", "Hẹn xa e2e")
        d.run("location.hash = '#/today'")
        h.wait_for(lambda: d.run("return !!document.querySelector('.today')"), "the today page", timeout=60)
        d.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true, bubbles: true}))")
        h.wait_for(lambda: d.run("return !!document.querySelector('.gs__input')"), "the search box")
        d.run("const e = document.querySelector('.gs__input'); e.focus(); e.value = 'Hẹn xa'; e.dispatchEvent(new Event('input', {bubbles: true}))")
        row = "[...document.querySelectorAll('.gs__row')].find(r => r.textContent.includes('Hẹn xa e2e'))"
        h.wait_for(lambda: d.run(f"return !!{row}"), "the event found", timeout=30)
        d.run(f"{row}.click()")
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", f'.cal__cell[data-day="{day}"] .cal__chip--active'),
                   "the event's month with the event selected")
        time.sleep(1)
        assert d.run("return !!document.querySelector(arguments[0])", f'.cal__cell[data-day="{day}"] .cal__chip--active')
        h.call(d, "db_execute", {"pluginId": "com.zelk.calendar", "sql": "DELETE FROM calendar_events WHERE id = 'e2e-ahead'", "params": []})


def case_duplicate_overrides_fold_at_start(ctx):
    """A store holding two live overrides of one occurrence (written before
    the table refused them) keeps the last edited after the next start."""
    series = "e2e-weekly-doubled"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        seed_event(d, series, "Doubled", "FREQ=WEEKLY", 12, 1)
        master = h.calendar_query(d, "SELECT start_at FROM calendar_events WHERE id = ?", [series])[0]
        rid = master["start_at"]
        h.call(d, "db_migrate", {"pluginId": "com.zelk.calendar", "sql": "DROP INDEX IF EXISTS idx_cal_override_once"})
        for oid, edited in [("e2e-ov-old", "2020-01-01T00:00:00.000Z"), ("e2e-ov-new", "2021-01-01T00:00:00.000Z")]:
            h.call(d, "db_execute", {"pluginId": "com.zelk.calendar", "params": [oid, oid, rid, rid, series, rid, edited],
                                     "sql": "INSERT INTO calendar_events (id, title, start_at, end_at, series_id, recurrence_id, created_at, updated_at) "
                                            "VALUES (?, ?, ?, ?, ?, ?, '', ?)"})
        assert len(live_overrides(d, series)) == 2
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar after a restart")
        h.wait_for(lambda: [r["id"] for r in live_overrides(d, series)] == ["e2e-ov-new"], "the doubles folded", timeout=60)
        # The table refuses a third one now.
        again = d.run_async(h.CALL, "db_execute", {"pluginId": "com.zelk.calendar", "params": [rid, rid, series, rid],
                                                   "sql": "INSERT INTO calendar_events (id, title, start_at, end_at, series_id, recurrence_id) "
                                                          "VALUES ('e2e-ov-third', '', ?, ?, ?, ?)"})
        assert "err" in again.get("body", {}), again


def case_week_grid_drag_lands_on_release_slot(ctx):
    """A 09:00 block dragged 96 px down by the mouse (two hours at 48 px an
    hour), in quick moves: saved at 11:00."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/calendar", ".cal", "the calendar")
        made = seed_event(d, "e2e-drag", "Kéo thả", None, 9, 0)
        d.run("location.reload()")
        calendar_in_view(d, "w", ".tg--week")
        block = f'.tg__block[data-key="{made}"]'
        h.wait_for(lambda: d.run("return !!document.querySelector(arguments[0])", block), "the block", timeout=40)
        d.run("const b = document.querySelector(arguments[0]); const s = document.querySelector('.tg__scroll');"
              "s.scrollTop += b.getBoundingClientRect().top - s.getBoundingClientRect().top - 40", block)
        x, y = centre(d, block)
        actions(d, to(x, y), DOWN, to(x, y + 10, 16), to(x, y + 60, 16), to(x, y + 96, 16), UP)
        expected = d.run("const n = new Date(); return new Date(n.getFullYear(), n.getMonth(), n.getDate(), 11, 0).toISOString()")
        h.wait_for(lambda: h.calendar_query(d, "SELECT start_at FROM calendar_events WHERE id = ?", [made]) == [{"start_at": expected}],
                   "the block saved at 11:00")


def case_web_view_language_follows_the_interface(ctx):
    """The web view prefers the interface's language (its date and time
    inputs follow it): Vietnamese while the page is in Vietnamese, English
    once the page chose English, also after a restart. (The default without
    a stored choice is the launch tests' case: earlier cases here leave the
    shared profile's page in English.)"""
    language = "return navigator.language"
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        d.run_async(h.CALL, "set_interface_language", {"language": "vi"})
        d.run("localStorage.setItem('zelk:locale', 'vi'); location.reload()")
        h.wait_for(lambda: d.run(language) == "vi-VN", "the Vietnamese web view", timeout=40)
        answer = d.run_async(h.CALL, "set_interface_language", {"language": "en"})
        assert answer.get("body") == {"ok": None}, answer
        refused = d.run_async(h.CALL, "set_interface_language", {"language": "fr"})
        assert "err" in refused.get("body", {}), refused
        d.run("localStorage.setItem('zelk:locale', 'en'); location.reload()")
        h.wait_for(lambda: d.run(language) == "en-US", "the English web view after a reload", timeout=40)
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run(language) == "en-US", "the English web view after a restart", timeout=40)
        # Back to Vietnamese for the cases after this one.
        d.run_async(h.CALL, "set_interface_language", {"language": "vi"})
        d.run("localStorage.setItem('zelk:locale', 'vi')")


def case_contacts_found_by_global_search(ctx):
    """Contacts in the contacts table are found by the global search (Ctrl+P)
    through the word index, by the start of a word of the name typed without
    accents and by phone digits written another way; a trashed one is not."""
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        open_route(d, "#/contacts", ".ctv", "the contacts")
        h.call(d, "db_execute", {"pluginId": "com.zelk.contacts",
                                 "params": ["e2e-c1", "Thị Hồng", "Nguyễn", "+84 912 345 678", None,
                                            "e2e-c2", "Hồng", "Lê", "0912 000 111", "2026-01-01T00:00:00.000Z",
                                            "e2e-c3", "Minh", "Đặng", "", None],
                                 "sql": "INSERT INTO contacts (id, first_name, last_name, phone, deleted_at) "
                                        "VALUES (?, ?, ?, ?, ?), (?, ?, ?, ?, ?), (?, ?, ?, ?, ?)"})
        d.run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'p', ctrlKey: true, bubbles: true}))")
        h.wait_for(lambda: d.run("return !!document.querySelector('.gs__input')"), "the search box")

        def contacts_shown():
            titles = d.run("return [...document.querySelectorAll('.gs__row .gs__title')].map(e => e.textContent)")
            return [t for t in titles if t.startswith(("Nguyễn", "Đặng", "Lê"))]

        for query, want in [("hong", ["Nguyễn Thị Hồng"]), ("dang", ["Đặng Minh"]), ("912 345", ["Nguyễn Thị Hồng"])]:
            d.run("const e = document.querySelector('.gs__input'); e.focus(); e.value = arguments[0];"
                  "e.dispatchEvent(new Event('input', {bubbles: true}))", query)
            h.wait_for(lambda: contacts_shown() == want, f"{want} found for {query!r}", timeout=30)
            # The trashed contact never joins the answer.
            time.sleep(0.5)
            assert contacts_shown() == want, (query, contacts_shown())

RUN_CASES = [
    case_calendar_event_and_last_view_survive_restart,
    case_contact_with_birthday_and_avatar_survives_restart,
    case_kanban_keyboard_move_survives_restart,
    case_dismissed_recurring_question_writes_one_override,
    case_following_scope_holds_for_the_next_change,
    case_event_across_midnight_in_month_week_and_day,
    case_month_chips_show_their_marks_and_the_title_fits,
    case_due_task_opens_itself_from_the_calendar,
    case_ics_import_shows_progress_and_keeps_its_outcome,
    case_calendar_reopens_on_today_unless_something_was_opened,
    case_duplicate_overrides_fold_at_start,
    case_week_grid_drag_lands_on_release_slot,
    case_web_view_language_follows_the_interface,
    case_contacts_found_by_global_search,
]

