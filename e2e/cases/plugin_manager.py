"""The plugin manager in the real program: a plugin zip made by the test is
imported through the file dialog (answered by the test), its permissions are
shown before it runs, agreeing starts it (its page and sidebar item appear,
and the notice it raises reaches the desktop named by the plugin's name), and
blocking it in the trust center stops it and disables it. Turning the blocked
plugin on again is refused before any consent is asked, naming the place of
the trust setting, and uninstalling it asks first and names it, in both
languages. A package that defines nothing shows the loader's error alike in
its card, in the trust center and in the sidebar, also after the plugins tab
is opened again."""
import json
import pathlib
import time
import zipfile

import shell_e2e as h

PID = "com.e2e.clock"
BROKEN = "com.e2e.broken"
CODE = """
const { h } = window.Vue;
window.__ZELK_PLUGIN_EXPORT__ = { async setup(ctx) {
  ctx.ui.registerSidebarItem({ id: 'main', label: 'E2E Clock', icon: 'lucide:Clock', component: {
    setup() { return () => h('p', { class: 'e2e-clock' }, 'tick'); },
  } });
  ctx.notify({ type: 'info', title: 'Tick', message: 'started' });
  await ctx.storage.setItem('result', JSON.stringify('started'));
} };
"""
# Runs, but hands over no definition.
NOTHING = "console.info('nothing to see');\n"

BLOCKED = {
    "en": "E2E Clock is blocked in Settings → Privacy → Trust levels. Unblock it there before turning it on.",
    "vi": "E2E Clock đang bị chặn trong Cài đặt → Quyền riêng tư → Mức tin cậy. Hãy bỏ chặn ở đó trước khi bật.",
}
NO_DEFINITION = {"en": "The plugin doesn't export a valid PluginDefinition", "vi": "Plugin không export PluginDefinition hợp lệ"}


def package_zip(folder, pid, name, code):
    path = folder / f"{pid}.zip"
    manifest = {"id": pid, "name": name, "version": "1.0.0", "description": "e2e", "author": "e2e",
                "icon": "lucide:clock", "main": "dist/index.js", "permissions": ["network"], "sandbox": True}
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("plugin.json", json.dumps(manifest))
        z.writestr("dist/index.js", code)
    return path


def exists(d, css):
    return d.run("return !!document.querySelector(arguments[0])", css)


def text_of(d, css):
    return d.run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", css)


def toasts(d):
    return d.run("return [...document.querySelectorAll('.toast')].map(t => t.textContent)")


def sidebar_item(d):
    """The plugin's sidebar item, in the rail or in the all-plugins panel: the rail shows the first
    eight items, and with the lazy case's plugin installed this one is the ninth whenever that
    plugin registered first."""
    return d.run("""const key = arguments[0];
        if (document.querySelector(`.sidebar [data-id="${key}"]`)) return true;
        const registry = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('shellRegistry');
        return registry.sortedSidebarItems.some((i) => i.id === key)""", f"{PID}:main")


def enabled(d, pid=PID):
    return next((r["enabled"] for r in h.call(d, "get_plugins", {}) if r["id"] == pid), None)


def plugins_tab(d):
    d.run("location.hash = '#/settings?tab=plugins'")
    h.wait_for(lambda: exists(d, f'.ipc[data-plugin-id="{PID}"]') or exists(d, f'.ipc[data-plugin-id="{BROKEN}"]')
               or exists(d, '.ipc[data-plugin-id="com.zelk.notes"]'), "the plugins tab")


def in_language(d, lang):
    d.run("localStorage.setItem('zelk:locale', arguments[0])", lang)
    h.reload_page(d)
    h.wait_for(lambda: d.run("return document.documentElement.lang") == lang, f"the interface in {lang}")


def refused_before_consent(d, lang):
    """Turning the blocked plugin on: the refusal names the trust setting's real place; no consent is asked."""
    in_language(d, lang)
    plugins_tab(d)
    h.click(d, f'.ipc[data-plugin-id="{PID}"] [data-action="toggle"]')
    h.wait_for(lambda: any(BLOCKED[lang] in t for t in toasts(d)), f"the blocked notice in {lang} ({toasts(d)})")
    time.sleep(0.5)
    assert not exists(d, '[data-testid="plugin-consent"]'), "the consent dialog opened for a blocked plugin"
    assert enabled(d) is False


