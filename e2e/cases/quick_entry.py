"""Quick entry in the real program, typed with real key presses (WebDriver's
element send keys, every line followed by Enter in one go): the tasks' quick
add, the kanban card field and the calendar's quick add store every line
whole, in order; and the tasks' due times follow the calendar's time format
in both languages."""
import shell_e2e as h

LINES = [f"Bulk {i:02d}" for i in range(1, 7)]
TYPED = "".join(line + h.KEYS["Enter"] for line in LINES)


def titles(d, plugin, sql):
    return sorted(r["title"] for r in h.call(d, "db_query", {"pluginId": plugin, "sql": sql, "params": []}))


def case_quick_entry_keeps_every_key(d, ctx):
    h.prepare_page(d, "en")
    h.go_to(d, "#/tasks", '[data-testid="tk-quick-add"]', "the tasks' quick add")
    h.send_keys(d, '[data-testid="tk-quick-add"]', TYPED)
    h.wait_for(lambda: titles(d, "com.zelk.tasks", "SELECT title FROM tasks") == LINES, "every task stored whole", timeout=30)

    h.go_to(d, "#/kanban", '[data-testid="kb-add-board"]', "the board list")
    h.click(d, '[data-testid="kb-add-board"]')
    h.send_keys(d, '[data-testid="kb-new-board"]', "Sprint" + h.KEYS["Enter"])
    h.wait_for(lambda: d.run("return !!document.querySelector('[data-board=\"Sprint\"] .kb-boards__item--active')"
                             " && document.querySelectorAll('.kb-colhead').length === 3"), "the new board shown")
    h.click(d, '[data-testid="kb-add-card"]')
    h.send_keys(d, '[data-testid="kb-new-card"]', TYPED)
    h.wait_for(lambda: titles(d, "com.zelk.kanban", "SELECT title FROM kanban_cards WHERE title LIKE 'Bulk %'") == LINES, "every card stored whole", timeout=30)

    h.go_to(d, "#/calendar", ".cal__quick-input:not([disabled])", "the calendar's quick add")
    h.send_keys(d, ".cal__quick-input", TYPED)
    h.wait_for(lambda: titles(d, "com.zelk.calendar", "SELECT title FROM calendar_events") == LINES, "every event stored whole",
               timeout=30)


def due_time_shown(d):
    h.go_to(d, "#/tasks", ".tk-row", "the tasks list")
    return d.run("return [...document.querySelectorAll('.tk-row')].find(r => r.textContent.includes('Bulk 01'))"
                 "?.querySelector('.tk-due')?.textContent.split(' · ')[1] ?? null")


def case_due_times_follow_the_calendar_time_format(d, ctx):
    rows = h.call(d, "db_query", {"pluginId": "com.zelk.tasks", "sql": "SELECT id FROM tasks WHERE title = 'Bulk 01'", "params": []})
    h.call(d, "db_execute", {"pluginId": "com.zelk.tasks", "sql": "UPDATE tasks SET due_date = date('now', 'localtime'), due_time = '15:05' WHERE id = ?",
                             "params": [rows[0]["id"]]})
    for locale, setting, shown in [("en", None, "3:05 PM"), ("vi", None, "15:05"), ("en", "24", "15:05"), ("vi", "12", "3:05 CH")]:
        d.run("const v = arguments[0]; v === null ? localStorage.removeItem('plugin.com.zelk.calendar.timeFormat')"
              " : localStorage.setItem('plugin.com.zelk.calendar.timeFormat', JSON.stringify(v))", setting)
        h.prepare_page(d, locale)
        h.wait_for(lambda: due_time_shown(d) == shown, f"the due time as {shown} ({locale}, {setting})", timeout=30)


def case_quick_entry_and_due_times_in_a_home_of_their_own(ctx):
    # The lines typed here are rows the restart cases would find in the shared home.
    c = h.own_home(ctx, "quick-entry")
    with h.Run(c["env"], c["port"], c["binary"]) as d:
        case_quick_entry_keeps_every_key(d, c)
        case_due_times_follow_the_calendar_time_format(d, c)


RUN_CASES = [case_quick_entry_and_due_times_in_a_home_of_their_own]
