"""The shell's notices and confirm dialog in the real program, in Vietnamese
and, after a restart, in English, with real key presses and clicks:

- notices pushed one after another show the four newest as toasts, each an
  alert in a polite live region with a 5 s progress bar; a click on a
  toast's close button takes it away;
- the bell opens the notification panel from the keyboard: the panel takes
  the focus, opening it reads every notice, its tabs and groups are in the
  interface language, a row's time is compact; Escape closes it and hands
  the focus back to the bell;
- the trash's permanent deletion asks with the warning icon and the focus
  on cancel, and Escape keeps the row.
The English run is in the dark theme: the toasts and the panel take its
colours."""
import shell_e2e as h
from shell_e2e import press, pointer_click

TEXTS = {
    "vi": {"close": "Đóng", "tabs": ["Tất cả", "Chưa đọc0"], "groups": ["Chung", "Công việc"], "now": "vừa xong",
           "cancel": "Huỷ", "title": "Xoá vĩnh viễn?"},
    "en": {"close": "Close", "tabs": ["All", "Unread0"], "groups": ["General", "Tasks"], "now": "just now",
           "cancel": "Cancel", "title": "Delete permanently?"},
}

# Pushes notices into the shell's own notifications store, one a frame, so the toasts see each one.
PUSH = """
const [list, done] = arguments;
(async () => {
  const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('notifications');
  for (const n of list) {
    store.push(n, { native: false });
    await new Promise((r) => requestAnimationFrame(() => r()));
  }
})().then(() => done(true), (e) => done('error: ' + e));
"""

TRASH_ONE = """
const [title, done] = arguments;
(async () => {
  const svc = window.__zelk_plugin_services.get('tasks');
  const t = await svc.createTask({ title });
  await svc.softDeleteTask(t.id);
})().then(() => done(true), (e) => done('error: ' + e));
"""


def texts(d, css):
    return d.run("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim())", css)


def active_has(d, cls):
    return d.run("return document.activeElement?.classList.contains(arguments[0]) ?? false", cls)


def check(d, lang):
    tx = TEXTS[lang]
    h.go_to(d, "#/today", ".sb-bell", "the sidebar's bell")
    notices = [{"type": "success" if i % 2 else "task", "title": f"Notice {i}", "message": f"Message {i}",
                **({"pluginId": "com.zelk.tasks"} if i % 2 == 0 else {})} for i in range(1, 6)]
    assert d.run_async(PUSH, notices) is True
    assert texts(d, ".toast__title") == ["Notice 5", "Notice 4", "Notice 3", "Notice 2"], texts(d, ".toast__title")
    assert d.run("return document.querySelector('.toasts').getAttribute('aria-live')") == "polite"
    assert d.run("return document.querySelectorAll('.toast[role=\"alert\"]').length") == 4
    assert d.run("return getComputedStyle(document.querySelector('.toast__progress')).animationDuration") == "5s"
    colours = {"toast": d.run("return getComputedStyle(document.querySelector('.toast')).backgroundColor")}
    close = f'.toast:first-child .toast__close[aria-label="{tx["close"]}"]'
    pointer_click(d, close)
    h.wait_for(lambda: texts(d, ".toast__title")[:1] == ["Notice 4"], "the first toast closed")

    d.run("document.querySelector('.sb-bell').focus()")
    press(d, "Enter")
    h.wait_for(lambda: active_has(d, "np"), "the panel focused")
    colours["panel"] = d.run("return getComputedStyle(document.querySelector('.np')).backgroundColor")
    assert d.run("return document.querySelectorAll('.np__dot').length") == 0
    assert texts(d, ".np [role=tab]") == tx["tabs"], texts(d, ".np [role=tab]")
    assert texts(d, ".np__group-label") == tx["groups"], texts(d, ".np__group-label")
    assert texts(d, ".np__time")[0] == tx["now"]
    art = h.ROOT / "e2e" / "artifacts"
    art.mkdir(parents=True, exist_ok=True)
    (art / f"notices-panel-{lang}.png").write_bytes(d.screenshot())
    press(d, "Escape")
    h.wait_for(lambda: not d.run("return !!document.querySelector('.np')"), "the panel closed")
    assert active_has(d, "sb-bell"), "the focus back on the bell"

    assert d.run_async(TRASH_ONE, f"Giữ lại {lang}") is True
    h.go_to(d, "#/trash", ".trash__row", "the trashed task")
    pointer_click(d, 'button[name="emptyTrash"]')
    h.wait_for(lambda: d.run("return !!document.querySelector('[role=alertdialog]')"), "the confirm dialog")
    h.wait_for(lambda: d.run("return document.activeElement?.textContent.trim()") == tx["cancel"], "focus on cancel")
    assert tx["title"] in d.run("return document.querySelector('.confirm-title').textContent")
    assert d.run("return !!document.querySelector('.confirm-icon--danger')")
    press(d, "Escape")
    h.wait_for(lambda: not d.run("return !!document.querySelector('[role=alertdialog]')"), "the dialog closed")
    assert d.run("return document.querySelectorAll('.trash__row').length") >= 1
    return colours


def case_notices_toasts_panel_and_confirm_in_both_languages_across_a_restart(ctx):
    ctx = h.own_home(ctx, "notices")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.prepare_page(d, "vi")
        check(d, "vi")
        d.run("localStorage.setItem('zelk:locale', 'en');"
              "const s = JSON.parse(localStorage.getItem('zelk:app-settings') || '{}');"
              "localStorage.setItem('zelk:app-settings', JSON.stringify({...s, theme: 'dark'}))")
    with h.Run(ctx["env"], ctx["port"], ctx["binary"]) as d:
        h.wait_for(lambda: d.run("return document.documentElement.classList.contains('dark')"), "the dark theme")
        # The dark theme's raised surface.
        colours = check(d, "en")
        assert colours == {"toast": "rgb(35, 39, 48)", "panel": "rgb(35, 39, 48)"}, colours


RUN_CASES = [case_notices_toasts_panel_and_confirm_in_both_languages_across_a_restart]