def case_imported_plugin_asks_runs_and_stops_when_blocked(ctx):
    env = ctx["env"]
    folder = pathlib.Path(env["HOME"]) / "e2e-manager"
    folder.mkdir(exist_ok=True)
    dialogs = h.FileDialogQueue(env)
    log = pathlib.Path(env["HOME"]) / "manager-notifications.jsonl"
    with h.NotificationBus(dialogs.env, log) as bus_env, h.Run(bus_env, ctx["port"], ctx["binary"]) as d:
        d.run("localStorage.setItem('zelk:onboarding-done', '1'); localStorage.setItem('zelk:locale', 'en')")
        h.reload_page(d)
        trust_before = d.run("return localStorage.getItem('zelk:plugin-trust')")
        d.run("location.hash = '#/settings?tab=plugins'")
        dialogs.answer(package_zip(folder, PID, "E2E Clock", CODE))
        h.click(d, '[data-action="import"]')
        # Listed but off, its permissions shown before any of its code runs.
        h.wait_for(lambda: exists(d, '[data-testid="plugin-consent"] [data-permission="network"]'), "the consent dialog")
        assert [(a["kind"], a["multiple"]) for a in dialogs.asked()] == [("open", False)], dialogs.asked()
        assert enabled(d) is False
        assert h.plugin_result(d, PID) is None
        assert d.run("return document.querySelector('[data-testid=\"plugin-consent\"] [data-field=\"signature\"]').textContent") == "Unsigned"
        h.click(d, ".pcm-agree")
        h.wait_for(lambda: sidebar_item(d), "the plugin's sidebar item", timeout=40)
        h.wait_for(lambda: h.plugin_result(d, PID) == "started", "the plugin's setup", timeout=40)
        assert enabled(d) is True
        d.run("location.hash = arguments[0]", f"#/plugin/{PID}")
        h.wait_for(lambda: exists(d, f'.plugin-page .sandbox-surface[data-plugin-id="{PID}"]'), "the plugin's page", timeout=30)
        assert exists(d, f'#zelk-sandbox-layer iframe[data-plugin-id="{PID}"]')
        assert not exists(d, ".plugin-page .ui-error")
        # Its notice reached the desktop named by the plugin, not by the end of its id.
        shown = lambda: [json.loads(line) for line in (log.read_text().splitlines() if log.exists() else [])]  # noqa: E731
        h.wait_for(lambda: any(n["summary"] == "Tick · E2E Clock" for n in shown()), f"the desktop notification ({shown()})")

        # Blocking it in the trust center stops it and disables it.
        d.run("location.hash = '#/settings?tab=privacy'")
        h.click(d, f'.tcv__row[data-plugin-id="{PID}"] [data-level="blocked"]')
        h.wait_for(lambda: not sidebar_item(d), "the plugin to stop")
        h.wait_for(lambda: enabled(d) is False, "the plugin to be disabled")
        h.wait_for(lambda: not exists(d, f'#zelk-sandbox-layer iframe[data-plugin-id="{PID}"]'), "the plugin's frame to go")
        # It stays off after a restart of the page.
        h.reload_page(d)
        time.sleep(3)
        assert not sidebar_item(d)

        refused_before_consent(d, "en")
        refused_before_consent(d, "vi")

        # Uninstalling asks first and names the plugin by its name.
        h.click(d, f'.ipc[data-plugin-id="{PID}"] [data-action="uninstall"]')
        h.wait_for(lambda: 'Plugin "E2E Clock" sẽ bị gỡ khỏi thiết bị này.' in text_of(d, '[role="alertdialog"]'), "the confirmation")
        assert enabled(d) is False, "removed before the user confirmed"
        h.click(d, '[role="alertdialog"] .confirm-ok')
        h.wait_for(lambda: any("Đã gỡ E2E Clock khỏi danh sách (dữ liệu vẫn được giữ)." in t for t in toasts(d)), "the removal notice")
        assert enabled(d) is None

        # A package without a definition: the loader's error, the same in the card, the trust center and the sidebar.
        dialogs.answer(package_zip(folder, BROKEN, "E2E Broken", NOTHING))
        h.click(d, '[data-action="import"]')
        h.wait_for(lambda: exists(d, '[data-testid="plugin-consent"]'), "the consent dialog of the broken package")
        h.click(d, ".pcm-agree")
        card = f'.ipc[data-plugin-id="{BROKEN}"]'
        h.wait_for(lambda: exists(d, f'{card}[data-state="failed"]'), "the broken card", timeout=40)
        error = text_of(d, f'{card} [data-field="error"]')
        assert NO_DEFINITION["vi"] in error, error
        sidebar = f'.sidebar [data-id="{BROKEN}"][data-state="failed"]'
        assert error in d.run("return document.querySelector(arguments[0])?.title ?? ''", sidebar), "the sidebar"
        # Leaving the tab and coming back keeps the failure: no "On" for code that never ran.
        d.run("location.hash = '#/settings?tab=privacy'")
        row = f'.tcv__row[data-plugin-id="{BROKEN}"]'
        h.wait_for(lambda: exists(d, row), "the trust center")
        assert text_of(d, f'{row} [data-state="failed"] [data-field="error"]') == error
        plugins_tab(d)
        h.wait_for(lambda: exists(d, card), "the plugins tab again")
        assert d.run("return document.querySelector(arguments[0]).dataset.state", card) == "failed"
        assert text_of(d, f'{card} [data-field="error"]') == error
        assert "● Bật" not in text_of(d, card)

        # The data folder and storage the other cases share, as they were.
        for pid in (PID, BROKEN):
            if enabled(d, pid) is not None:
                h.call(d, "remove_plugin_with_data", {"id": pid})
        d.run("localStorage.removeItem(arguments[0]); localStorage.setItem('zelk:locale', 'en');"
              "arguments[1] === null ? localStorage.removeItem('zelk:plugin-trust') : localStorage.setItem('zelk:plugin-trust', arguments[1])",
              f"plugin.{PID}.__kv__.result", trust_before)
        assert enabled(d) is None


RUN_CASES = [case_imported_plugin_asks_runs_and_stops_when_blocked]
