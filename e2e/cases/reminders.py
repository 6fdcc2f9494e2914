"""The interface's reminder preferences reach the native reminder pass."""
import json
import pathlib
import sqlite3

import shell_e2e as h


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


RUN_CASES = [case_reminder_preferences_reach_the_native_pass]
