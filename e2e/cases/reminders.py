"""The interface's reminder preferences reach the native reminder pass; while
the app is locked a reminder on the desktop names nothing, the shell's keys
do nothing, and a dialog left open stays behind the lock."""
import json
import pathlib
import sqlite3
import time

import shell_e2e as h
from shell_e2e import press


def stored_reminder_config(ctx):
    dbs = list(pathlib.Path(ctx["env"]["XDG_DATA_HOME"]).glob("*/zelk.db"))
    if len(dbs) != 1:
        return None
    with sqlite3.connect(dbs[0]) as db:
        try:
            row = db.execute("SELECT value FROM app_meta WHERE scope = 'reminders' AND key = 'config'").fetchone()
        except sqlite3.OperationalError:
            return None
    return json.loads(row[0]) if row else None


def case_reminder_preferences_reach_the_native_pass(ctx):
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        # At start the interface hands over its preferences (here the stored or default ones).
        h.wait_for(lambda: stored_reminder_config(ctx) is not None, "the reminder settings row")
        # A change in the stored preferences and the language reaches it after the reload that applies them.
        changed = {"enabled": False, "eventLeadMinutes": 30, "taskTime": "07:45", "locale": "en"}
        defaults = {"enabled": True, "eventLeadMinutes": 15, "taskTime": "09:00", "locale": "vi"}
        # Then back to the defaults, so the cases after this one find what a new user has.
        for want in (changed, defaults):
            d.run(SET_PREFERENCES, want)
            h.wait_for(lambda: stored_reminder_config(ctx) == want, f"the reminder settings {want}")


SET_PREFERENCES = """
const [c] = arguments;
const s = JSON.parse(localStorage.getItem('zelk:app-settings') || '{}');
Object.assign(s, {taskReminders: c.enabled, remindBefore: c.eventLeadMinutes, taskReminderTime: c.taskTime});
localStorage.setItem('zelk:app-settings', JSON.stringify(s));
localStorage.setItem('zelk:locale', c.locale);
setTimeout(() => location.reload(), 0);
"""


PIN = "7391"
SECRET = "Gặp luật sư về QX7"


def add_event(ctx, event_id, title, start):
    """Writes an event beside the running program, once the calendar made its table."""
    table = "p_com_zelk_calendar__calendar_events"

    def db_with_table():
        dbs = list(pathlib.Path(ctx["env"]["XDG_DATA_HOME"]).glob("*/zelk.db"))
        if len(dbs) != 1:
            return None
        with sqlite3.connect(dbs[0]) as db:
            found = db.execute("SELECT 1 FROM sqlite_master WHERE name = ?", (table,)).fetchone()
        return dbs[0] if found else None

    h.wait_for(lambda: db_with_table() is not None, "the calendar's table", timeout=60)
    with sqlite3.connect(db_with_table(), timeout=10) as db:
        db.execute(f"INSERT INTO {table} (id, title, start_at, end_at, all_day, location, is_deleted, created_at, updated_at)"
                   " VALUES (?, ?, ?, ?, 0, '', 0, '', '')", (event_id, title, start, start))


def case_locked_app_names_nothing_and_takes_no_shell_key(ctx):
    log = pathlib.Path(ctx["env"]["HOME"]) / "notifications-locked.jsonl"
    shown = lambda: [json.loads(line) for line in (log.read_text().splitlines() if log.exists() else [])]
    with h.NotificationBus(ctx["env"], log) as env:
        with h.Run(env, ctx["port"], ctx["binary"]) as d:
            try:
                d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
                h.call(d, "applock_enable", {"pin": PIN, "idleMinutes": 0, "lockOnStart": False, "lockOnHide": False})
                h.reload_page(d)
                is_on = lambda css: d.run("return !!document.querySelector(arguments[0])", css)
                h.wait_for(lambda: is_on(".shell .sidebar, .shell__body"), "the shell", timeout=60)
                d.run("location.hash = '#/calendar'")
                # Due 15 minutes ahead of its start (the default lead) about 60 s from now: the lock is up before that.
                add_event(ctx, "e2e-locked-1", SECRET, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 15 * 60 + 60)))
                # The search left open, then the lock: the search stays in the inert, hidden content.
                press(d, "Control+p")
                h.wait_for(lambda: is_on(".gs__input"), "the global search")
                press(d, "Control+Shift+l")
                h.wait_for(lambda: is_on('[data-testid="app-lock"] input[name="pin"]'), "the lock screen")
                behind = "return !!document.querySelector(arguments[0])?.closest('.app-content[inert][aria-hidden=\"true\"]')"
                assert d.run(behind, ".gs__input"), "the open search outside the locked content"
                d.run("document.querySelector('[data-testid=\"app-lock\"] input[name=\"pin\"]').focus()")
                for combo in ("Control+p", "Control+k", "Control+b", "Control+/", "Escape"):
                    press(d, combo)
                    time.sleep(0.3)
                    assert d.run("return document.activeElement?.getAttribute('name')") == "pin", f"{combo} took the focus"
                    assert not is_on(".cp__input") and not is_on(".shell__reveal"), f"{combo} worked behind the lock"
                # Outside the inert content the page holds the lock screen and the skip link only.
                outside = d.run("return [...document.querySelectorAll('body *')].filter(e => !e.closest('.app-content')"
                                " && !e.closest('[data-testid=\"app-lock\"]') && e.childElementCount === 0"
                                " && e.textContent.trim() && !e.classList.contains('skip-link')).map(e => e.textContent)")
                assert outside == [], outside
                h.wait_for(lambda: len(shown()) >= 1, "the reminder while locked", timeout=150)
                assert shown()[0]["summary"] == "⏰ Reminder" and shown()[0]["body"] == "Something is due. Unlock Zelk to see it.", shown()
                assert not any("QX7" in n["summary"] + n["body"] for n in shown()), shown()
                h.send_keys(d, '[data-testid="app-lock"] input[name="pin"]', PIN + h.KEYS["Enter"])
                h.wait_for(lambda: not is_on('[data-testid="app-lock"]'), "unlocked")
                # The whole reminder waits among the in-app notices, behind the lock until now.
                h.click(d, '.sb-bell')
                h.wait_for(lambda: d.run("return document.body.innerText.includes(arguments[0])", SECRET), "the notice in the panel")
            finally:
                h.call(d, "applock_disable", {"pin": PIN})


RUN_CASES = [case_reminder_preferences_reach_the_native_pass, case_locked_app_names_nothing_and_takes_no_shell_key]
